#include "client/ServerProcess_win.h"

#include "client/WinText_win.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace talvarine::client {

namespace {

// A line longer than anything the server writes (its longest, a shell name of
// 512 widened bytes, is under 1.5 KiB) is cut here: the rest of it is dropped
// up to its line feed, so a runaway stream costs the host no memory.
constexpr size_t kMaxLineBytes = 64 * 1024;

// After the process has exited, how long lines still in the pipe may take; a
// child of the plug-in that inherited the server's end keeps the pipe open.
constexpr ULONGLONG kAfterExitMs = 2000;

// A handle closed by mistake elsewhere in the host (a stale value closed twice,
// which the system hands out again) would end a server: the last handle of its
// job closed ends it with exit code 0, and so does its command pipe's write
// end closed, before it ever reads a command. The handles a server lives by
// are protected from such a close; only CloseAndClear lifts the protection.
void Protect(HANDLE handle)
{
    if (handle)
        SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE);
}

void CloseAndClear(HANDLE& handle)
{
    if (handle) {
        SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
        CloseHandle(handle);
        handle = nullptr;
    }
}

std::wstring Hex(uintptr_t value)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return text;
}

// One argument quoted by the rules CommandLineToArgvW reads back: backslashes
// double only in front of a quotation mark, the closing one included.
std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

} // namespace

struct CServerProcess::SAnswers
{
    HANDLE pipe = nullptr;        // the host's read end of the answer pipe
    HANDLE linesReady = nullptr;  // auto-reset: a line arrived or the stream ended
    std::mutex mutex;             // guards the two below
    std::deque<std::string> lines;
    bool ended = false;

    ~SAnswers()
    {
        CloseAndClear(pipe);
        CloseAndClear(linesReady);
    }

    void Push(std::string line)
    {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = lines.empty();
            lines.push_back(std::move(line));
        }
        // WaitNext takes every queued line before it waits again: only the
        // first of a burst needs to wake it.
        if (first)
            SetEvent(linesReady);
    }

    // The reader thread: the server writes each line with a flush, which waits
    // until the line is read, so reading never pauses while the server runs.
    void Read()
    {
        std::string partial;
        bool cut = false;
        char buffer[4096];
        for (;;) {
            DWORD count = 0;
            if (!ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr))
                break; // ERROR_BROKEN_PIPE: every copy of the server's end is closed
            for (DWORD i = 0; i < count; ++i) {
                const char c = buffer[i];
                if (c == '\n') {
                    Push(std::move(partial));
                    partial.clear();
                    cut = false;
                } else if (partial.size() < kMaxLineBytes) {
                    partial += c;
                } else if (!cut) {
                    cut = true;
                }
            }
        }
        if (!partial.empty())
            Push(std::move(partial)); // the server ended in the middle of a line
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        SetEvent(linesReady);
    }
};

DWORD WINAPI CServerProcess::ReadAnswers(void* parameter)
{
    auto* answers = static_cast<std::shared_ptr<SAnswers>*>(parameter);
    (*answers)->Read();
    delete answers;
    return 0;
}

CServerProcess::CServerProcess() = default;

CServerProcess::~CServerProcess()
{
    CloseAndClear(m_commandWrite);
    if (m_process && !Exited())
        Kill();
    // Closing the job ends whatever the plug-in started and left running, which
    // may hold a copy of the server's end of the answer pipe.
    CloseAndClear(m_job);
    if (m_readerThread) {
        // The reader leaves once every copy of the server's end is closed. A
        // process outside our job that holds one would keep it reading: its
        // read is cancelled, and as a last resort the thread is left behind
        // (it holds its own reference to what it uses).
        if (WaitForSingleObject(m_readerThread, 3000) != WAIT_OBJECT_0) {
            CancelSynchronousIo(m_readerThread);
            WaitForSingleObject(m_readerThread, 2000);
        }
        CloseAndClear(m_readerThread);
    }
    CloseAndClear(m_process);
}

