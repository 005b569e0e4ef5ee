// The client DLL's C interface (include/talvarine_scan.h) over CScanner: JSON
// options in, a scan on a thread of the DLL's own, JSON snapshots out. Nothing
// C++ crosses the boundary: every export catches everything, and every text it
// returns is allocated here and freed here (the host's C runtime is another).

#define TSCAN_BUILDING_LIBRARY
#include "include/talvarine_scan.h"

#include "TalvarineVersion.h"
#include "client/BlockList_win.h"
#include "client/Catalogue.h"
#include "client/CatalogueFile_win.h"
#include "client/Clock_win.h"
#include "client/FolderWalk_win.h"
#include "client/StrictJson.h"
#include "client/Scanner_win.h"
#include "client/StandardFolders_win.h"
#include "client/WinText_win.h"
#include "scan-plugins/Summary.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace talvarine::client;

namespace {

// The number of servers the command line also holds to.
constexpr unsigned kMaxJobs = 256;

using Json = nlohmann::json;

// Written by DllMain at load; read by the default servers' folder.
HMODULE OwnModule = nullptr;
// The calling thread's last error text (malloc'd), freed when the thread ends.
DWORD LastErrorSlot = TLS_OUT_OF_INDEXES;

char* CopyText(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void SetLastErrorText(const std::string& text)
{
    if (LastErrorSlot == TLS_OUT_OF_INDEXES)
        return;
    std::free(TlsGetValue(LastErrorSlot));
    TlsSetValue(LastErrorSlot, CopyText(text));
}

// A failure with its reason, for a function that has an `error` argument and
// for tscan_last_error.
void Fail(char** error, const std::string& text)
{
    SetLastErrorText(text);
    if (error)
        *error = CopyText(text);
}

// Runs `body`; whatever it throws becomes `failed` and a reason.
template <class R, class F>
R Guarded(char** error, R failed, F&& body)
{
    if (error)
        *error = nullptr;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Fail(error, "not enough memory");
    } catch (const std::exception& problem) {
        Fail(error, std::string("unexpected failure: ") + problem.what());
    } catch (...) {
        Fail(error, "unexpected failure");
    }
    return failed;
}

std::wstring ModuleFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(OwnModule, &path[0], DWORD(path.size()));
        if (length == 0)
            return L".";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\'));
}

// A JSON text from the host: NULL, or anything the strict reader does not
// take, is refused with `what` named.
std::optional<Json> ParseJson(const char* text, const char* what, std::string& failure)
{
    if (!text) {
        failure = std::string("no ") + what + " (NULL)";
        return std::nullopt;
    }
    Json json;
    std::string detail;
    switch (ParseStrictJson(text, json, detail)) {
    case JsonFault::None:
        return json;
    case JsonFault::TooDeep:
        failure = std::string("the ") + what + " are not valid JSON: nested more than " +
                  std::to_string(kMaxJsonNesting) + " levels deep";
        break;
    case JsonFault::NotJson:
        failure = std::string("the ") + what + " are not valid JSON: " + detail;
        break;
    case JsonFault::DuplicateKey:
        // A host that names an option twice has made a mistake, and is told so.
        failure = std::string("the ") + what + " name \"" + detail + "\" twice";
        break;
    }
    return std::nullopt;
}

// A path from the host's JSON: a text without NUL characters.
bool PathText(const Json& value, std::string& path)
{
    if (!value.is_string())
        return false;
    path = value.get<std::string>();
    return path.find('\0') == std::string::npos;
}

// The host's JSON array of plug-in files and folders, each a non-empty text.
bool ReadPaths(const Json& json, const char* example, std::vector<std::wstring>& paths, std::string& failure)
{
    if (!json.is_array() || json.empty()) {
        failure = std::string("the paths must be a JSON array of plug-in files and folders, such as ") + example;
        return false;
    }
    for (size_t i = 0; i < json.size(); ++i) {
        std::string path;
        if (!PathText(json[i], path) || path.empty()) {
            failure = "paths[" + std::to_string(i) + "]: expected the text of a file or folder";
            return false;
        }
        paths.push_back(WideFromUtf8(path));
    }
    return true;
}

