#include "client/ServerSession_win.h"

#include "client/AnswerReader.h"
#include "client/Clock_win.h"
#include "client/DumpTriage_win.h"
#include "client/Outcome.h"
#include "client/ModuleRecordReader.h"
#include "client/RecordReader.h"
#include "client/ServerLine.h"
#include "client/WinText_win.h"
#include "client/WindowTitles_win.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace talvarine::client {

namespace {

constexpr DWORD kCrashExitCode = 9; // the server's crash filter ends the process with it
// The first process of a Wine prefix may take seconds to come up.
constexpr double kMinStartSeconds = 30;
constexpr DWORD kStopMs = 10000; // a cached shell library's DllMain runs while the server ends
constexpr ULONGLONG kDumpWriteMs = 60000; // a crash filter writing its dump, once a limit is reached

// Of a clamped limit (or a constant): never negative, never near the top of the range.
ULONGLONG Ms(double seconds)
{
    return ULONGLONG(std::clamp(seconds, 0.0, ScanLimits::kMaxSeconds * 2) * 1000.0);
}

double Bounded(double seconds, double fallback)
{
    if (std::isnan(seconds))
        return fallback;
    return std::clamp(seconds, ScanLimits::kMinSeconds, ScanLimits::kMaxSeconds);
}

std::string Seconds(double seconds)
{
    return std::to_string(static_cast<long long>(std::llround(seconds))) + " s";
}

// The file name of the library that a command names, for the dump's name.
std::wstring LibraryFileName(const std::string& command)
{
    // "vst3|path", "clap|path": no Windows path holds '|'.
    const size_t bar = command.find('|');
    const std::string plain = bar == std::string::npos ? command : command.substr(bar + 1);
    const std::wstring path = WideFromUtf8(plain.substr(0, plain.find('>')));
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// "%TEMP%\\TalvarineScanServer crash dumps": where dumps go when the host names no folder.
std::wstring DefaultCrashFolder()
{
    wchar_t temporary[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (!length || length > MAX_PATH)
        return std::wstring();
    return std::wstring(temporary, length) + L"TalvarineScanServer crash dumps";
}

// The folder and every missing folder above it.
bool CreateFolderTree(const std::wstring& folder)
{
    if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 2 && !CreateFolderTree(folder.substr(0, slash)))
        return false;
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::wstring NewestDump(const std::wstring& folder)
{
    if (folder.empty())
        return std::wstring();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.mdmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring newest;
    FILETIME newestTime = {};
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (newest.empty() || CompareFileTime(&found.ftLastWriteTime, &newestTime) > 0)) {
            newest = found.cFileName;
            newestTime = found.ftLastWriteTime;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return newest.empty() ? newest : folder + L"\\" + newest;
}

} // namespace

ScanLimits ScanLimits::Clamped() const
{
    const ScanLimits defaults;
    ScanLimits clamped;
    clamped.silenceSeconds = Bounded(silenceSeconds, defaults.silenceSeconds);
    clamped.totalSeconds = Bounded(totalSeconds, defaults.totalSeconds);
    return clamped;
}

CServerSession::CServerSession(ServerSettings settings) : m_settings(std::move(settings)) {}

CServerSession::~CServerSession()
{
    Stop();
}

bool CServerSession::Start(const ScanLimits& asked, HANDLE cancel, std::string& failure)
{
    const ScanLimits limits = asked.Clamped();
    // Each server writes its dumps into a folder of its own, new for it, so that
    // a dump found there is this server's: never one that an earlier host left
    // behind under the same name (a process id is used again), which would be
    // triaged as this plug-in's crash and give a hung plug-in more time. Two
    // servers that crash in the same second never write the same file either.
    // Without a crash folder, the client's own beneath the temporary folder:
    // a crash without a dump would read as an ExitProcess.
    static std::atomic<unsigned> sessions{0};
    m_crashFolder = m_settings.crashFolder.empty() ? DefaultCrashFolder() : m_settings.crashFolder;
    if (m_crashFolder.empty() || !CreateFolderTree(m_crashFolder)) {
        failure = "cannot create the crash folder " + Utf8FromWide(m_crashFolder) + ": " +
                  SystemMessage(GetLastError());
        return false;
    }
    const std::wstring stem = m_crashFolder + L"\\server-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int tries = 0; m_dumpFolder.empty(); ++tries) {
        const std::wstring folder = stem + std::to_wstring(++sessions);
        if (CreateDirectoryW(folder.c_str(), nullptr))
            m_dumpFolder = folder;
        else if (GetLastError() != ERROR_ALREADY_EXISTS || tries >= 10000) {
            failure = "cannot create a folder in the crash folder " + Utf8FromWide(m_crashFolder) + ": " +
                      SystemMessage(GetLastError());
            return false;
        }
    }
    if (!m_process.Start(m_settings.program, m_settings.hostWindow, m_dumpFolder, failure, m_settings.lowPriority))
        return false;

    const std::string program = Utf8FromWide(m_settings.program);
    const ULONGLONG deadline = GetTickCount64() + Ms(std::max(kMinStartSeconds, limits.silenceSeconds));
    bool banner = false;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        std::string line;
        switch (m_process.WaitNext(DWORD(now < deadline ? deadline - now : 0), cancel, line)) {
        case CServerProcess::Wake::Line:
            if (!banner) {
                const std::optional<std::string> platform = ReadBanner(line);
                if (!platform || *platform != m_settings.platform) {
                    failure = program + " is not the " + m_settings.platform + " scan server: its first line was '" +
                              line.substr(0, 80) + "'";
                    m_process.Kill();
                    return false;
                }
                banner = true;
            } else if (ParseServerLine(line).level == LineLevel::Ready) {
                m_ready = true;
                return true;
            }
            break;
        case CServerProcess::Wake::End:
            failure = program + " ended while starting (" + ExitCodeText(m_process.ExitCode()) + ")";
            return false;
        case CServerProcess::Wake::Timeout:
            failure = program + " did not get ready in time";
            m_process.Kill();
            return false;
        case CServerProcess::Wake::Cancelled:
            failure = "cancelled";
            m_process.Kill();
            return false;
        case CServerProcess::Wake::Failed:
            failure = "cannot wait for " + program + ": " + SystemMessage(m_process.WaitError());
            return false;
        }
    }
}

