#include "client/Scanner_win.h"

#include "client/CatalogueFile_win.h"
#include "client/Clock_win.h"
#include "client/FolderWalk_win.h"
#include "client/JobQueue.h"
#include "client/PluginFile_win.h"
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

bool SameFacts(const FileFacts& a, const FileFacts& b)
{
    return a.size == b.size && a.modified == b.modified && a.peTimestamp == b.peTimestamp;
}

// Paths compared as Windows does, without regard to case.
std::wstring Folded(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    if (!wide.empty())
        CharLowerBuffW(&wide[0], DWORD(wide.size()));
    return wide;
}

struct SEntryKey
{
    std::wstring path;
    std::optional<uint32_t> sub;
    bool operator==(const SEntryKey& other) const { return path == other.path && sub == other.sub; }
    bool operator<(const SEntryKey& other) const
    {
        return path != other.path ? path < other.path : sub < other.sub;
    }
};

SEntryKey KeyOf(const CatalogueEntry& entry)
{
    return {Folded(entry.path), entry.subPluginId};
}

// One library found, and what its scans gave.
struct SFile
{
    PluginFile plugin;
    std::optional<CatalogueEntry> entry;                   // the library's own outcome
    std::vector<ShellEntry> shells;                        // a shell's sub-plug-ins, in its order
    std::vector<std::optional<CatalogueEntry>> subEntries; // one slot per shell entry
    // From the last scan's catalogue, when the file was in it.
    const CatalogueEntry* old = nullptr;
    std::map<uint32_t, const CatalogueEntry*> oldSubs;
    bool reused = false;         // `entry` taken from the last scan
    std::vector<bool> subsReused; // per shell entry

    // The shell's list, each sub-plug-in without an outcome yet.
    void ListShells(std::vector<ShellEntry> listed)
    {
        shells = std::move(listed);
        subEntries.assign(shells.size(), std::nullopt);
        subsReused.assign(shells.size(), false);
    }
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
    std::vector<SFile> files;
    Catalogue old; // the last scan's catalogue
    std::wstring programs[2];
    std::vector<std::string> warnings;
    HANDLE cancel = nullptr; // manual-reset
    double startSeconds = 0;

    CJobQueue work;

    // Shared by the server threads and Run's thread.
    std::mutex mutex;
    std::condition_variable eventsWaiting; // something for Run's thread to tell or save
    size_t runningThreads = 0;
    size_t done = 0, total = 0;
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

    Catalogue Build() const // under the mutex, or with no server thread running
    {
        Catalogue catalogue;
        for (const SFile& file : files) {
            if (file.entry)
                catalogue.plugins.push_back(*file.entry);
            for (const std::optional<CatalogueEntry>& sub : file.subEntries) {
                if (sub)
                    catalogue.plugins.push_back(*sub);
            }
        }
        return catalogue;
    }