const char* const kOptionNames =
    "catalog, servers, crashDir, jobs, recycle, silence, timeout, retry, full, retryFailed, closeDialogs, lowPriority, "
    "formats";

bool ReadOptions(const char* text, ScanOptions& options, std::string& failure)
{
    std::optional<Json> json = text ? ParseJson(text, "options", failure) : Json::object();
    if (!json)
        return false;
    if (!json->is_object()) {
        failure = "the options must be a JSON object, such as {\"catalog\": \"plugins.json\"}";
        return false;
    }
    std::string catalogue, servers, crashDir;
    options.limits.silenceSeconds = 60;
    options.limits.totalSeconds = 300;
    for (const auto& member : json->items()) {
        const std::string& key = member.key();
        const Json& value = member.value();
        const std::string where = "option \"" + key + "\": ";
        auto flag = [&](bool& out) {
            if (!value.is_boolean())
                throw std::string(where + "expected true or false");
            out = value.get<bool>();
        };
        auto whole = [&](unsigned& out, unsigned low, unsigned high) {
            // nlohmann-json holds 0 and up as unsigned: a negative or a fraction is refused here.
            if (!value.is_number_unsigned() || value.get<uint64_t>() < low || value.get<uint64_t>() > high)
                throw std::string(where + "expected a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high));
            out = unsigned(value.get<uint64_t>());
        };
        auto seconds = [&](double& out) {
            if (!value.is_number() || !std::isfinite(value.get<double>()) ||
                value.get<double>() < ScanLimits::kMinSeconds || value.get<double>() > ScanLimits::kMaxSeconds)
                throw std::string(where + "expected a number of seconds from 0.5 to 86400");
            out = value.get<double>();
        };
        auto path = [&](std::string& out) {
            if (!PathText(value, out))
                throw std::string(where + "expected a text (a path)");
        };
        // ["vst3", "clap"], as --formats vst3,clap.
        auto formatList = [&](CFormatSet& out) {
            const char* const expected = "expected a list of format names, such as [\"vst3\", \"clap\"]";
            if (!value.is_array() || value.empty())
                throw std::string(where + expected);
            std::string joined, why;
            for (const Json& name : value) {
                if (!name.is_string() || name.get<std::string>().find(',') != std::string::npos)
                    throw std::string(where + expected);
                joined += (joined.empty() ? "" : ",") + name.get<std::string>();
            }
            if (!CFormatSet::Parse(joined, out, why))
                throw std::string(where + why);
        };
        try {
            if (key == "catalog")
                path(catalogue);
            else if (key == "servers")
                path(servers);
            else if (key == "crashDir")
                path(crashDir);
            else if (key == "jobs")
                whole(options.jobs, 1, kMaxJobs);
            else if (key == "recycle")
                whole(options.recycleAfter, 0, UINT_MAX);
            else if (key == "silence")
                seconds(options.limits.silenceSeconds);
            else if (key == "timeout")
                seconds(options.limits.totalSeconds);
            else if (key == "retry")
                flag(options.retry);
            else if (key == "full")
                flag(options.full);
            else if (key == "retryFailed")
                flag(options.retryFailed);
            else if (key == "closeDialogs")
                flag(options.closeDialogs);
            else if (key == "lowPriority")
                flag(options.lowPriority);
            else if (key == "formats")
                formatList(options.formats);
            else
                throw std::string("unknown option \"" + key + "\" (the options are " + kOptionNames + ")");
        } catch (const std::string& why) {
            failure = why;
            return false;
        }
    }
    // Relative paths are taken now, from the current folder the host has at this call.
    options.catalogueFile = catalogue.empty() ? std::wstring() : FullPath(WideFromUtf8(catalogue));
    options.serverFolder = servers.empty() ? ModuleFolder() : FullPath(WideFromUtf8(servers));
    if (!crashDir.empty()) {
        options.crashFolder = FullPath(WideFromUtf8(crashDir));
    } else if (!options.catalogueFile.empty()) {
        options.crashFolder =
            options.catalogueFile.substr(0, options.catalogueFile.find_last_of(L'\\')) + L"\\crash-dumps";
    } else {
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        options.crashFolder = std::wstring(temp, length > MAX_PATH ? 0 : length) + L"TalvarineScanServer\\crash-dumps";
    }
    return true;
}

const char* StepWord(ScanStep step)
{
    switch (step) {
    case ScanStep::Starting: return "starting";
    case ScanStep::LoadingLibrary: return "loadingLibrary";
    case ScanStep::EntryPoint: return "entryPoint";
    case ScanStep::Questions: return "questions";
    case ScanStep::ListingShells: return "listingShells";
    case ScanStep::Closing: return "closing";
    case ScanStep::Unloading: return "unloading";
    case ScanStep::ModuleInit: return "moduleInit";
    case ScanStep::ModuleFactory: return "moduleFactory";
    case ScanStep::ClassInfo: return "classInfo";
    case ScanStep::Instance: return "instance";
    case ScanStep::Release: return "release";
    case ScanStep::ModuleExit: return "moduleExit";
    case ScanStep::Done: return "done";
    }
    return "starting";
}

// One open scanner. The scan's thread and the host's threads meet under `mutex`.
struct SScanner
{
    ScanOptions options;

    std::mutex mutex;
    std::condition_variable stopped; // `busy` became false
    bool busy = false;               // a scan is being prepared or runs
    bool closed = false;             // tscan_close came: no new scan
    bool cancelled = false;          // tscan_cancel during this scan
    std::unique_ptr<CScanner> scanner;
    std::thread thread;
    ScanProgress progress;    // the last snapshot the scan told
    double progressAt = 0;    // when it was told
    double startedAt = 0;     // tscan_start
    double endedAt = 0;       // the scan's end
    std::optional<std::string> summary;
};

// The scan's thread keeps the host's snapshot current.
class CSnapshotKeeper : public IScanObserver
{
public:
    explicit CSnapshotKeeper(SScanner& owner) : m_owner(owner) {}
    void OnProgress(const ScanProgress& progress) override { Keep(progress); }
    void OnFinished(const CatalogueEntry&, const ScanProgress& progress) override { Keep(progress); }

private:
    void Keep(const ScanProgress& progress)
    {
        std::lock_guard<std::mutex> hold(m_owner.mutex);
        m_owner.progress = progress;
        m_owner.progressAt = MonotonicSeconds();
    }
    SScanner& m_owner;
};

// Handles are numbers, never addresses: a closed or made-up handle is found
// missing here instead of being followed.
// Never destroyed: a host that exits without closing its scanners must not have
// their threads' objects torn down under them at the DLL's unload.
std::mutex& RegistryMutex = *new std::mutex;
std::map<uintptr_t, std::shared_ptr<SScanner>>& Registry = *new std::map<uintptr_t, std::shared_ptr<SScanner>>;
uintptr_t NextHandle = 0x7A5C0001;

std::shared_ptr<SScanner> Find(tscan_scanner* handle)
{
    std::lock_guard<std::mutex> hold(RegistryMutex);
    const auto found = Registry.find(reinterpret_cast<uintptr_t>(handle));
    return found == Registry.end() ? nullptr : found->second;
}

const char* const kNoScanner = "not an open scanner (NULL, closed already, or not from tscan_open)";

void RunScan(SScanner* owner)
{
    CSnapshotKeeper keeper(*owner);
    ScanReport report;
    try {
        report = owner->scanner->Run(&keeper);
    } catch (const std::exception& error) {
        report.warnings.push_back(std::string("the scan stopped: ") + error.what());
    }
    std::string summary;
    try {
        scan_plugins::SummaryFacts facts;
        facts.catalogueFile = Utf8FromWide(owner->options.catalogueFile);
        facts.catalogueWritten = report.catalogueWritten;
        facts.cancelled = report.cancelled;
        facts.seconds = MonotonicSeconds() - owner->startedAt;
        facts.warnings = report.warnings;
        facts.changes = report.changes;
        facts.kept = report.kept;
        summary = scan_plugins::SummaryJson(report.catalogue, facts);
    } catch (...) {
        summary = "{\"scanner\": \"" TALVARINE_VERSION "\", \"interrupted\": true, \"warnings\": [\"the summary could not be "
                  "made\"]}\n";
    }
    // The scanner holds the catalogue's lock until it is destroyed: gone
    // before the scan is said to be over, so that a block or another scan of
    // that catalogue is not refused while this handle stays open.
    std::unique_ptr<CScanner> finished;
    {
        std::lock_guard<std::mutex> hold(owner->mutex);
        finished = std::move(owner->scanner);
    }
    finished.reset();
    std::lock_guard<std::mutex> hold(owner->mutex);
    owner->summary = std::move(summary);
    owner->endedAt = MonotonicSeconds();
    owner->busy = false;
    owner->stopped.notify_all();
}

std::string ProgressJson(SScanner& owner)
{
    std::lock_guard<std::mutex> hold(owner.mutex);
    const double now = MonotonicSeconds();
    const bool running = owner.busy;
    nlohmann::ordered_json json;
    json["running"] = running;
    json["done"] = owner.progress.done;
    json["total"] = owner.progress.total;
    const double elapsed = owner.startedAt == 0 ? 0 : (running ? now : owner.endedAt) - owner.startedAt;
    json["elapsed"] = std::round(elapsed * 1000) / 1000;
    nlohmann::ordered_json active = nlohmann::ordered_json::array();
    if (running) {
        // The snapshot was taken a moment ago; its clocks go on.
        const double since = owner.progressAt == 0 ? 0 : now - owner.progressAt;
        for (const ActivePlugin& plugin : owner.progress.active) {
            nlohmann::ordered_json one;
            const size_t mark = plugin.command.find('>');
            one["path"] = plugin.command.substr(0, mark);
            if (mark != std::string::npos)
                one["subPluginId"] = plugin.command.substr(mark + 1);
            one["platform"] = plugin.platform;
            one["attempt"] = plugin.attempt;
            one["step"] = StepWord(plugin.step);
            one["seconds"] = std::round((plugin.runningSeconds + since) * 1000) / 1000;
            one["stuck"] = plugin.stuck;
            one["windows"] = plugin.windows;
            active.push_back(std::move(one));
        }
    }
    json["active"] = std::move(active);
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Waits until no scan runs; false when `milliseconds` ran out first.
bool WaitStopped(SScanner& owner, unsigned milliseconds)
{
    std::unique_lock<std::mutex> hold(owner.mutex);
    if (milliseconds == 0xFFFFFFFFu) {
        owner.stopped.wait(hold, [&] { return !owner.busy; });
        return true;
    }
    return owner.stopped.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return !owner.busy; });
}