bool CServerProcess::Start(const std::wstring& program, uintptr_t hostWindow, const std::wstring& crashFolder,
                           std::string& failure, bool lowPriority)
{
    if (m_process) {
        failure = "the scan server was started already";
        return false;
    }

    // Both pipes are created uninheritable; only the server's two ends become
    // inheritable, and the handle list below hands exactly those two to this
    // one process, so that servers started at the same moment from other
    // threads never hold each other's pipes open.
    HANDLE commandRead = nullptr, answerWrite = nullptr, answerRead = nullptr;
    if (!CreatePipe(&commandRead, &m_commandWrite, nullptr, 0)) {
        failure = "cannot create a pipe: " + SystemMessage(GetLastError());
        return false;
    }
    if (!CreatePipe(&answerRead, &answerWrite, nullptr, 0)) {
        failure = "cannot create a pipe: " + SystemMessage(GetLastError());
        CloseAndClear(commandRead);
        CloseAndClear(m_commandWrite);
        return false;
    }
    Protect(m_commandWrite);
    Protect(answerRead);
    m_answers = std::make_shared<SAnswers>();
    m_answers->pipe = answerRead;
    m_answers->linesReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_answers->linesReady) {
        failure = "cannot create an event: " + SystemMessage(GetLastError());
        CloseAndClear(commandRead);
        CloseAndClear(answerWrite);
        CloseAndClear(m_commandWrite);
        m_answers.reset(); // closes the answer pipe's read end
        return false;
    }
    Protect(m_answers->linesReady);
    SetHandleInformation(commandRead, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(answerWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    HANDLE inherited[2] = {commandRead, answerWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    bool ok = InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) &&
              UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                        sizeof(inherited), nullptr, nullptr);
    if (!ok) {
        failure = "cannot prepare the scan server's handles: " + SystemMessage(GetLastError());
        CloseAndClear(commandRead);
        CloseAndClear(answerWrite);
        CloseAndClear(m_commandWrite);
        return false;
    }

    std::wstring commandLine = QuoteArgument(program) + L" " + Hex(reinterpret_cast<uintptr_t>(commandRead)) + L" " +
                               Hex(reinterpret_cast<uintptr_t>(answerWrite)) + L" " + Hex(hostWindow) + L" " +
                               QuoteArgument(crashFolder);

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    // No standard handles of ours: the two pipes are all the server gets.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info = {};
    // Suspended until it is in its job; a process group of its own, so that the
    // console's Ctrl+C reaches the host only and the host decides.
    // A priority class given at creation holds from the first instruction; set
    // afterwards, the plug-in's DllMain could already have run at normal priority.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP |
                        (lowPriority ? BELOW_NORMAL_PRIORITY_CLASS : 0);
    const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &info);
    const DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(attributes);

    // The server holds its own copies now; ours would keep the pipes from ending.
    CloseAndClear(commandRead);
    CloseAndClear(answerWrite);
    if (!started) {
        failure = "cannot start " + Utf8FromWide(program) + ": " + SystemMessage(startError);
        CloseAndClear(m_commandWrite);
        m_answers.reset();
        return false;
    }

    // A job that ends the server, and whatever the plug-in started, when the
    // host ends it or goes away itself. Not every host may nest jobs: then the
    // server runs without one.
    m_job = CreateJobObjectW(nullptr, nullptr);
    if (m_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
            !AssignProcessToJobObject(m_job, info.hProcess))
            CloseAndClear(m_job);
        Protect(m_job);
    }
    // Wine ignores the priority class among the creation flags; the server has
    // not run yet, so setting it now also holds from its first instruction.
    if (lowPriority)
        SetPriorityClass(info.hProcess, BELOW_NORMAL_PRIORITY_CLASS);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    m_process = info.hProcess;
    Protect(m_process);
    m_processId = info.dwProcessId;
    m_mainThreadId = info.dwThreadId;

    auto* reference = new std::shared_ptr<SAnswers>(m_answers);
    m_readerThread = CreateThread(nullptr, 64 * 1024, ReadAnswers, reference, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    Protect(m_readerThread);
    if (!m_readerThread) {
        delete reference;
        failure = "cannot start the thread that reads the scan server: " + SystemMessage(GetLastError());
        Kill();
        return false;
    }
    return true;
}

