#pragma once

// One scan server serving commands: start-up up to its first ready marker, then
// one command at a time (never two in flight), each watched by the watchdog and
// ended with one of the outcomes a host can act on.

#include "client/Catalogue.h"
#include "client/ModuleRecord.h"
#include "client/ScanRecord.h"
#include "client/ScanStep.h"
#include "client/ServerProcess_win.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvarine::client {

struct ServerSettings
{
    std::wstring program;     // full path of TalvarineScanServer.x64.exe or .x86.exe
    std::string platform;     // "x64" or "x86": what its banner must say
    uintptr_t hostWindow = 0; // owner of the indicator window; 0: by the foreground window
    // Dumps end up here, named after the plug-in that crashed (created when
    // missing); empty: "TalvarineScanServer crash dumps" in the temporary folder.
    std::wstring crashFolder;
    // A plug-in silent for a third of the silence limit while the server shows
    // a dialog box: the dialog is cancelled (or closed) and the scan goes on.
    bool closeDialogs = false;
    // Below-normal priority from the server's first instruction, so that a host
    // can scan while its audio runs.
    bool lowPriority = false;
};

struct ScanLimits
{
    // Both limits are held to this range wherever they are used (Clamped): a
    // limit below half a second ends plug-ins that are merely loading, and one
    // above a day is no limit. Command lines and APIs refuse values outside it.
    static constexpr double kMinSeconds = 0.5;
    static constexpr double kMaxSeconds = 86400;

    double silenceSeconds = 60; // no line for this long: the plug-in hangs
    double totalSeconds = 300;  // one plug-in, lines or not (a shell that lists forever)

    // Each limit brought into [kMinSeconds, kMaxSeconds]; one that is not a
    // number gets its default.
    ScanLimits Clamped() const;
};

// What the watchdog tells while a command runs (on the scanning thread).
class ICommandObserver
{
public:
    virtual ~ICommandObserver() = default;
    // The plug-in moved on (a new step, or a new call to the host).
    virtual void OnStep(ScanStep step, const std::string& lastHostCall) = 0;
    // Silent for a third of the silence limit, and again after each further
    // third: where it is and which windows of the server process are showing
    // (a licence dialog, say).
    virtual void OnStuck(ScanStep step, const std::string& lastHostCall, const std::vector<std::string>& windows,
                         double silentSeconds) = 0;
};

struct CommandResult
{
    ScanStatus status = ScanStatus::Failed; // never Skipped
    bool cancelled = false;                 // the host cancelled: no outcome, the server is gone
    std::string reason;                     // empty when ok
    std::optional<ScanRecord> record;   // a VST2 command's
    std::optional<ModuleRecord> module; // a "vst3|" or "clap|" command's
    std::optional<CrashInfo> crash;
    std::vector<std::string> log;   // the lines as received (bounded)
    std::vector<std::string> notes; // "closed dialog 'Register Foo'", also in the log where it happened
    double seconds = 0;             // from sending the command to its outcome
};

class CServerSession
{
public:
    explicit CServerSession(ServerSettings settings);
    ~CServerSession(); // Stop()

    // Starts the server and waits for its banner and first ready marker.
    // `limits` here and in Scan are taken Clamped(). A wait that fails (a
    // `cancel` that is no handle) ends the server: Start fails, and Scan's
    // result is failed with the reason, neither cancelled nor blamed on the plug-in.
    bool Start(const ScanLimits& limits, HANDLE cancel, std::string& failure);

    // The server waits for a command.
    bool Ready() const { return m_ready; }

    // Sends one command (a path, "path>id", "vst3|path" or "clap|path") and waits for its outcome. The
    // command must fit the server's one read: at most 1022 bytes. After an
    // outcome other than ok or failed the server is gone and Ready() is false.
    CommandResult Scan(const std::string& command, const ScanLimits& limits, HANDLE cancel,
                       ICommandObserver* observer);

    // Closes the command pipe, lets the server end (it frees a cached shell
    // library) and ends it when it does not go in time.
    void Stop();

    const ServerSettings& Settings() const { return m_settings; }
    DWORD ProcessId() const { return m_process.ProcessId(); }

private:
    void Ended(const std::string& command, ScanStep step, CommandResult& result);
    std::wstring CollectDump(const std::string& command);

    ServerSettings m_settings;
    CServerProcess m_process;
    std::wstring m_crashFolder; // the settings' one, or the default
    std::wstring m_dumpFolder;  // this server's own, new for it, beneath m_crashFolder
    // File names of the libraries scanned by this server before the current
    // command: a thread that one of them left running may crash in a later scan.
    std::vector<std::wstring> m_scanned;
    bool m_ready = false;
};

// The longest command the server takes in its one read: 1023 bytes with the line feed.
constexpr size_t kMaxCommandBytes = 1022;

} // namespace talvarine::client