void CancelScan(SScanner& owner)
{
    std::lock_guard<std::mutex> hold(owner.mutex);
    if (!owner.busy)
        return;
    owner.cancelled = true;
    if (owner.scanner)
        owner.scanner->Cancel();
}

int StartScan(SScanner& owner, const char* pathsJson, char** error)
{
    std::string failure;
    std::optional<Json> json;
    if (pathsJson) {
        json = ParseJson(pathsJson, "paths", failure);
    } else {
        // The machine's standard folders of the scanner's formats, those that exist.
        json = Json::array();
        for (const StandardFolder& folder : MachinePluginFolders(owner.options.formats))
            json->push_back(folder.path);
        if (json->empty()) {
            Fail(error, "none of the machine's standard plug-in folders exists; name the folders to scan");
            return 1;
        }
    }
    std::vector<std::wstring> paths;
    if (!json || !ReadPaths(*json, "[\"C:\\\\VST\"]", paths, failure)) {
        Fail(error, failure);
        return 1;
    }

    {
        std::lock_guard<std::mutex> hold(owner.mutex);
        if (owner.closed) {
            Fail(error, kNoScanner);
            return 1;
        }
        if (owner.busy) {
            Fail(error, "a scan is already running on this scanner; wait for it, or cancel it");
            return 1;
        }
        // The last scan's thread has ended (it cleared `busy`); it is joined
        // here, outside any wait of its own.
        if (owner.thread.joinable())
            owner.thread.join();
        // The last scan's scanner holds the catalogue's lock until it goes.
        owner.scanner.reset();
        owner.busy = true;
        owner.cancelled = false;
    }
    const double began = MonotonicSeconds();

    // Finding the files may take a while; a cancel meanwhile is taken up below.
    auto scanner = std::make_unique<CScanner>(owner.options);
    const bool prepared = scanner->Prepare(paths, failure);
    std::lock_guard<std::mutex> hold(owner.mutex);
    if (!prepared || owner.cancelled) {
        // The last scan's progress and summary stay as they were.
        owner.busy = false;
        owner.stopped.notify_all();
        Fail(error, prepared ? "cancelled before the scan began" : failure);
        return 1;
    }
    owner.scanner = std::move(scanner);
    owner.summary.reset();
    owner.progress = ScanProgress();
    owner.progressAt = 0;
    owner.startedAt = began;
    owner.endedAt = 0;
    try {
        owner.thread = std::thread(RunScan, &owner);
    } catch (const std::exception& problem) {
        owner.busy = false;
        owner.scanner.reset();
        owner.stopped.notify_all();
        Fail(error, std::string("cannot start the scan's thread: ") + problem.what());
        return 1;
    }
    return 0;
}

