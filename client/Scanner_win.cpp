#include "client/Scanner_win.h"

#include "client/CatalogueFile_win.h"
#include "client/Clock_win.h"
#include "client/FolderWalk_win.h"
#include "client/JobQueue.h"
#include "client/PluginFile_win.h"
#include "client/Rescan.h"
#include "client/ServerRotation_win.h"
#include "client/WinText_win.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace talvarine::client {

namespace {

const char* const kPlatforms[] = {"x64", "x86"};
constexpr int kTellEveryMs = 100;       // the observer's progress, at most this often
constexpr double kSaveEverySeconds = 5; // an interrupted or killed host keeps what was done

int PlatformIndex(const std::string& platform)
{
    return platform == "x86" ? 1 : 0;
}

std::string IdSuffix(uint32_t id)
{
    char text[16];
    snprintf(text, sizeof(text), ">%08X", static_cast<unsigned>(id));
    return text;
}

bool TakesServerDown(ScanStatus status)
{
    return status == ScanStatus::Crashed || status == ScanStatus::Ended || status == ScanStatus::TimedOut;
}

// Paths compared as Windows does, without regard to case.
std::string Folded(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    if (!wide.empty())
        CharUpperBuffW(&wide[0], DWORD(wide.size()));
    return Utf8FromWide(wide);
}

// Only a file that is not there is gone: one in a folder that could not be
// read, or behind a link, keeps its entry.
bool IsGone(const std::string& path)
{
    if (GetFileAttributesW(ExtendedPath(FullPath(WideFromUtf8(path))).c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The rotation's reason without its own lead-in.
std::string StartFailure(const std::string& failure)
{
    const std::string lead = "the scan server could not start: ";
    return failure.compare(0, lead.size(), lead) == 0 ? failure.substr(lead.size()) : failure;
}

// How one plug-in's scan ended for its thread.
enum class EScanned
{
    Done,
    Cancelled,
    NoServer, // no server could be started for it: it goes back to the queue
};

// A finished plug-in waiting to be told on Run's thread.
struct SFinished
{
    CatalogueEntry entry;
    ScanProgress progress;
};

} // namespace

std::wstring ServerProgram(const std::wstring& folder, const std::string& platform)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + L"TalvarineScanServer." + WideFromUtf8(platform) + L".exe";
}

struct CScanner::SImpl
{
    ScanOptions options;
    unsigned jobs = 1;
    // Written by Prepare; then by the server threads under the mutex, each
    // file's slots only by the thread that scans it.
    std::vector<RescanFile> files;
    std::vector<PluginFile> plugins; // one per file
    std::vector<bool> queued;        // per file: sent to a server by this scan
    Catalogue old; // the last scan's catalogue
    std::unique_ptr<CRescan> rescan;
    std::vector<LastFate> fates; // per entry of `old`
    std::wstring programs[2];
    std::vector<std::string> warnings;
    HANDLE cancel = nullptr; // manual-reset
    double startSeconds = 0;
    CCatalogueLock lock;
    enum class EState { Fresh, Prepared, Ran } state = EState::Fresh;

    CJobQueue work;

    // Shared by the server threads and Run's thread.
    std::mutex mutex;
    std::condition_variable eventsWaiting; // something for Run's thread to tell or save
    size_t runningThreads = 0;
    size_t done = 0, total = 0;
    size_t doneOf[std::size(kAllFormats)] = {}, totalOf[std::size(kAllFormats)] = {};
    struct SSlot
    {
        bool busy = false;
        ActivePlugin plugin;
        ULONGLONG since = 0;
    };
    std::vector<SSlot> slots; // one per server thread
    std::deque<SFinished> finished;
    bool progressChanged = false;
    bool unsaved = false;
    std::vector<std::string> runWarnings;
    std::set<std::string> serverFailures; // servers that did not start, each once

    ~SImpl()
    {
        if (cancel)
            CloseHandle(cancel);
    }

    bool Cancelled() const { return WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0; }

    double Elapsed() const { return MonotonicSeconds() - startSeconds; }

    // Under the mutex.
    ScanProgress Snapshot() const
    {
        ScanProgress progress;
        progress.done = done;
        progress.total = total;
        std::copy(std::begin(doneOf), std::end(doneOf), progress.doneOf);
        std::copy(std::begin(totalOf), std::end(totalOf), progress.totalOf);
        progress.elapsedSeconds = Elapsed();
        std::vector<const SSlot*> busySlots;
        for (const SSlot& slot : slots) {
            if (slot.busy)
                busySlots.push_back(&slot);
        }
        std::stable_sort(busySlots.begin(), busySlots.end(),
                         [](const SSlot* a, const SSlot* b) { return a->since < b->since; });
        const ULONGLONG now = GetTickCount64();
        for (const SSlot* slot : busySlots) {
            progress.active.push_back(slot->plugin);
            progress.active.back().runningSeconds = double(now - slot->since) / 1000.0;
        }
        if (!progress.active.empty()) {
            const ActivePlugin* shown = &progress.active.front();
            for (const ActivePlugin& plugin : progress.active) {
                if (plugin.stuck) {
                    shown = &plugin;
                    break;
                }
            }
            progress.current = shown->command;
            progress.attempt = shown->attempt;
            progress.step = shown->step;
            progress.lastHostCall = shown->lastHostCall;
            progress.stuck = shown->stuck;
            progress.silentSeconds = shown->silentSeconds;
            progress.windows = shown->windows;
        }
        return progress;
    }

    // The catalogue as it stands, with what changed since the last one: under
    // the mutex, or with no server thread running.
    Catalogue Build(ScanChanges* changes = nullptr, size_t* kept = nullptr) const
    {
        return rescan->Compose(files, fates, changes, kept);
    }

    bool Save(const Catalogue& catalogue, std::string* failure)
    {
        if (options.catalogueFile.empty())
            return false;
        std::string why;
        if (WriteCatalogueFile(options.catalogueFile, catalogue, why))
            return true;
        if (failure)
            *failure = why;
        return false;
    }

    // The catalogue names a plug-in by its long path, whatever form the server was sent.
    CatalogueEntry NewEntry(size_t fileIndex, std::optional<size_t> sub) const
    {
        const RescanFile& file = files[fileIndex];
        CatalogueEntry entry;
        entry.path = file.path;
        entry.format = file.format;
        if (sub)
            entry.subPluginId = file.shells[*sub].id;
        entry.platform = file.platform;
        entry.file = file.facts;
        return entry;
    }

    // A plug-in's final outcome, from any thread.
    // `classes`: a module's class or plug-in entries, which come with its own.
    void Finish(size_t fileIndex, std::optional<size_t> sub, CatalogueEntry entry, bool sent, size_t slot,
                std::vector<CatalogueEntry> classes = {})
    {
        std::lock_guard<std::mutex> hold(mutex);
        RescanFile& file = files[fileIndex];
        CRescan::CarryHostData(file, entry);
        if (sent) {
            ++done;
            ++doneOf[size_t(file.format)];
        }
        if (slot < slots.size())
            slots[slot].busy = false;
        finished.push_back({entry, ScanProgress()});
        if (sub) {
            file.subEntries[*sub] = std::move(entry);
        } else {
            // A shell's list comes with its entry, so that a save in between
            // keeps the last scan's sub-plug-ins that it still lists.
            file.ListShells(entry.record ? entry.record->shells : std::vector<ShellEntry>());
            file.classes = std::move(classes);
            file.classesReused = false;
            file.entry = std::move(entry);
        }
        finished.back().progress = Snapshot();
        unsaved = true;
    }

    void Show(size_t slot, const std::function<void(ActivePlugin&)>& change)
    {
        std::lock_guard<std::mutex> hold(mutex);
        change(slots[slot].plugin);
        progressChanged = true;
    }

    // What a server's watchdog tells, for the slot of its thread.
    struct SWatch : ICommandObserver
    {
        SImpl* impl;
        size_t slot;
        SWatch(SImpl* owner, size_t index) : impl(owner), slot(index) {}
        void OnStep(ScanStep step, const std::string& lastHostCall) override
        {
            impl->Show(slot, [&](ActivePlugin& plugin) {
                plugin.step = step;
                plugin.lastHostCall = lastHostCall;
                plugin.stuck = false;
                plugin.windows.clear();
            });
        }
        void OnStuck(ScanStep step, const std::string& lastHostCall, const std::vector<std::string>& windows,
                     double silentSeconds) override
        {
            impl->Show(slot, [&](ActivePlugin& plugin) {
                plugin.step = step;
                plugin.lastHostCall = lastHostCall;
                plugin.stuck = true;
                plugin.silentSeconds = silentSeconds;
                plugin.windows = windows;
            });
        }
    };

    // A shell listed its sub-plug-ins: they are shared among the servers,
    // and the first share stays with this one, which has the shell loaded.
    std::vector<size_t> ShareOut(int platform, size_t fileIndex, const std::vector<ShellEntry>& shells)
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            total += shells.size();
            totalOf[size_t(PluginFormat::Vst2)] += shells.size();
        }
        return work.ShareOut(platform, fileIndex, shells.size(), jobs);
    }