    ScanChanges Changes() const // with no server thread running
    {
        std::set<SEntryKey> before, now;
        for (const CatalogueEntry& entry : old.plugins)
            before.insert(KeyOf(entry));
        ScanChanges changes;
        auto count = [&](const CatalogueEntry& entry, bool reused) {
            const SEntryKey key = KeyOf(entry);
            now.insert(key);
            if (reused)
                ++changes.unchanged;
            else if (before.count(key))
                ++changes.updated;
            else
                ++changes.added;
        };
        for (const SFile& file : files) {
            if (file.entry)
                count(*file.entry, file.reused);
            for (size_t i = 0; i < file.subEntries.size(); ++i) {
                if (file.subEntries[i])
                    count(*file.subEntries[i], file.subsReused[i]);
            }
        }
        for (const SEntryKey& key : before)
            changes.removed += !now.count(key);
        return changes;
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

    CatalogueEntry NewEntry(const SFile& file, const std::string& path, std::optional<size_t> sub) const
    {
        CatalogueEntry entry;
        entry.path = path;
        if (sub)
            entry.subPluginId = file.shells[*sub].id;
        entry.platform = file.plugin.platform;
        entry.file = file.plugin.facts;
        return entry;
    }

    // A plug-in's final outcome, from any thread.
    void Finish(size_t fileIndex, std::optional<size_t> sub, CatalogueEntry entry, bool sent, size_t slot)
    {
        std::lock_guard<std::mutex> hold(mutex);
        SFile& file = files[fileIndex];
        if (sent)
            ++done;
        if (slot < slots.size())
            slots[slot].busy = false;
        finished.push_back({entry, ScanProgress()});
        if (sub)
            file.subEntries[*sub] = std::move(entry);
        else
            file.entry = std::move(entry);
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
            files[fileIndex].ListShells(shells);
            total += shells.size();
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

        // Scans one library or sub-plug-in, with its second attempt. False when cancelled.
        std::function<bool(size_t, std::optional<size_t>)> scanOne;
        scanOne = [&](size_t fileIndex, std::optional<size_t> sub) -> bool {
            SFile& file = files[fileIndex];
            const std::string suffix = sub ? IdSuffix(file.shells[*sub].id) : "";
            const std::optional<std::string> path = ServerPath(file.plugin.longPath, file.plugin.shortPath, suffix);
            if (!path) {
                CatalogueEntry entry = NewEntry(file, file.plugin.longPath, sub);
                entry.status = ScanStatus::Skipped;
                entry.reason = kPathTooLong;
                Finish(fileIndex, sub, std::move(entry), true, slot);
                return true;
            }
            const std::string command = *path + suffix;
            std::optional<AttemptInfo> first;
            for (int attempt = 1;; ++attempt) {
                std::string failure;
                CServerSession* server = servers.Next(failure);
                if (!server) {
                    if (Cancelled())
                        return false;
                    // The rest of this thread's work fails at once.
                    CatalogueEntry entry = NewEntry(file, *path, sub);
                    entry.status = ScanStatus::Failed;
                    entry.reason = failure;
                    entry.attempts = attempt - 1;
                    entry.firstAttempt = first;
                    Finish(fileIndex, sub, std::move(entry), true, slot);
                    return true;
                }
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
                    return false;

                if (TakesServerDown(result.status) && options.retry && attempt == 1) {
                    first = AttemptInfo();
                    first->status = result.status;
                    first->reason = result.reason;
                    first->crash = result.crash;
                    first->seconds = result.seconds;
                    first->log = std::move(result.log);
                    continue;
                }

                CatalogueEntry entry = NewEntry(file, *path, sub);
                entry.status = result.status;
                entry.reason = result.reason;
                entry.record = result.record;
                entry.crash = result.crash;
                entry.attempts = attempt;
                entry.firstAttempt = std::move(first);
                entry.seconds = result.seconds;
                entry.log = std::move(result.log);
                entry.notes = std::move(result.notes);
                const bool listsShells = !sub && result.record && !result.record->shells.empty();
                Finish(fileIndex, sub, std::move(entry), true, slot);
                if (listsShells) {
                    for (size_t i : ShareOut(platform, fileIndex, result.record->shells)) {
                        if (!scanOne(fileIndex, i))
                            return false;
                    }
                }
                return true;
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
            bool going = true;
            if (job.subs.empty())
                going = scanOne(job.file, std::nullopt);
            for (size_t i = 0; going && i < job.subs.size(); ++i)
                going = scanOne(job.file, job.subs[i]);
            if (!going)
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
    try {
        impl.files.clear();
        impl.old = Catalogue();
        impl.work.Clear();

        if (!impl.options.catalogueFile.empty()) {
            bool exists = false;
            if (!ReadCatalogueFile(impl.options.catalogueFile, impl.old, exists, failure)) {
                failure += ": it is not replaced; move it away or choose another catalogue file";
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
        if (!FindPluginFiles(paths, found, failure))
            return false;
        impl.warnings = found.warnings;

        // The last scan's entries by path, the first of each where a person
        // left two.
        std::map<std::wstring, const CatalogueEntry*> oldLibraries;
        std::map<std::wstring, std::map<uint32_t, const CatalogueEntry*>> oldSubs;
        for (const CatalogueEntry& entry : impl.old.plugins) {
            if (entry.subPluginId)
                oldSubs[Folded(entry.path)].emplace(*entry.subPluginId, &entry);
            else
                oldLibraries.emplace(Folded(entry.path), &entry);
        }

        size_t needed[2] = {0, 0};
        impl.files.reserve(found.files.size());
        for (const std::wstring& path : found.files) {
            SFile file;
            const auto match = [&](const std::string& name) {
                const std::wstring key = Folded(name);
                const auto library = oldLibraries.find(key);
                if (library == oldLibraries.end())
                    return;
                file.old = library->second;
                const auto subs = oldSubs.find(key);
                if (subs != oldSubs.end())
                    file.oldSubs = subs->second;
            };
            // By its full path first: what the last scan found there tells
            // whether the file need be read whole. A file the last scan sent
            // by its 8.3 path is matched once that path is known.
            match(Utf8FromWide(path));
            const bool routedThen = !impl.options.full && file.old && file.old->status != ScanStatus::Skipped;
            file.plugin = ExaminePluginFile(path, routedThen ? file.old : nullptr);
            if (!file.old && !file.plugin.shortPath.empty())
                match(file.plugin.shortPath);
            if (file.plugin.skip.empty())
                ++needed[PlatformIndex(file.plugin.platform)];
            impl.files.push_back(std::move(file));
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

        // What the last scan found for an unchanged file stands; a plug-in
        // that did not end ok is tried again only when asked to.
        const bool retryFailed = impl.options.retryFailed;
        auto keeps = [&](const CatalogueEntry* entry) {
            return entry && (entry->status == ScanStatus::Ok || !retryFailed);
        };
        size_t total = 0;
        for (size_t i = 0; i < impl.files.size(); ++i) {
            SFile& file = impl.files[i];
            if (!file.plugin.skip.empty())
                continue;
            const bool unchanged = !impl.options.full && file.old && file.old->status != ScanStatus::Skipped &&
                                   file.old->platform == file.plugin.platform &&
                                   SameFacts(file.old->file, file.plugin.facts);
            ScanJob job;
            job.file = i;
            if (!unchanged || !keeps(file.old)) {
                impl.work.Add(PlatformIndex(file.plugin.platform), job);
                ++total;
                continue;
            }
            file.entry = *file.old;
            file.reused = true;
            // A shell's sub-plug-ins follow their shell: those missing (an
            // interrupted scan) are scanned, the others kept.
            if (file.old->status == ScanStatus::Ok && file.old->record) {
                file.ListShells(file.old->record->shells);
                for (size_t sub = 0; sub < file.shells.size(); ++sub) {
                    const auto kept = file.oldSubs.find(file.shells[sub].id);
                    if (kept != file.oldSubs.end() && keeps(kept->second)) {
                        file.subEntries[sub] = *kept->second;
                        file.subsReused[sub] = true;
                    } else {
                        job.subs.push_back(sub);
                    }
                }
            }
            if (!job.subs.empty()) {
                total += job.subs.size();
                impl.work.Add(PlatformIndex(file.plugin.platform), std::move(job));
            }
        }
        impl.done = 0;
        impl.total = total;
        impl.jobs = impl.options.jobs;
        if (!impl.jobs) {
            SYSTEM_INFO system = {};
            GetNativeSystemInfo(&system);
            impl.jobs = std::max<unsigned>(1, system.dwNumberOfProcessors);
        }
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
    impl.startSeconds = MonotonicSeconds();
    double lastSave = MonotonicSeconds();
    std::vector<std::thread> threads;
    try {
        // Skipped files are finished before any server starts; an unchanged
        // skipped file counts as unchanged.
        for (size_t i = 0; i < impl.files.size(); ++i) {
            SFile& file = impl.files[i];
            if (file.plugin.skip.empty())
                continue;
            CatalogueEntry entry;
            entry.path = file.plugin.longPath;
            entry.platform = file.plugin.platform;
            entry.file = file.plugin.facts;
            entry.status = ScanStatus::Skipped;
            entry.reason = file.plugin.skip;
            file.reused = !impl.options.full && file.old && file.old->status == ScanStatus::Skipped &&
                          file.old->reason == entry.reason && SameFacts(file.old->file, entry.file);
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
                            impl.runWarnings.push_back(std::string("a scan server's thread stopped: ") +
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
    report.warnings.insert(report.warnings.end(), impl.runWarnings.begin(), impl.runWarnings.end());
    report.catalogue = impl.Build();
    report.changes = impl.Changes();
    std::string failure;
    // A rescan that changed nothing leaves the file as it is.
    const auto sameEntries = [&] {
        if (report.catalogue.plugins.size() != impl.old.plugins.size())
            return false;
        for (size_t i = 0; i < impl.old.plugins.size(); ++i) {
            if (!(KeyOf(report.catalogue.plugins[i]) == KeyOf(impl.old.plugins[i])))
                return false;
        }
        return true;
    };
    const ScanChanges& changes = report.changes;
    if (!report.cancelled && !impl.options.catalogueFile.empty() && !impl.old.plugins.empty() && !changes.added &&
        !changes.updated && !changes.removed && sameEntries())
        report.catalogueWritten = true;
    else
        report.catalogueWritten = impl.Save(report.catalogue, &failure);
    if (!failure.empty())
        report.warnings.push_back(failure);
    report.seconds = impl.Elapsed();
    return report;
}

} // namespace talvarine::client
