// scan-plugins: scans VST2, VST3 and CLAP plug-in files and folders (by
// default the machine's standard plug-in folders) through the scan servers
// and writes the catalogue. Exit codes as grep has them: 0 every plug-in ok or
// skipped, 1 a plug-in failed, crashed, ended its server or timed out, or a
// plug-in may have been missed (a warning), 2 bad usage or a scan that could
// not run (or was interrupted).

#include "client/BlockList_win.h"
#include "client/Clock_win.h"
#include "client/FolderWalk_win.h"
#include "client/Scanner_win.h"
#include "client/StandardFolders_win.h"
#include "client/WinText_win.h"
#include "scan-plugins/ConsoleStop_win.h"
#include "scan-plugins/ProgressLine_win.h"
#include "scan-plugins/Summary.h"
#include "TalvarineVersion.h"

#include <CLI/CLI.hpp>

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

using namespace talvarine::client;
using namespace scan_plugins;

namespace {

// Both bad usage and a scan that cannot run end with this code; Fail always returns it.
constexpr int kExitUsage = 2;

// Returns the folder of this executable, without a trailing backslash.
std::wstring OwnFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        // A truncated result fills the whole buffer, so the buffer is doubled and the call
        // repeated. For example, a 300-character path in a 260-unit buffer returns 260, the buffer
        // grows to 520, and the next call returns 300, which is kept.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // When the path has no backslash, find_last_of gives npos and the whole path is returned.
    return path.substr(0, path.find_last_of(L'\\'));
}

// Writes the message to the standard error with the program's name in front, so that --json output
// on the standard output stays clean.
int Fail(const std::string& message)
{
    WriteText(GetStdHandle(STD_ERROR_HANDLE), "scan-plugins: " + message + "\n");
    return kExitUsage;
}