    // One server thread: takes jobs of its platform's queue until there are no
    // more, with a server it starts when needed and replaces after
    // `recycleAfter` plug-ins or when a plug-in took it down.
    void RunServer(int platform, size_t slot)
    {
        ServerSettings settings;
        settings.program = programs[platform];
        settings.platform = kPlatforms[platform];
        settings.hostWindow = options.hostWindow;
        settings.crashFolder = FullPath(options.crashFolder);
        settings.closeDialogs = options.closeDialogs;
        settings.lowPriority = options.lowPriority;
        SWatch watch(this, slot);
        CServerRotation servers(settings, options.limits, options.recycleAfter, cancel);

        // A server that does not start is no plug-in's fault: the plug-in goes
        // back to the queue for the other threads, and this thread stops.
        std::string noServer;
        const auto serverFor = [&]() -> CServerSession* {
            // A second try in a row, as the rotation allows: a start may fail once by chance.
            for (int tries = 0; tries < 2; ++tries) {
                if (CServerSession* server = servers.Next(noServer))
                    return server;
                if (Cancelled())
                    return nullptr;
            }
            return nullptr;
        };

        // Scans one library or sub-plug-in, with its second attempt.
        std::function<EScanned(size_t, std::optional<size_t>)> scanOne;
        scanOne = [&](size_t fileIndex, std::optional<size_t> sub) -> EScanned {
            const PluginFile& plugin = plugins[fileIndex];
            const std::string suffix = sub ? IdSuffix(files[fileIndex].shells[*sub].id) : "";
            const std::string prefix = CommandPrefix(plugin.format);
            const std::optional<std::string> path = ServerPath(plugin.longPath, plugin.shortPath, prefix + suffix);
            if (!path) {
                CatalogueEntry entry = NewEntry(fileIndex, sub);
                entry.status = ScanStatus::Skipped;
                entry.reason = kPathTooLong;
                Finish(fileIndex, sub, std::move(entry), true, slot);
                return EScanned::Done;
            }
            const std::string command = prefix + *path + suffix;
            std::optional<AttemptInfo> first;
            for (int attempt = 1;; ++attempt) {
                CServerSession* server = serverFor();
                if (!server)
                    return Cancelled() ? EScanned::Cancelled : EScanned::NoServer;
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    SSlot& shown = slots[slot];
                    shown.busy = true;
                    shown.since = GetTickCount64();
                    shown.plugin = ActivePlugin();
                    shown.plugin.platform = kPlatforms[platform];
                    shown.plugin.command = command;
                    shown.plugin.attempt = attempt;
                    progressChanged = true;
                }
                CommandResult result = server->Scan(command, options.limits, cancel, &watch);
                servers.Scanned();
                if (result.cancelled)
                    return EScanned::Cancelled;

                if (TakesServerDown(result.status) && options.retry && attempt == 1) {
                    first = AttemptInfo();
                    first->status = result.status;
                    first->reason = result.reason;
                    first->crash = result.crash;
                    first->seconds = result.seconds;
                    first->log = BoundedLog(std::move(result.log));
                    continue;
                }

                CatalogueEntry entry = NewEntry(fileIndex, sub);
                entry.status = result.status;
                entry.reason = result.reason;
                entry.record = result.record;
                entry.crash = result.crash;
                entry.attempts = attempt;
                entry.firstAttempt = std::move(first);
                entry.seconds = result.seconds;
                entry.log = BoundedLog(std::move(result.log));
                entry.notes = std::move(result.notes);
                std::vector<CatalogueEntry> classes;
                if (result.module) {
                    for (ModuleClass& one : result.module->classes) {
                        CatalogueEntry part = NewEntry(fileIndex, std::nullopt);
                        part.pluginId = one.pluginId;
                        part.status = one.error.empty() ? ScanStatus::Ok : ScanStatus::Failed;
                        part.reason = one.error;
                        part.attempts = attempt;
                        part.plugin = std::move(one);
                        classes.push_back(std::move(part));
                    }
                    result.module->classes.clear();
                    entry.module = std::move(result.module);
                }
                const bool listsShells = !sub && result.record && !result.record->shells.empty();
                Finish(fileIndex, sub, std::move(entry), true, slot, std::move(classes));
                if (listsShells) {
                    const std::vector<size_t> share = ShareOut(platform, fileIndex, result.record->shells);
                    for (size_t i = 0; i < share.size(); ++i) {
                        const EScanned scanned = scanOne(fileIndex, share[i]);
                        if (scanned == EScanned::NoServer)
                            work.Add(platform, {fileIndex, std::vector<size_t>(share.begin() + i, share.end())});
                        if (scanned != EScanned::Done)
                            return scanned;
                    }
                }
                return EScanned::Done;
            }
        };

