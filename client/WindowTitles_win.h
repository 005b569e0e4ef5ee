#pragma once

// The windows a scan server shows besides its indicator: a licence or error
// dialog that a plug-in opened, which is why the plug-in went silent.

#include <windows.h>

#include <string>
#include <vector>

namespace talvarine::client {

// Titles (UTF-8) of the visible top-level windows of the process, the scan
// server's indicator window excepted, in the system's window order. Untitled
// windows are listed as "(untitled)".
std::vector<std::string> VisibleWindowTitles(DWORD processId);

// Dismisses every visible dialog box (window class #32770) of the process, as
// a person would: its Cancel button when it has one, else by closing it. The
// messages are posted, so a hung plug-in cannot block the caller. Returns the
// dialogs' titles (UTF-8, "(untitled)" when without one).
std::vector<std::string> DismissDialogs(DWORD processId);

// "window 'Register Foo' was open" / "windows 'A', 'B' were open"; with `stillOpen`
// "is open" / "are open"; empty for none.
std::string DescribeOpenWindows(const std::vector<std::string>& titles, bool stillOpen = false);

} // namespace talvarine::client
