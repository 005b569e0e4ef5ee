#include "client/Scanner_win.h"

#include "client/CatalogueFile_win.h"
#include "client/FolderWalk_win.h"
#include "client/PluginFile_win.h"
#include "client/WinText_win.h"

#include <cstdio>
#include <deque>
#include <exception>

namespace talvarine::client {

namespace {

const char* const kPlatforms[] = {"x64", "x86"};
constexpr ULONGLONG kSaveEveryMs = 5000; // an interrupted or killed host keeps what was done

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

// One library found, and what its scans gave.
struct SFile
{
    PluginFile plugin;
    std::optional<CatalogueEntry> entry;                 // the library's own outcome
    std::vector<ShellEntry> shells;                      // a shell's sub-plug-ins, in its order
    std::vector<std::optional<CatalogueEntry>> subEntries; // one slot per shell entry
};

// One command to send: a library, or one sub-plug-in of a shell.
struct SJob
{
    size_t file = 0;
    std::optional<size_t> shell; // index into SFile::shells
    int attempt = 1;
    std::optional<AttemptInfo> first; // when this is the second attempt
};

} // namespace

std::wstring ServerProgram(const std::wstring& folder, const std::string& platform)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + L"TalvarineScanServer." + WideFromUtf8(platform) + L".exe";
}

struct CScanner::SImpl : ICommandObserver
{
    ScanOptions options;
    std::vector<SFile> files;
    std::deque<SJob> queues[2]; // x64, x86
    std::wstring programs[2];
    std::vector<std::string> warnings;
    HANDLE cancel = nullptr; // manual-reset

    IScanObserver* observer = nullptr;
    ScanProgress progress;
    ULONGLONG startTick = 0;
    ULONGLONG lastSave = 0;

    ~SImpl() override
    {
        if (cancel)
            CloseHandle(cancel);
    }

    bool Cancelled() const { return WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0; }

    void Tell()
    {
        progress.elapsedSeconds = double(GetTickCount64() - startTick) / 1000.0;
        if (observer)
            observer->OnProgress(progress);
    }

    void OnStep(ScanStep step, const std::string& lastHostCall) override
    {
        progress.step = step;
        progress.lastHostCall = lastHostCall;
        progress.stuck = false;
        progress.windows.clear();
        Tell();
    }

    void OnStuck(ScanStep step, const std::string& lastHostCall, const std::vector<std::string>& windows,
                 double silentSeconds) override
    {
        progress.step = step;
        progress.lastHostCall = lastHostCall;
        progress.stuck = true;
        progress.silentSeconds = silentSeconds;
        progress.windows = windows;
        Tell();
    }

    Catalogue Build() const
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

    bool Save(ScanReport* report)
    {
        lastSave = GetTickCount64();
        if (options.catalogueFile.empty())
            return false;
        std::string failure;
        if (WriteCatalogueFile(options.catalogueFile, Build(), failure))
            return true;
        if (report)
            report->warnings.push_back(failure);
        return false;
    }

    CatalogueEntry NewEntry(const SFile& file, const std::string& path, const SJob& job) const
    {
        CatalogueEntry entry;
        entry.path = path;
        if (job.shell)
            entry.subPluginId = file.shells[*job.shell].id;
        entry.platform = file.plugin.platform;
        entry.file = file.plugin.facts;
        return entry;
    }

    void Finish(SFile& file, const SJob& job, CatalogueEntry entry, bool sent)
    {
        if (sent)
            ++progress.done;
        progress.current.clear();
        progress.stuck = false;
        progress.windows.clear();
        progress.elapsedSeconds = double(GetTickCount64() - startTick) / 1000.0;
        if (job.shell)
            file.subEntries[*job.shell] = std::move(entry);
        else
            file.entry = std::move(entry);
        if (observer)
            observer->OnFinished(job.shell ? *file.subEntries[*job.shell] : *file.entry, progress);
        if (GetTickCount64() - lastSave >= kSaveEveryMs)
            Save(nullptr);
    }