CommandResult CServerSession::Scan(const std::string& command, const ScanLimits& asked, HANDLE cancel,
                                   ICommandObserver* observer)
{
    const ScanLimits limits = asked.Clamped();
    CommandResult result;
    const ULONGLONG start = GetTickCount64();
    const double startSeconds = MonotonicSeconds();
    auto finish = [&](CommandResult& done) -> CommandResult& {
        done.seconds = MonotonicSeconds() - startSeconds;
        if (done.status != ScanStatus::Ok) {
            for (const std::string& note : done.notes)
                done.reason += (done.reason.empty() ? "" : "; ") + note;
        }
        m_scanned.push_back(LibraryFileName(command));
        return done;
    };
    if (!m_ready || command.size() > kMaxCommandBytes || command.find('\n') != std::string::npos) {
        result.reason = m_ready ? "the command does not fit the scan server's read" : "the scan server is not ready";
        return finish(result);
    }

    CAnswerReader answer;
    CStepTracker steps;
    steps.Reset();
    m_ready = false;
    if (!m_process.Send(command + "\n")) {
        // Gone since its last ready marker (a plug-in thread of an earlier
        // command may have ended it): said as what it is, not blamed on this one.
        Ended(command, steps.Step(), result);
        result.reason = "the scan server ended before this plug-in was sent: " + result.reason;
        result.log = answer.Take().log;
        return finish(result);
    }

    const ULONGLONG silenceMs = std::max<ULONGLONG>(Ms(limits.silenceSeconds), 1);
    const ULONGLONG totalMs = std::max<ULONGLONG>(Ms(limits.totalSeconds), 1);
    ULONGLONG lastLine = start;
    ULONGLONG dumpGraceAt = 0;
    // Told at a third of the silence limit, and again every third after it: a
    // dialog may come up late.
    const ULONGLONG stuckEvery = std::max<ULONGLONG>(silenceMs / 3, 1);
    ULONGLONG stuckAt = start + stuckEvery;
    ScanStep shownStep = steps.Step();
    std::string shownCall;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG silenceAt = lastLine + silenceMs;
        const ULONGLONG totalAt = start + totalMs;

        // The watchdog: a limit reached ends the server, with where the plug-in
        // was and what it showed. A dump in the server's folder means that the
        // plug-in crashed and the crash filter is still writing it (seconds
        // under Wine, with no line meanwhile): that gets its time.
        const bool limitReached = (now >= silenceAt || now >= totalAt) && now >= dumpGraceAt;
        if (limitReached && !dumpGraceAt && !NewestDump(m_dumpFolder).empty()) {
            dumpGraceAt = now + kDumpWriteMs;
            continue;
        }
        if (limitReached) {
            const std::vector<std::string> windows = VisibleWindowTitles(m_process.ProcessId());
            m_process.Kill();
            const ScanStep step = steps.Step();
            result.status = ScanStatus::TimedOut;
            if (now >= silenceAt)
                result.reason = std::string("timed out ") + DescribeStep(step) + " after " +
                                Seconds(double(now - lastLine) / 1000.0);
            else
                result.reason = std::string("timed out ") + DescribeStep(step) + ": still going after " +
                                Seconds(double(now - start) / 1000.0) + ", the limit for one plug-in";
            if (!steps.LastHostCall().empty())
                result.reason += " (last host call: " + steps.LastHostCall() + ")";
            if (!windows.empty())
                result.reason += "; " + DescribeOpenWindows(windows);
            result.log = answer.Take().log;
            return finish(result);
        }
        if (now >= stuckAt && m_settings.closeDialogs) {
            // A licence or error dialog waits for a person who is not there.
            // Dismissed, the plug-in goes on and gets its silence limit afresh.
            const std::vector<std::string> dialogs = DismissDialogs(m_process.ProcessId());
            for (const std::string& title : dialogs) {
                result.notes.push_back("closed dialog '" + title + "'");
                answer.OnLine(result.notes.back());
            }
            if (!dialogs.empty()) {
                lastLine = now;
                stuckAt = now + stuckEvery;
                continue;
            }
        }
        if (now >= stuckAt) {
            stuckAt = now + stuckEvery;
            if (observer)
                observer->OnStuck(steps.Step(), steps.LastHostCall(), VisibleWindowTitles(m_process.ProcessId()),
                                  double(now - lastLine) / 1000.0);
        }

        const ULONGLONG next = std::min(std::max(std::min(silenceAt, totalAt), dumpGraceAt), stuckAt);
        std::string line;
        switch (m_process.WaitNext(DWORD(next > now ? next - now : 0), cancel, line)) {
        case CServerProcess::Wake::Line: {
            lastLine = GetTickCount64();
            stuckAt = lastLine + stuckEvery;
            answer.OnLine(line);
            steps.OnLine(line);
            if (observer && (steps.Step() != shownStep || steps.LastHostCall() != shownCall)) {
                shownStep = steps.Step();
                shownCall = steps.LastHostCall();
                observer->OnStep(shownStep, shownCall);
            }
            if (!answer.Complete())
                break;
            m_ready = true;
            CommandAnswer done = answer.Take();
            result.log = std::move(done.log);
            std::string failure;
            std::string error;
            bool read = false;
            if (command.find('|') != std::string::npos) {
                result.module = done.recordLines.empty() ? std::nullopt : ReadModuleRecord(done.recordLines, failure);
                read = result.module.has_value();
                error = read ? result.module->error : std::string();
            } else {
                result.record = done.recordLines.empty() ? std::nullopt : ReadRecord(done.recordLines, failure);
                read = result.record.has_value();
                error = read ? result.record->error : std::string();
            }
            if (!read) {
                result.status = ScanStatus::Failed;
                result.reason = done.recordLines.empty() ? "the scan server answered without a record" : failure;
            } else if (!error.empty()) {
                result.status = ScanStatus::Failed;
                result.reason = ExplainServerError(error);
            } else {
                result.status = ScanStatus::Ok;
            }
            return finish(result);
        }
        case CServerProcess::Wake::End:
            Ended(command, steps.Step(), result);
            result.log = answer.Take().log;
            return finish(result);
        case CServerProcess::Wake::Cancelled:
            m_process.Kill();
            result.cancelled = true;
            result.reason = "cancelled";
            result.log = answer.Take().log;
            return finish(result);
        case CServerProcess::Wake::Failed:
            // The host's own trouble, not the plug-in's: the server is ended
            // and the plug-in's scan has no outcome of its own.
            m_ready = false;
            result.status = ScanStatus::Failed;
            result.reason = "the scan could not be watched (waiting for the scan server failed: " +
                            SystemMessage(m_process.WaitError()) + ")";
            result.log = answer.Take().log;
            return finish(result);
        case CServerProcess::Wake::Timeout:
            break; // the watchdog looks at the clock at the top
        }
    }
}