        // A job taken is given back however its scan ends, or the other
        // threads would wait for the jobs it might still add.
        struct SJobHeld
        {
            SImpl* impl;
            int platform;
            size_t slot;
            ~SJobHeld()
            {
                {
                    std::lock_guard<std::mutex> hold(impl->mutex);
                    impl->slots[slot].busy = false;
                    impl->progressChanged = true;
                }
                impl->work.Done(platform);
            }
        };
        ScanJob job;
        while (work.Take(platform, job)) {
            SJobHeld held{this, platform, slot};
            EScanned scanned = EScanned::Done;
            if (job.subs.empty())
                scanned = scanOne(job.file, std::nullopt);
            size_t i = 0;
            for (; scanned == EScanned::Done && i < job.subs.size(); ++i)
                scanned = scanOne(job.file, job.subs[i]);
            if (scanned == EScanned::NoServer) {
                // Given back before this job is done, so that no other thread
                // takes the queue for finished meanwhile.
                ScanJob rest{job.file, {}};
                if (!job.subs.empty())
                    rest.subs.assign(job.subs.begin() + (i - 1), job.subs.end());
                work.Add(platform, std::move(rest));
                std::lock_guard<std::mutex> hold(mutex);
                serverFailures.insert("the " + std::string(kPlatforms[platform]) + " scan server " +
                                      Utf8FromWide(FullPath(programs[platform])) + " could not start: " +
                                      StartFailure(noServer));
            }
            if (scanned != EScanned::Done)
                break;
        }
    }
};