// The catalogue's bytes exactly as they are on disk, after the strict reader took them.
char* ReadCatalogText(const char* file, char** error)
{
    if (!file || !*file) {
        Fail(error, "no catalogue file named");
        return nullptr;
    }
    const std::wstring full = FullPath(WideFromUtf8(file));
    Catalogue catalogue;
    std::string text, failure;
    bool exists = false;
    if (!ReadCatalogueFile(full, catalogue, exists, failure, &text)) {
        Fail(error, failure);
        return nullptr;
    }
    if (!exists) {
        Fail(error, "cannot read " + Utf8FromWide(full) + ": there is no such file");
        return nullptr;
    }
    // An editor's byte order mark is no part of the JSON a host parses.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    char* copy = CopyText(text);
    if (!copy)
        Fail(error, "not enough memory");
    return copy;
}

int BlockEntries(const char* file, const char* pathsJson, int blocked, char** error)
{
    if (!file || !*file) {
        Fail(error, "no catalogue file named");
        return 1;
    }
    if (blocked != 0 && blocked != 1) {
        Fail(error, "blocked must be 1 (block) or 0 (unblock), not " + std::to_string(blocked));
        return 1;
    }
    std::string failure;
    std::optional<Json> json = ParseJson(pathsJson, "paths", failure);
    std::vector<std::wstring> paths;
    if (!json || !ReadPaths(*json, "[\"C:\\\\VST\\\\Foo.dll\"]", paths, failure)) {
        Fail(error, failure);
        return 1;
    }
    if (!SetBlockedInFile(WideFromUtf8(file), paths, blocked == 1, failure)) {
        Fail(error, failure);
        return 1;
    }
    return 0;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        OwnModule = module;
        LastErrorSlot = TlsAlloc();
        break;
    case DLL_THREAD_DETACH:
        if (LastErrorSlot != TLS_OUT_OF_INDEXES)
            std::free(TlsGetValue(LastErrorSlot));
        break;
    case DLL_PROCESS_DETACH:
        // At process exit other threads are gone without their detach; leave it.
        if (!reserved && LastErrorSlot != TLS_OUT_OF_INDEXES) {
            std::free(TlsGetValue(LastErrorSlot));
            TlsFree(LastErrorSlot);
        }
        break;
    }
    return TRUE;
}