    // One server session takes the jobs of one platform's queue. A job that
    // follows from another (a shell's sub-plug-ins, a second attempt) goes to
    // the front, so a shell's sub-plug-ins run in the server that has the
    // shell's library cached.
    void RunQueue(int platform)
    {
        std::deque<SJob>& queue = queues[platform];
        ServerSettings settings;
        settings.program = programs[platform];
        settings.platform = kPlatforms[platform];
        settings.hostWindow = options.hostWindow;
        settings.crashFolder = FullPath(options.crashFolder);
        std::unique_ptr<CServerSession> session;
        int startFailures = 0;
        std::string startFailure;

        while (!queue.empty() && !Cancelled()) {
            SJob job = std::move(queue.front());
            queue.pop_front();
            SFile& file = files[job.file];

            std::optional<std::string> path = ServerPath(file.plugin.longPath, file.plugin.shortPath,
                                                         job.shell ? IdSuffix(file.shells[*job.shell].id) : "");
            if (!path) {
                CatalogueEntry entry = NewEntry(file, file.plugin.longPath, job);
                entry.status = ScanStatus::Skipped;
                entry.reason = kPathTooLong;
                Finish(file, job, std::move(entry), true);
                continue;
            }
            const std::string command = *path + (job.shell ? IdSuffix(file.shells[*job.shell].id) : "");

            if (!session || !session->Ready()) {
                session.reset();
                // A server that does not start twice in a row will not start:
                // the rest of its queue fails with the same reason at once.
                if (startFailures < 2) {
                    session = std::make_unique<CServerSession>(settings);
                    std::string failure;
                    if (session->Start(options.limits, cancel, failure)) {
                        startFailures = 0;
                    } else {
                        session.reset();
                        if (Cancelled())
                            break;
                        ++startFailures;
                        startFailure = "the scan server could not start: " + failure;
                    }
                }
                if (!session) {
                    CatalogueEntry entry = NewEntry(file, *path, job);
                    entry.status = ScanStatus::Failed;
                    entry.reason = startFailure;
                    Finish(file, job, std::move(entry), true);
                    continue;
                }
            }

            progress.current = command;
            progress.attempt = job.attempt;
            progress.step = ScanStep::Starting;
            progress.lastHostCall.clear();
            progress.stuck = false;
            progress.windows.clear();
            Tell();
            CommandResult result = session->Scan(command, options.limits, cancel, this);
            if (result.cancelled)
                break;
            if (!session->Ready())
                session.reset(); // the next job gets a fresh server

            if (TakesServerDown(result.status) && options.retry && job.attempt == 1) {
                AttemptInfo first;
                first.status = result.status;
                first.reason = result.reason;
                first.crash = result.crash;
                first.seconds = result.seconds;
                first.log = std::move(result.log);
                job.attempt = 2;
                job.first = std::move(first);
                queue.push_front(std::move(job));
                continue;
            }

            CatalogueEntry entry = NewEntry(file, *path, job);
            entry.status = result.status;
            entry.reason = result.reason;
            entry.record = result.record;
            entry.crash = result.crash;
            entry.attempts = job.attempt;
            entry.firstAttempt = job.first;
            entry.seconds = result.seconds;
            entry.log = std::move(result.log);
            const bool listsShells = !job.shell && result.record && !result.record->shells.empty();
            Finish(file, job, std::move(entry), true);

            if (listsShells) {
                file.shells = result.record->shells;
                file.subEntries.assign(file.shells.size(), std::nullopt);
                progress.total += file.shells.size();
                for (size_t i = file.shells.size(); i-- > 0;) {
                    SJob sub;
                    sub.file = job.file;
                    sub.shell = i;
                    queue.push_front(sub);
                }
            }
        }
        if (session)
            session->Stop();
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
}

bool CScanner::Prepare(const std::vector<std::wstring>& paths, std::string& failure)
{
    SImpl& impl = *m_impl;
    try {
        impl.files.clear();
        for (std::deque<SJob>& queue : impl.queues)
            queue.clear();

        if (!impl.options.catalogueFile.empty()) {
            Catalogue old;
            bool exists = false;
            if (!ReadCatalogueFile(impl.options.catalogueFile, old, exists, failure)) {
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

        size_t needed[2] = {0, 0};
        impl.files.reserve(found.files.size());
        for (const std::wstring& path : found.files) {
            SFile file;
            file.plugin = ExaminePluginFile(path);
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
        for (size_t i = 0; i < impl.files.size(); ++i) {
            const PluginFile& plugin = impl.files[i].plugin;
            if (plugin.skip.empty()) {
                SJob job;
                job.file = i;
                impl.queues[PlatformIndex(plugin.platform)].push_back(job);
            }
        }
        impl.progress = ScanProgress();
        impl.progress.total = needed[0] + needed[1];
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
    impl.observer = observer;
    impl.startTick = GetTickCount64();
    impl.lastSave = impl.startTick;
    try {
        // Skipped files are finished before any server starts.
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
            SJob job;
            job.file = i;
            impl.Finish(file, job, std::move(entry), false);
        }
        for (int platform = 0; platform < 2 && !impl.Cancelled(); ++platform)
            impl.RunQueue(platform);
    } catch (const std::exception& error) {
        report.warnings.push_back(std::string("the scan stopped: ") + error.what());
    }
    report.cancelled = impl.Cancelled();
    report.warnings.insert(report.warnings.begin(), impl.warnings.begin(), impl.warnings.end());
    report.catalogue = impl.Build();
    report.catalogueWritten = impl.Save(&report);
    report.seconds = double(GetTickCount64() - impl.startTick) / 1000.0;
    impl.observer = nullptr;
    return report;
}

} // namespace talvarine::client