CScanner::CScanner(ScanOptions options) : m_impl(std::make_unique<SImpl>())
{
    m_impl->options = std::move(options);
    m_impl->cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CScanner::~CScanner() = default;

void CScanner::Cancel()
{
    SetEvent(m_impl->cancel);
    m_impl->work.Cancel();
    std::lock_guard<std::mutex> hold(m_impl->mutex);
    m_impl->eventsWaiting.notify_all();
}

bool CScanner::Prepare(const std::vector<std::wstring>& paths, std::string& failure)
{
    SImpl& impl = *m_impl;
    if (impl.state != SImpl::EState::Fresh) {
        failure = "this scan was prepared already: a CScanner scans once";
        return false;
    }
    if (!impl.cancel) {
        failure = "cannot create the scan's cancel event: the system is out of resources";
        return false;
    }
    const bool prepared = PrepareScan(paths, failure);
    if (!prepared)
        impl.lock.Release();
    return prepared;
}

bool CScanner::PrepareScan(const std::vector<std::wstring>& paths, std::string& failure)
{
    SImpl& impl = *m_impl;
    try {
        impl.files.clear();
        impl.plugins.clear();
        impl.queued.clear();
        impl.rescan.reset();
        impl.old = Catalogue();
        impl.work.Clear();

        if (!impl.options.catalogueFile.empty()) {
            if (!impl.lock.Take(impl.options.catalogueFile, failure))
                return false;
            bool exists = false;
            if (!ReadCatalogueFile(impl.options.catalogueFile, impl.old, exists, failure)) {
                failure += failure.find("newer catalogue format") != std::string::npos
                               ? ": it is left as it is; scan with a newer version, or choose another catalogue file"
                               : ": it is left as it is; move it away or choose another catalogue file";
                return false;
            }
        }
        const std::wstring crashFolder = FullPath(impl.options.crashFolder);
        if (!CreateFolders(crashFolder)) {
            failure = "cannot create the crash folder " + Utf8FromWide(crashFolder) + ": " +
                      SystemMessage(GetLastError());
            return false;
        }

        FoundFiles found;
        if (!FindPluginFiles(paths, found, failure, impl.options.formats))
            return false;
        impl.warnings = found.warnings;

        // A catalogue written before entries were named by their one name may
        // hold 8.3 forms or UNC paths of a mapped drive: read as that name.
        for (CatalogueEntry& entry : impl.old.plugins) {
            if (entry.path.find('~') != std::string::npos || entry.path.compare(0, 2, "\\\\") == 0)
                entry.path = Utf8FromWide(CanonicalPath(WideFromUtf8(entry.path)));
        }
        impl.rescan = std::make_unique<CRescan>(impl.old, Folded);
        const CRescan& rescan = *impl.rescan;
        const RescanSettings settings{impl.options.full, impl.options.retryFailed};

        size_t needed[2] = {0, 0};
        impl.files.reserve(found.files.size());
        impl.plugins.reserve(found.files.size());
        for (const FoundFile& one : found.files) {
            const std::wstring& path = one.path;
            RescanFile file;
            file.path = Utf8FromWide(path);
            file.format = one.format;
            // What the last scan found there tells whether the file need be read whole.
            rescan.Match(file);
            const bool routedThen = !impl.options.full && file.last && file.last->status != ScanStatus::Skipped &&
                                    file.last->format == one.format;
            PluginFile plugin;
            if (one.skip.empty()) {
                plugin = ExaminePluginFile(path, one.format, routedThen ? file.last : nullptr);
            } else {
                plugin.path = path;
                plugin.format = one.format;
                plugin.longPath = file.path;
                plugin.skip = one.skip;
            }
            if (!file.last && !plugin.shortPath.empty())
                rescan.Match(file, plugin.shortPath);
            file.platform = plugin.platform;
            file.facts = plugin.facts;
            file.skipped = !plugin.skip.empty();
            // Blocked: never loaded, whatever the options; not even its server is needed.
            if (CRescan::KeepBlocked(file))
                file.skipped = true;
            if (!file.skipped)
                ++needed[PlatformIndex(plugin.platform)];
            impl.files.push_back(std::move(file));
            impl.plugins.push_back(std::move(plugin));
        }
        for (int platform = 0; platform < 2; ++platform) {
            impl.programs[platform] = ServerProgram(impl.options.serverFolder, kPlatforms[platform]);
            if (needed[platform] &&
                GetFileAttributesW(ExtendedPath(FullPath(impl.programs[platform])).c_str()) == INVALID_FILE_ATTRIBUTES) {
                failure = Utf8FromWide(FullPath(impl.programs[platform])) + " is missing, and " +
                          std::to_string(needed[platform]) + " plug-in" + (needed[platform] == 1 ? "" : "s") +
                          " need it";
                return false;
            }
        }

        // Which of the last scan's entries this scan answers for: those under
        // the paths it names, in the long and the 8.3 form of each.
        std::vector<std::string> roots;
        for (const std::wstring& path : paths) {
            const std::wstring full = CanonicalPath(path);
            roots.push_back(Utf8FromWide(full));
            roots.push_back(Utf8FromWide(ShortPath(full)));
        }
        impl.fates = rescan.Fates(impl.files, roots, IsGone);

        size_t total = 0;
        std::fill(std::begin(impl.totalOf), std::end(impl.totalOf), 0);
        impl.queued.assign(impl.files.size(), false);
        for (size_t i = 0; i < impl.files.size(); ++i) {
            RescanFile& file = impl.files[i];
            if (file.skipped)
                continue;
            const RescanWork planned = rescan.Plan(file, settings);
            ScanJob job;
            job.file = i;
            job.subs = planned.subs;
            if (planned.library || !job.subs.empty()) {
                impl.queued[i] = true;
                total += planned.library ? 1 : job.subs.size();
                impl.totalOf[size_t(file.format)] += planned.library ? 1 : job.subs.size();
                impl.work.Add(PlatformIndex(file.platform), std::move(job));
            }
        }
        impl.done = 0;
        std::fill(std::begin(impl.doneOf), std::end(impl.doneOf), 0);
        impl.total = total;
        impl.jobs = impl.options.jobs;
        if (!impl.jobs) {
            SYSTEM_INFO system = {};
            GetNativeSystemInfo(&system);
            impl.jobs = std::max<unsigned>(1, system.dwNumberOfProcessors);
        }
        impl.state = SImpl::EState::Prepared;
        return true;
    } catch (const std::exception& error) {
        failure = std::string("cannot prepare the scan: ") + error.what();
        return false;
    }
}

ScanReport CScanner::Run(IScanObserver* observer)
{
    SImpl& impl = *m_impl;
    ScanReport report;
    if (impl.state != SImpl::EState::Prepared || impl.Cancelled()) {
        report.refused = impl.state == SImpl::EState::Fresh ? "the scan was not prepared (Prepare failed or was not called)"
                         : impl.state == SImpl::EState::Ran ? "the scan ran already: a CScanner scans once"
                                                            : "the scan was cancelled before it began";
        report.refused += "; nothing was scanned or written";
        return report;
    }
    impl.state = SImpl::EState::Ran;
    impl.startSeconds = MonotonicSeconds();
    double lastSave = MonotonicSeconds();
    std::vector<std::thread> threads;
    try {
        // Skipped files are finished before any server starts; an unchanged
        // skipped file counts as unchanged.
        for (size_t i = 0; i < impl.files.size(); ++i) {
            const PluginFile& plugin = impl.plugins[i];
            if (plugin.skip.empty() || impl.files[i].entry) // an entry already: blocked
                continue;
            CatalogueEntry entry = impl.NewEntry(i, std::nullopt);
            entry.status = ScanStatus::Skipped;
            entry.reason = plugin.skip;
            impl.files[i].reused =
                impl.rescan->SameSkip(impl.files[i], entry.reason, {impl.options.full, impl.options.retryFailed});
            impl.Finish(i, std::nullopt, std::move(entry), false, SIZE_MAX);
        }

        {
            std::lock_guard<std::mutex> hold(impl.mutex);
            impl.slots.assign(2 * size_t(impl.jobs), SImpl::SSlot());
            for (int platform = 0; platform < 2; ++platform) {
                if (impl.work.Empty(platform))
                    continue;
                for (unsigned j = 0; j < impl.jobs; ++j) {
                    const size_t slot = size_t(platform) * impl.jobs + j;
                    ++impl.runningThreads;
                    threads.emplace_back([&impl, platform, slot] {
                        try {
                            impl.RunServer(platform, slot);
                        } catch (const std::exception& error) {
                            std::lock_guard<std::mutex> hold(impl.mutex);
                            impl.runWarnings.push_back(std::string("a scan server's thread stopped (its plug-in "
                                                                   "keeps its last entry): ") +
                                                       error.what());
                        }
                        std::lock_guard<std::mutex> hold(impl.mutex);
                        --impl.runningThreads;
                        impl.eventsWaiting.notify_one();
                    });
                }
            }
        }

        // Run's thread tells the observer and saves the catalogue while the
        // server threads scan.
        for (;;) {
            std::deque<SFinished> told;
            std::optional<ScanProgress> progress;
            std::optional<Catalogue> toSave;
            bool over = false;
            {
                std::unique_lock<std::mutex> hold(impl.mutex);
                // Told in batches a few times a second rather than at every
                // line: a wake of this thread per line of every server costs
                // the servers' time (under Wine each is a round trip to its
                // server process).
                impl.eventsWaiting.wait_for(hold, std::chrono::milliseconds(kTellEveryMs),
                                            [&] { return !impl.runningThreads; });
                told.swap(impl.finished);
                if (impl.progressChanged) {
                    impl.progressChanged = false;
                    progress = impl.Snapshot();
                }
                over = !impl.runningThreads && impl.finished.empty();
                if (!over && impl.unsaved && MonotonicSeconds() - lastSave >= kSaveEverySeconds) {
                    impl.unsaved = false;
                    toSave = impl.Build();
                }
            }
            for (SFinished& one : told) {
                if (observer)
                    observer->OnFinished(one.entry, one.progress);
            }
            if (progress && observer && !over)
                observer->OnProgress(*progress);
            if (toSave) {
                impl.Save(*toSave, nullptr);
                lastSave = MonotonicSeconds();
            }
            if (over)
                break;
        }
    } catch (const std::exception& error) {
        report.warnings.push_back(std::string("the scan stopped: ") + error.what());
        Cancel();
    }
    for (std::thread& thread : threads)
        thread.join();
    report.cancelled = impl.Cancelled();
    report.warnings.insert(report.warnings.begin(), impl.warnings.begin(), impl.warnings.end());
    report.warnings.insert(report.warnings.end(), impl.serverFailures.begin(), impl.serverFailures.end());
    report.warnings.insert(report.warnings.end(), impl.runWarnings.begin(), impl.runWarnings.end());
    const Catalogue whole = impl.Build(&report.changes, &report.kept);
    report.catalogue = CRescan::Found(impl.files);
    if (!report.cancelled) {
        // Work that no server finished: left in a queue when no server would
        // start, or lost with a server thread that stopped.
        size_t missing = 0;
        for (size_t i = 0; i < impl.files.size(); ++i) {
            const RescanFile& file = impl.files[i];
            if (!impl.queued[i])
                continue;
            if (!file.entry)
                ++missing;
            for (size_t sub = 0; file.entry && sub < file.subEntries.size(); ++sub)
                missing += !file.subEntries[sub];
        }
        if (missing)
            report.warnings.push_back(std::to_string(missing) + " plug-in" + (missing == 1 ? " was" : "s were") +
                                      " not scanned: " +
                                      (impl.serverFailures.empty() ? "a scan server's thread stopped"
                                                                   : "no scan server could take them") +
                                      "; " + (missing == 1 ? "it keeps its" : "they keep their") +
                                      " last entry, if any");
        // Only a server that would not start makes the scan one that could not run.
        if (!impl.serverFailures.empty())
            report.notScanned = missing;
    }
    std::string failure;
    // A rescan that changed nothing leaves the file as it is.
    const auto sameEntries = [&] {
        if (whole.plugins.size() != impl.old.plugins.size())
            return false;
        for (size_t i = 0; i < impl.old.plugins.size(); ++i) {
            const CatalogueEntry& now = whole.plugins[i];
            const CatalogueEntry& was = impl.old.plugins[i];
            if (now.path != was.path || now.format != was.format || now.subPluginId != was.subPluginId ||
                now.pluginId != was.pluginId)
                return false;
        }
        return true;
    };
    const ScanChanges& changes = report.changes;
    // An older format's file is written back in this one.
    if (!impl.options.catalogueFile.empty() && !impl.old.plugins.empty() && !changes.added && !changes.updated &&
        !changes.removed && impl.old.version == kCatalogueVersion && sameEntries())
        report.catalogueWritten = true;
    else
        report.catalogueWritten = impl.Save(whole, &failure);
    if (!failure.empty())
        report.warnings.push_back(failure);
    report.seconds = impl.Elapsed();
    return report;
}

} // namespace talvarine::client