TSCAN_API int TSCAN_CALL tscan_api_version(void) { return TSCAN_API_VERSION; }

TSCAN_API const char* TSCAN_CALL tscan_version(void) { return TALVARINE_VERSION; }

TSCAN_API tscan_scanner* TSCAN_CALL tscan_open(const char* options_json, char** error)
{
    return Guarded<tscan_scanner*>(error, nullptr, [&]() -> tscan_scanner* {
        auto owner = std::make_shared<SScanner>();
        std::string failure;
        if (!ReadOptions(options_json, owner->options, failure)) {
            Fail(error, failure);
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(RegistryMutex);
        const uintptr_t handle = NextHandle++;
        Registry.emplace(handle, std::move(owner));
        return reinterpret_cast<tscan_scanner*>(handle);
    });
}

TSCAN_API int TSCAN_CALL tscan_start(tscan_scanner* scanner, const char* paths_json, char** error)
{
    return Guarded<int>(error, 1, [&]() -> int {
        std::shared_ptr<SScanner> owner = Find(scanner);
        if (!owner) {
            Fail(error, kNoScanner);
            return 1;
        }
        return StartScan(*owner, paths_json, error);
    });
}

TSCAN_API char* TSCAN_CALL tscan_progress(tscan_scanner* scanner)
{
    return Guarded<char*>(nullptr, nullptr, [&]() -> char* {
        std::shared_ptr<SScanner> owner = Find(scanner);
        if (!owner) {
            Fail(nullptr, kNoScanner);
            return nullptr;
        }
        return CopyText(ProgressJson(*owner));
    });
}

TSCAN_API int TSCAN_CALL tscan_wait(tscan_scanner* scanner, unsigned milliseconds)
{
    return Guarded<int>(nullptr, -1, [&]() -> int {
        std::shared_ptr<SScanner> owner = Find(scanner);
        if (!owner) {
            Fail(nullptr, kNoScanner);
            return -1;
        }
        return WaitStopped(*owner, milliseconds) ? 1 : 0;
    });
}

TSCAN_API void TSCAN_CALL tscan_cancel(tscan_scanner* scanner)
{
    Guarded<int>(nullptr, 0, [&]() -> int {
        std::shared_ptr<SScanner> owner = Find(scanner);
        if (!owner) {
            Fail(nullptr, kNoScanner);
            return 0;
        }
        CancelScan(*owner);
        return 0;
    });
}

TSCAN_API char* TSCAN_CALL tscan_summary(tscan_scanner* scanner)
{
    return Guarded<char*>(nullptr, nullptr, [&]() -> char* {
        std::shared_ptr<SScanner> owner = Find(scanner);
        if (!owner) {
            Fail(nullptr, kNoScanner);
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(owner->mutex);
        if (owner->busy) {
            Fail(nullptr, "the scan is still running; wait for it first");
            return nullptr;
        }
        if (!owner->summary) {
            Fail(nullptr, "no scan has run on this scanner");
            return nullptr;
        }
        return CopyText(*owner->summary);
    });
}

TSCAN_API char* TSCAN_CALL tscan_read_catalog(const char* file, char** error)
{
    return Guarded<char*>(error, nullptr, [&]() -> char* { return ReadCatalogText(file, error); });
}

TSCAN_API int TSCAN_CALL tscan_block(const char* catalog_file, const char* paths_json, int blocked, char** error)
{
    return Guarded<int>(error, 1, [&]() -> int { return BlockEntries(catalog_file, paths_json, blocked, error); });
}

TSCAN_API char* TSCAN_CALL tscan_last_error(void)
{
    if (LastErrorSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    const char* text = static_cast<const char*>(TlsGetValue(LastErrorSlot));
    return text ? CopyText(text) : nullptr;
}

TSCAN_API void TSCAN_CALL tscan_free(char* text) { std::free(text); }

TSCAN_API void TSCAN_CALL tscan_close(tscan_scanner* scanner)
{
    Guarded<int>(nullptr, 0, [&]() -> int {
        std::shared_ptr<SScanner> owner;
        {
            std::lock_guard<std::mutex> hold(RegistryMutex);
            const auto found = Registry.find(reinterpret_cast<uintptr_t>(scanner));
            if (found == Registry.end())
                return 0; // NULL, or closed already
            owner = std::move(found->second);
            Registry.erase(found);
        }
        {
            std::lock_guard<std::mutex> hold(owner->mutex);
            owner->closed = true;
        }
        CancelScan(*owner);
        WaitStopped(*owner, 0xFFFFFFFFu);
        // A start that was finding files when the handle went away has cleared
        // `busy` by now and started no thread.
        std::thread thread;
        {
            std::lock_guard<std::mutex> hold(owner->mutex);
            thread.swap(owner->thread);
        }
        if (thread.joinable())
            thread.join();
        return 0;
    });
}

} // extern "C"