int Run(int argc, wchar_t** argv)
{
    CLI::App app{"Scans VST2, VST3 and CLAP plug-ins through TalvarineScanServer and writes a catalogue of what they are.\n"
                 "Each plug-in is examined in a separate scan server, so a plug-in that crashes, hangs or opens a\n"
                 "dialog costs only its own result.",
                 "scan-plugins"};
    std::vector<std::string> paths;
    std::string catalogue = "plugins.json";
    std::string servers;
    std::string crashDir;
    // Defaults in seconds; a value given on the command line must lie within ScanLimits' range.
    double timeout = 300;
    double silence = 60;
    bool noRetry = false;
    bool json = false;
    // Stays 0 when --jobs is absent, because CLI11 checks the range only for a value that was
    // given; the help text names the processor count as the default.
    unsigned jobs = 0;
    unsigned recycle = ScanOptions::kDefaultRecycleAfter;
    bool full = false;
    bool retryFailed = false;
    bool closeDialogs = false;
    bool lowPriority = false;
    std::string formatList = "vst2,vst3,clap";
    std::vector<std::string> block, unblock;
    app.set_version_flag("--version", "scan-plugins " TALVARINE_VERSION, "the version, and nothing else");
    app.add_option("PATH", paths,
                   "plug-in files (.dll, .vst3, .clap), VST3 bundles and folders, searched recursively for them "
                   "(default: the machine's standard plug-in folders)");
    app.add_option("--formats", formatList, "the formats to scan, separated by commas: vst2, vst3, clap "
                                            "(default: all)");
    app.add_option("--catalog", catalogue, "the catalogue to write (default: plugins.json in the current folder)");
    app.add_option("--servers", servers, "the folder of TalvarineScanServer.x64.exe and .x86.exe (default: this "
                                         "program's folder)");
    app.add_option("--crash-dir", crashDir, "where crash dumps go (default: crash-dumps beside the catalogue)");
    app.add_option("--timeout", timeout, "seconds one plug-in may take in all (default: 300)")
        ->check(CLI::Range(ScanLimits::kMinSeconds, ScanLimits::kMaxSeconds));
    app.add_option("--silence", silence, "seconds a plug-in may stay silent (default: 60)")
        ->check(CLI::Range(ScanLimits::kMinSeconds, ScanLimits::kMaxSeconds));
    app.add_flag("--no-retry", noRetry, "no second attempt for a plug-in that crashed, ended or timed out");
    app.add_flag("--json", json, "the summary as JSON on the standard output");
    app.add_option("--jobs", jobs, "scan servers of each bitness at once (default: the number of processors)")
        ->check(CLI::Range(1u, 256u));
    app.add_option("--recycle", recycle,
                   "plug-ins one scan server scans before a fresh one takes over; 0: never (default: " +
                       std::to_string(ScanOptions::kDefaultRecycleAfter) + ")");
    app.add_flag("--full", full, "scan every plug-in again, whatever the catalogue holds");
    app.add_flag("--retry-failed", retryFailed,
                 "scan again the unchanged plug-ins that failed, crashed, ended or timed out last time");
    app.add_flag("--close-dialogs", closeDialogs,
                 "cancel or close the dialog boxes of a plug-in that waits on one, and go on with its scan");
    app.add_flag("--low-priority", lowPriority,
                 "run the scan servers at below-normal priority, so that a host's audio keeps the processor");
    CLI::Option* blockOption =
        app.add_option("--block", block,
                       "mark the catalogue's entries of these plug-in files (or folders) blocked, without a scan: no "
                       "scan loads them again until --unblock");
    CLI::Option* unblockOption = app.add_option(
        "--unblock", unblock, "lift the block of these plug-in files (or folders), without a scan: the next scan loads them");
    // Giving both --block and --unblock makes the parse fail with a ParseError.
    blockOption->excludes(unblockOption);

    // CLI11 takes UTF-8; Windows gives UTF-16.
    std::vector<std::string> arguments;
    // CLI11's vector form of parse takes the arguments in reverse order, last first, so the loop
    // runs backwards; it stops before argv[0], the program itself.
    for (int i = argc - 1; i > 0; --i)
        arguments.push_back(Utf8FromWide(argv[i]));
    try {
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        WriteText(GetStdHandle(STD_OUTPUT_HANDLE), app.help());
        return 0;
    } catch (const CLI::CallForVersion& version) {
        WriteText(GetStdHandle(STD_OUTPUT_HANDLE), std::string(version.what()) + "\n");
        return 0;
    } catch (const CLI::ParseError& error) {
        return Fail(std::string(error.what()) + " (scan-plugins --help says more)");
    }
    // Option::empty is true when the option was not given, so a block run is one with either list
    // present.
    const bool blocking = !blockOption->empty() || !unblockOption->empty();
    if (blocking && !paths.empty())
        return Fail("--block and --unblock take the plug-in paths themselves and scan nothing; scan in a run of its own");

    CFormatSet formats;
    std::string formatFailure;
    if (!CFormatSet::Parse(formatList, formats, formatFailure))
        return Fail("--formats: " + formatFailure + " (scan-plugins --help says more)");

    ScanOptions options;
    options.formats = formats;
    options.catalogueFile = FullPath(WideFromUtf8(catalogue));
    if (blocking) {
        std::vector<std::wstring> named;
        // Since the two options exclude each other, only one list is filled; the flag passed below
        // is true for --block and false for --unblock.
        for (const std::string& path : blockOption->empty() ? unblock : block)
            named.push_back(WideFromUtf8(path));
        std::string failure;
        if (!SetBlockedInFile(options.catalogueFile, named, !blockOption->empty(), failure))
            return Fail(failure + (failure.find("catalogue") != std::string::npos ? " (--catalog FILE)" : ""));
        return 0;
    }
    // Given folders are made absolute; with no --servers, the servers are looked for beside this
    // program.
    options.serverFolder = servers.empty() ? OwnFolder() : FullPath(WideFromUtf8(servers));
    // With no --crash-dir, dumps go beside the catalogue: for a catalogue at C:\scan\plugins.json,
    // that is C:\scan\crash-dumps.
    options.crashFolder = crashDir.empty()
                              ? options.catalogueFile.substr(0, options.catalogueFile.find_last_of(L'\\')) +
                                    L"\\crash-dumps"
                              : FullPath(WideFromUtf8(crashDir));
    options.limits.totalSeconds = timeout;
    options.limits.silenceSeconds = silence;
    options.retry = !noRetry;
    options.jobs = jobs;
    options.recycleAfter = recycle;
    options.full = full;
    options.retryFailed = retryFailed;
    options.closeDialogs = closeDialogs;
    options.lowPriority = lowPriority;

    std::vector<std::wstring> widePaths;
    for (const std::string& path : paths)
        widePaths.push_back(WideFromUtf8(path));
    // Standard folders that do not exist are not listed here, so an empty list is reported as none
    // of them existing.
    if (paths.empty()) {
        // Said on the standard error, so that --json's output stays JSON.
        std::string said = "Searching the standard plug-in folders:";
        const std::vector<StandardFolder> folders = MachinePluginFolders(formats);
        if (folders.empty())
            said += " none of them exists";
        said += "\n";
        for (const StandardFolder& folder : folders) {
            said += "  " + folder.path + "\n";
            widePaths.push_back(WideFromUtf8(folder.path));
        }
        WriteText(GetStdHandle(STD_ERROR_HANDLE), said);
    }

    // The program's time: finding and examining the files and reading the
    // catalogue count as much as the scan.
    const double began = MonotonicSeconds();
    CScanner scanner(options);
    std::string failure;
    // Hints are added for the two failures an option can fix: servers that could not be found and
    // an unreadable catalogue file.
    if (!scanner.Prepare(widePaths, failure)) {
        if (failure.find("TalvarineScanServer") != std::string::npos)
            failure += "; name the servers' folder with --servers DIR";
        else if (failure.find("catalogue file") != std::string::npos)
            failure += " (--catalog FILE)";
        return Fail(failure);
    }

    ScanReport report;
    {
        // Ctrl+C, Ctrl+Break and a closing console end the running servers;
        // the scan returns with what it finished and the catalogue is still written.
        CConsoleStop console(scanner);
        {
            // The progress line is destroyed before ScanOver, so it is finished before a waiting
            // console handler lets the process end.
            CProgressLine progress;
            report = scanner.Run(&progress);
        }
        // Run has already written the catalogue, so this releases a closing console's handler; the
        // handler itself is removed when console goes out of scope.
        console.ScanOver();
    }
    // A refused scan reports only its reason and writes no summary.
    if (!report.refused.empty())
        return Fail(report.refused);

    SummaryFacts facts;
    facts.catalogueFile = Utf8FromWide(options.catalogueFile);
    facts.catalogueWritten = report.catalogueWritten;
    facts.cancelled = report.cancelled;
    // Measured from before Prepare, so finding the files and reading the catalogue count toward
    // the total.
    facts.seconds = MonotonicSeconds() - began;
    facts.warnings = report.warnings;
    facts.changes = report.changes;
    facts.kept = report.kept;
    // The summary is written before the checks below, so it appears even when the exit code is 2.
    WriteText(GetStdHandle(STD_OUTPUT_HANDLE),
              json ? SummaryJson(report.catalogue, facts) : SummaryText(report.catalogue, facts));
    // Checked in order of weight: an unwritten catalogue, then an interrupted scan, then plug-ins
    // no server could scan; each of these returns 2.
    if (!report.catalogueWritten)
        return Fail("the catalogue could not be written: check that its folder is writable, or choose another "
                    "with --catalog FILE");
    if (report.cancelled)
        return Fail("interrupted; the catalogue holds the plug-ins finished so far, and the last entries of the others");
    if (report.notScanned)
        return Fail("the scan could not run for " + std::to_string(report.notScanned) + " plug-in" +
                    (report.notScanned == 1 ? "" : "s") + ": no scan server would start (see the warnings)");
    // Only a complete scan reaches here, and ExitCodeFor picks 0 or 1 from the catalogue and the
    // warnings.
    return ExitCodeFor(report.catalogue, report.warnings);
}

} // namespace

// The wide entry point gives the arguments as UTF-16. Any std::exception that escapes Run becomes
// a message on the standard error and exit code 2.
int wmain(int argc, wchar_t** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        return Fail(std::string("unexpected failure: ") + error.what());
    }
}
