#pragma once

// The progress of a scan on the standard error: one line redrawn in place on a
// console (count, percent, elapsed, estimate, the plug-in and its step), with a
// lasting line for each plug-in that did not end ok; one plain line per
// finished plug-in otherwise (a pipe, a file, a CI log).

#include "client/Scanner_win.h"

#include <windows.h>

#include <string>

namespace scan_plugins {

class CProgressLine : public talvarine::client::IScanObserver
{
public:
    CProgressLine();
    ~CProgressLine() override;

    void OnProgress(const talvarine::client::ScanProgress& progress) override;
    void OnFinished(const talvarine::client::CatalogueEntry& entry,
                    const talvarine::client::ScanProgress& progress) override;

    // Clears the line in place before other output.
    void Clear();

private:
    void Draw(const std::string& text);
    void WriteLine(const std::string& text); // a lasting line

    HANDLE m_output;
    bool m_console = false;
    bool m_drawn = false;
};

// UTF-8 text to a standard handle: wide on a console, bytes anywhere else.
void WriteText(HANDLE output, const std::string& utf8);

} // namespace scan_plugins