bool CServerProcess::Send(const std::string& bytes)
{
    if (!m_commandWrite)
        return false;
    DWORD written = 0;
    return WriteFile(m_commandWrite, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

CServerProcess::Wake CServerProcess::WaitNext(DWORD timeoutMs, HANDLE cancel, std::string& line)
{
    if (!m_answers)
        return Wake::End;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // A plug-in that floods lines must not hide a cancel request.
        if (cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0)
            return Wake::Cancelled;
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_answers->mutex);
            if (!m_answers->lines.empty()) {
                line = std::move(m_answers->lines.front());
                m_answers->lines.pop_front();
                return Wake::Line;
            }
            ended = m_answers->ended;
        }
        const ULONGLONG now = GetTickCount64();
        if (ended || (m_exitSeenAt && now - m_exitSeenAt >= kAfterExitMs)) {
            // The stream is over; the process follows at once unless something
            // odd keeps it (it closed its end by itself): it is ended then.
            if (WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0)
                Kill();
            return Wake::End;
        }
        if (now >= deadline)
            return Wake::Timeout;

        // Each handle's slot is known by what it is, never by an index that
        // may be absent: WAIT_OBJECT_0 plus a missing slot's marker would read
        // as WAIT_FAILED, and a failed wait as that slot.
        HANDLE handles[3];
        enum class Slot { Lines, Process, Cancel };
        Slot slots[3];
        DWORD count = 0;
        handles[count] = m_answers->linesReady;
        slots[count++] = Slot::Lines;
        if (!m_exitSeenAt) {
            handles[count] = m_process;
            slots[count++] = Slot::Process;
        }
        if (cancel) {
            handles[count] = cancel;
            slots[count++] = Slot::Cancel;
        }
        ULONGLONG wait = deadline - now;
        if (m_exitSeenAt)
            wait = std::min<ULONGLONG>(wait, m_exitSeenAt + kAfterExitMs - now);
        // Never INFINITE, whatever the caller asked for.
        wait = std::min<ULONGLONG>(wait, INFINITE - 1);
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, DWORD(wait));
        if (result == WAIT_TIMEOUT)
            continue;
        if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
            const Slot slot = slots[result - WAIT_OBJECT_0];
            if (slot == Slot::Process)
                m_exitSeenAt = std::max<ULONGLONG>(GetTickCount64(), 1);
            else if (slot == Slot::Cancel)
                return Wake::Cancelled;
            continue;
        }
        // WAIT_FAILED (a handle that is not one, the host's own trouble), or
        // an abandoned mutex passed as `cancel`: the server cannot be watched
        // any more. It is ended, and the caller told why.
        m_waitError = result == WAIT_FAILED ? GetLastError() : ERROR_INVALID_HANDLE;
        Kill();
        return Wake::Failed;
    }
}

void CServerProcess::Stop(DWORD timeoutMs)
{
    CloseAndClear(m_commandWrite);
    if (m_process && WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0)
        Kill();
}

void CServerProcess::Kill()
{
    if (!m_process)
        return;
    if (!m_job || !TerminateJobObject(m_job, 1))
        TerminateProcess(m_process, 1);
    WaitForSingleObject(m_process, 10000);
}

bool CServerProcess::Exited() const
{
    return m_process && WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0;
}

DWORD CServerProcess::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (m_process)
        GetExitCodeProcess(m_process, &code);
    return code;
}

} // namespace talvarine::client
