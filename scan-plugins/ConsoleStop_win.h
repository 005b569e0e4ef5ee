#pragma once

// What the console's controls do to a running scan. Ctrl+C and Ctrl+Break
// cancel it: Run returns with what it finished and the catalogue is written.
// A closing console, a logoff or a shutdown cancel it too, but Windows ends the
// process as soon as the handler returns (and at the latest about 5 s after
// the event): the handler waits there until the catalogue is written.

#include "client/Scanner_win.h"

#include <windows.h>

namespace scan_plugins {

class CConsoleStop
{
public:
    // From Prepare's success until ScanOver(): the scan the controls stop.
    explicit CConsoleStop(talvarine::client::CScanner& scanner);
    ~CConsoleStop(); // removes the handler
    CConsoleStop(const CConsoleStop&) = delete;
    CConsoleStop& operator=(const CConsoleStop&) = delete;

    // Run has returned and the catalogue is written (or could not be).
    void ScanOver();

    // The handler itself, on the thread the system starts for the event.
    static BOOL WINAPI OnControl(DWORD type);

    // Less than the 5 s Windows gives a closing console's handler.
    static constexpr DWORD kCloseWaitMs = 4500;
};

} // namespace scan_plugins
