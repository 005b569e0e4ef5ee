#pragma once

// The scan servers that one scanning thread uses in turn. Plug-ins leak memory
// and threads, so a server is replaced after a number of plug-ins, and at once
// when a plug-in took it down. A server start costs as much as scanning dozens
// of small plug-ins: the replacement is started while the current one still
// scans, and a retired server ends in the background.

#include "client/ServerSession_win.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talvarine::client {

class CServerRotation
{
public:
    // `recycleAfter` plug-ins a server (0: never replaced while it serves).
    CServerRotation(ServerSettings settings, ScanLimits limits, unsigned recycleAfter, HANDLE cancel);
    ~CServerRotation(); // stops every server it started, and waits for them
    CServerRotation(const CServerRotation&) = delete;
    CServerRotation& operator=(const CServerRotation&) = delete;

    // A ready server for the next plug-in, or nullptr with the reason when
    // none starts (or the host cancelled). After two starts in a row that fail,
    // none is tried again: a server that does not start will not start.
    CServerSession* Next(std::string& failure);

    // The plug-in that Next's server was given is over.
    void Scanned();

    // Retired servers still ending. Their threads are joined as they end (here,
    // and at every Next), not kept until the end of a long scan.
    size_t Retiring();

private:
    void StartSpare();
    std::unique_ptr<CServerSession> TakeSpare();
    void Retire();

    const ServerSettings m_settings;
    const ScanLimits m_limits;
    const unsigned m_recycleAfter;
    const HANDLE m_cancel;

    std::unique_ptr<CServerSession> m_current;
    unsigned m_served = 0; // plug-ins given to the current server

    // The next server, starting on a thread of its own.
    std::unique_ptr<CServerSession> m_spare;
    std::thread m_spareStarter;
    bool m_spareStarted = false;
    std::string m_spareFailure;

    struct SRetired
    {
        std::thread thread; // stops one retired server
        std::shared_ptr<std::atomic<bool>> done; // set by the thread as its last act
    };
    void JoinEnded();
    std::vector<SRetired> m_retiring;
    int m_startFailures = 0;             // in a row
    std::string m_startFailure;
};

} // namespace talvarine::client