// The server ended in the middle of a command: a crash (exit code 9 and a new
// dump), or the plug-in ended the process some other way.
void CServerSession::Ended(const std::string& command, ScanStep step, CommandResult& result)
{
    m_ready = false;
    if (!m_process.Exited())
        m_process.Kill();
    const DWORD code = m_process.ExitCode();
    const std::string where = std::string(", ") + DescribeStep(step);
    if (code == kCrashExitCode) {
        const std::wstring dump = CollectDump(command);
        if (!dump.empty()) {
            result.status = ScanStatus::Crashed;
            CrashInfo crash;
            crash.dump = Utf8FromWide(dump);
            std::string failure;
            if (TriageDump(dump, m_process.MainThreadId(), crash, failure)) {
                result.reason = DescribeCrash(crash) + where;
                const std::wstring module = WideFromUtf8(crash.module);
                const auto same = [&](const std::wstring& name) {
                    return CompareStringOrdinal(name.c_str(), int(name.size()), module.c_str(), int(module.size()),
                                                TRUE) == CSTR_EQUAL;
                };
                if (!module.empty() && !same(LibraryFileName(command)) &&
                    std::any_of(m_scanned.begin(), m_scanned.end(), same))
                    result.reason += "; " + crash.module +
                                     " was scanned earlier in this server: a thread it left running may have crashed";
            } else
                result.reason = "crashed" + where + " (" +
                                (failure.rfind("dump unreadable", 0) == 0 ? failure
                                                                          : "the dump could not be read: " + failure) +
                                ")";
            result.crash = crash;
            return;
        }
        result.status = ScanStatus::Ended;
        result.reason = "the plug-in ended the scan server (exit code 9 but no crash dump: it called ExitProcess or "
                        "TerminateProcess itself)" + where;
        return;
    }
    result.status = ScanStatus::Ended;
    if (code == 0)
        result.reason = "the plug-in ended the scan server in the middle of the scan (exit code 0)" + where;
    else
        result.reason = "the plug-in ended the scan server (" + ExitCodeText(code) + ")" + where;
}

// Moves the server's dump out of its own folder into the crash folder, named
// after the plug-in: "Foo.dll.ScanServer-x64-2026-12-12-14-05-09.mdmp".
std::wstring CServerSession::CollectDump(const std::string& command)
{
    const std::wstring found = NewestDump(m_dumpFolder);
    if (found.empty())
        return found;
    const std::wstring name = found.substr(found.find_last_of(L'\\') + 1);
    const std::wstring stem = m_crashFolder + L"\\" + LibraryFileName(command) + L"." +
                              name.substr(0, name.size() - 5);
    for (int i = 1; i < 100; ++i) {
        const std::wstring target = stem + (i == 1 ? L"" : L"-" + std::to_wstring(i)) + L".mdmp";
        if (MoveFileExW(found.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED))
            return target;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return found; // left where the server wrote it
}

void CServerSession::Stop()
{
    m_ready = false;
    m_process.Stop(kStopMs);
    if (!m_dumpFolder.empty()) {
        RemoveDirectoryW(m_dumpFolder.c_str()); // only when empty: a dump nobody collected stays
        m_dumpFolder.clear();
    }
}

} // namespace talvarine::client
