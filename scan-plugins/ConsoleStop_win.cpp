#include "scan-plugins/ConsoleStop_win.h"

#include <atomic>

namespace scan_plugins {

namespace {

// Set by CConsoleStop's constructor and cleared by its destructor, on the main
// thread; read by the handler on the system's thread.
std::atomic<talvarine::client::CScanner*> Running{nullptr};
// Manual-reset, set by ScanOver(); waited for by a closing console's handler.
std::atomic<HANDLE> Over{nullptr};

} // namespace

CConsoleStop::CConsoleStop(talvarine::client::CScanner& scanner)
{
    Over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Running = &scanner;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

CConsoleStop::~CConsoleStop()
{
    ScanOver();
    SetConsoleCtrlHandler(OnControl, FALSE);
    Running = nullptr;
    // The event stays: a handler still waiting on it must not see a closed handle.
}

void CConsoleStop::ScanOver()
{
    if (HANDLE over = Over.load())
        SetEvent(over);
}

BOOL WINAPI CConsoleStop::OnControl(DWORD type)
{
    if (talvarine::client::CScanner* scanner = Running.load())
        scanner->Cancel();
    const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    HANDLE over = Over.load();
    if (ending && over)
        WaitForSingleObject(over, kCloseWaitMs);
    return TRUE;
}

} // namespace scan_plugins
