#pragma once

// One scan server process and its two pipes, seen from the host. The server's
// pipe ends are handed to it alone (a handle list at creation), a reader thread
// drains the answer pipe all the time (the server flushes every line and waits
// until the host has read it), and every wait of the host (the next line, the
// process, a time limit, a cancel request) happens in WaitNext. The handles a
// server lives by (its job, process, pipes, reader) are protected from a close
// by other code of the host, which would end the server with exit code 0.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace talvarine::client {

class CServerProcess
{
public:
    CServerProcess();
    ~CServerProcess(); // ends the server if it still runs, joins the reader
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    // Starts `program` with the four arguments: the server's ends of the command
    // and answer pipes as hexadecimal handle values, the host window (0: the
    // indicator goes by the foreground window) and the crash folder.
    // `lowPriority`: BELOW_NORMAL_PRIORITY_CLASS at creation.
    bool Start(const std::wstring& program, uintptr_t hostWindow, const std::wstring& crashFolder,
               std::string& failure, bool lowPriority = false);

    // One command in one write, line feed included: the server takes one read
    // as one command. False when the server is gone.
    bool Send(const std::string& bytes);

    enum class Wake
    {
        Line,      // `line` holds the next line, without its line feed
        End,       // the answer stream ended and the process exited: ExitCode() is valid
        Timeout,   // nothing within the time given
        Cancelled, // `cancel` was signalled
        Failed,    // the wait itself failed (WaitError()): the server has been ended
    };
    // Waits at most `timeoutMs` for the next line. `cancel` may be null.
    Wake WaitNext(DWORD timeoutMs, HANDLE cancel, std::string& line);

    // Closes the command pipe (the server's signal to end) and waits at most
    // `timeoutMs` for the process; ends it when it does not go in time.
    void Stop(DWORD timeoutMs);

    // Ends the process at once (a hung plug-in, a cancelled scan) and waits for it.
    void Kill();

    bool Exited() const;
    DWORD ExitCode() const; // STILL_ACTIVE while it runs
    DWORD ProcessId() const { return m_processId; }
    DWORD MainThreadId() const { return m_mainThreadId; }
    DWORD WaitError() const { return m_waitError; } // after Wake::Failed
    bool Running() const { return m_process != nullptr && !Exited(); }

private:
    struct SAnswers; // what the reader thread shares with the session; it may outlive this object
    static DWORD WINAPI ReadAnswers(void* answers);

    HANDLE m_process = nullptr;
    HANDLE m_job = nullptr;
    DWORD m_processId = 0;
    DWORD m_mainThreadId = 0;
    HANDLE m_commandWrite = nullptr;
    std::shared_ptr<SAnswers> m_answers;
    HANDLE m_readerThread = nullptr;

    // When the process has exited while its answer pipe is still open (a child
    // of the plug-in may hold a copy of the server's end), how long the lines
    // still buffered may take to arrive.
    ULONGLONG m_exitSeenAt = 0;
    DWORD m_waitError = 0;
};

} // namespace talvarine::client
