// scan-plugins at scale, end to end with the real servers: several servers of
// each bitness at once, servers replaced after a few plug-ins, rescans that
// take unchanged files from the catalogue, dialogs dismissed, and scans that
// were interrupted and go on where they stopped. Nothing here measures time:
// every test waits for what the programs do.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/Scanner_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

const CatalogueEntry* Find(const Catalogue& catalogue, const std::string& path,
                           std::optional<uint32_t> sub = std::nullopt)
{
    for (const CatalogueEntry& entry : catalogue.plugins) {
        if (entry.path == path && entry.subPluginId == sub)
            return &entry;
    }
    return nullptr;
}

// The catalogue as it reads whichever server took which plug-in and however
// long each took: times and dump files out, and the log (a server that had a
// shell cached, or is fresh, says so) reduced to its first line, the command.
std::string WithoutTiming(Catalogue catalogue)
{
    auto strip = [](std::vector<std::string>& log) {
        if (!log.empty())
            log.resize(1);
    };
    for (CatalogueEntry& entry : catalogue.plugins) {
        entry.seconds = 0;
        strip(entry.log);
        if (entry.crash)
            entry.crash->dump.clear();
        if (entry.firstAttempt) {
            entry.firstAttempt->seconds = 0;
            strip(entry.firstAttempt->log);
            if (entry.firstAttempt->crash)
                entry.firstAttempt->crash->dump.clear();
        }
    }
    return WriteCatalogueJson(catalogue);
}

// scan-plugins' arguments for the work folder; limits that leave a busy machine
// room unless `options` sets them.
std::string Arguments(const CWorkFolder& work, const std::wstring& options)
{
    const std::wstring limits = options.find(L"--silence") == std::wstring::npos ? L" --silence 60 --timeout 300 " : L" ";
    return Utf8(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " + Quoted(work / L"servers") +
                L" --crash-dir " + Quoted(work / L"dumps") + limits + options + L" " + Quoted(work / L"plugins"));
}

SRun Scan(const CWorkFolder& work, const std::wstring& options)
{
    return RunScanPlugins(WideFromUtf8(Arguments(work, options)));
}

nlohmann::json SummaryOf(const SRun& run)
{
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << run.out << run.err;
    return summary;
}

// Gives the library another PE timestamp and puts its modification time back:
// the same size and time, another build.
bool RestampKeepingTimes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME written = {};
    uint8_t page[4096] = {};
    DWORD got = 0, put = 0;
    bool done = GetFileTime(file, nullptr, nullptr, &written) && ReadFile(file, page, sizeof page, &got, nullptr);
    uint32_t peAt = 0;
    if (done && got >= 0x40)
        std::memcpy(&peAt, page + 0x3C, 4);
    const uint32_t stampAt = peAt + 8; // after "PE\0\0", Machine and NumberOfSections
    done = done && peAt && stampAt + 4 <= got;
    if (done) {
        uint32_t stamp = 0;
        std::memcpy(&stamp, page + stampAt, 4);
        ++stamp;
        done = SetFilePointer(file, LONG(stampAt), nullptr, FILE_BEGIN) == stampAt &&
               WriteFile(file, &stamp, 4, &put, nullptr) && put == 4 && SetFileTime(file, nullptr, nullptr, &written);
    }
    CloseHandle(file);
    return done;
}

TEST(Scale, ServersFinishingOutOfOrderGiveTheCatalogueOfOneServer)
{
    CWorkFolder work(L"order");
    ASSERT_TRUE(MakeServerFolder(work / L"servers"));
    MakeFolder(work / L"plugins");
    // Plug-ins that take very different times (a retry in a fresh server, a
    // shell shared among servers), so that parallel servers finish out of order.
    const std::pair<const wchar_t*, const wchar_t*> files[] = {
        {L"synth.dll", L"a1.dll"},       {L"abort.dll", L"a2.dll"},  {L"effect.dll", L"a3.dll"},
        {L"shell-some.dll", L"a4.dll"},  {L"synth.dll", L"a5.dll"},  {L"entry-null.dll", L"a6.dll"},
        {L"effect.dll", L"a7.dll"},      {L"shell.dll", L"a8.dll"},  {L"exit-3.dll", L"a9.dll"},
        {L"synth.dll", L"b1.dll"},       {L"effect.dll", L"b2.dll"}, {L"synth.dll", L"b3.dll"},
    };
    for (const std::string& platform : Platforms()) {
        MakeFolder(work / (L"plugins\\" + WideFromUtf8(platform)));
        for (const auto& [fixture, name] : files)
            ASSERT_TRUE(CopyInto(FixtureOf(platform, fixture), work / (L"plugins\\" + WideFromUtf8(platform) + L"\\" + name)));
    }

    const SRun one = Scan(work, L"--jobs 1 --recycle 0 --full");
    EXPECT_EQ(one.exitCode, 1u) << one.err;
    const Catalogue byOne = ReadCatalogue(work / L"plugins.json");
    const SRun three = Scan(work, L"--jobs 3 --recycle 2 --full");
    EXPECT_EQ(three.exitCode, 1u) << three.err;
    const Catalogue byThree = ReadCatalogue(work / L"plugins.json");

    // 12 libraries, 40 + 2 sub-plug-ins per platform.
    EXPECT_EQ(byOne.plugins.size(), 54 * Platforms().size()) << one.err;
    EXPECT_EQ(WithoutTiming(byOne), WithoutTiming(byThree));
    for (const CatalogueEntry& entry : byThree.plugins) {
        ASSERT_FALSE(entry.log.empty()) << entry.path;
        if (entry.record) {
            EXPECT_EQ(entry.log.back(), ">:}") << entry.path; // the whole answer, whichever server gave it
        }
    }
}

TEST(Scale, RecycledServerLoadsTheShellAgain)
{
    // The shell's record, then Alpha and Beta: with a fresh server after every
    // plug-in nothing is reused; after two, Alpha still finds the shell loaded
    // and Beta, in a fresh server, loads it itself.
    const std::pair<const wchar_t*, std::vector<bool>> rows[] = {
        {L"--recycle 1", {false, false}},
        {L"--recycle 2", {true, false}},
        {L"--recycle 0", {true, true}},
    };
    for (const auto& [option, reused] : rows) {
        SCOPED_TRACE(Utf8(option));
        CWorkFolder work(L"recycle");
        ASSERT_TRUE(MakeServerFolder(work / L"servers"));
        MakeFolder(work / L"plugins");
        ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"shell.dll"), work / L"plugins\\a-shell.dll"));
        for (const wchar_t* name : {L"b1.dll", L"b2.dll", L"b3.dll"})
            ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / (L"plugins\\" + std::wstring(name))));
        const SRun run = Scan(work, std::wstring(option) + L" --jobs 1");
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        const Catalogue catalogue = ReadCatalogue(work / L"plugins.json");
        ASSERT_EQ(catalogue.plugins.size(), 6u) << run.err;
        for (const CatalogueEntry& entry : catalogue.plugins)
            EXPECT_EQ(entry.status, ScanStatus::Ok) << entry.path << ": " << entry.reason;
        const std::string shell = Utf8(work / L"plugins\\a-shell.dll");
        const uint32_t ids[] = {0x11, 0x22};
        for (size_t i = 0; i < 2; ++i) {
            const CatalogueEntry* sub = Find(catalogue, shell, ids[i]);
            ASSERT_NE(sub, nullptr);
            ASSERT_GE(sub->log.size(), 2u);
            EXPECT_EQ(sub->log[1] == "info:Re-using previous library instance...", reused[i]) << sub->log[1];
        }
    }
}

TEST(Scale, CrashAmongParallelServersTakesDownOnlyItsOwn)
{
    CWorkFolder work(L"parallel-crash");
    ASSERT_TRUE(MakeServerFolder(work / L"servers"));
    MakeFolder(work / L"plugins");
    // The crashes come first, so the others run beside them.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"thread-crash.dll"), work / L"plugins\\a-thread-crash.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"crash.dll"), work / L"plugins\\b-crash.dll"));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), i % 2 ? L"synth.dll" : L"effect.dll"),
                             work / (L"plugins\\c" + std::to_wstring(i) + L".dll")));
    const SRun run = Scan(work, L"--jobs 3 --no-retry");
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    const Catalogue catalogue = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(catalogue.plugins.size(), 10u) << run.err;
    for (const CatalogueEntry& entry : catalogue.plugins) {
        SCOPED_TRACE(entry.path);
        const bool crashes = entry.path.find("crash.dll") != std::string::npos;
        EXPECT_EQ(entry.status, crashes ? ScanStatus::Crashed : ScanStatus::Ok) << entry.reason;
        EXPECT_EQ(entry.attempts, 1);
        if (crashes) {
            ASSERT_TRUE(entry.crash.has_value());
            // Its own module, not another server's.
            EXPECT_NE(entry.path.find(entry.crash->module), std::string::npos) << entry.crash->module;
        }
    }
}

TEST(Scale, RescanTakesUnchangedFilesFromTheCatalogue)
{
    CWorkFolder work(L"rescan");
    ASSERT_TRUE(MakeServerFolder(work / L"servers"));
    MakeFolder(work / L"plugins");
    auto put = [&](const wchar_t* fixture, const wchar_t* name) {
        return CopyInto(FixtureOf(OwnPlatform(), fixture), work / (L"plugins\\" + std::wstring(name)));
    };
    auto path = [&](const wchar_t* name) { return Utf8(work / (L"plugins\\" + std::wstring(name))); };
    ASSERT_TRUE(put(L"synth.dll", L"a.dll"));
    ASSERT_TRUE(put(L"effect.dll", L"b.dll"));
    ASSERT_TRUE(put(L"shell.dll", L"c.dll"));
    ASSERT_TRUE(put(L"entry-null.dll", L"d.dll"));
    const SRun first = Scan(work, L"--json");
    EXPECT_EQ(first.exitCode, 1u) << first.err;
    EXPECT_EQ(SummaryOf(first)["changes"], nlohmann::json::parse(R"({"new":6,"updated":0,"unchanged":0,"removed":0})"));
    const Catalogue before = ReadCatalogue(work / L"plugins.json");

    // a.dll changed, b.dll gone, e.dll new; the shell and the failed one as they were.
    ASSERT_TRUE(put(L"effect.dll", L"a.dll"));
    ASSERT_TRUE(DeleteFileW((work / L"plugins\\b.dll").c_str()));
    ASSERT_TRUE(put(L"synth.dll", L"e.dll"));
    const SRun second = Scan(work, L"--json");
    EXPECT_EQ(second.exitCode, 1u) << second.err;
    EXPECT_EQ(SummaryOf(second)["changes"],
              nlohmann::json::parse(R"({"new":1,"updated":1,"unchanged":4,"removed":1})"));
    const Catalogue after = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(after.plugins.size(), 6u);
    EXPECT_EQ(Find(after, path(L"b.dll")), nullptr);
    ASSERT_NE(Find(after, path(L"a.dll")), nullptr);
    ASSERT_TRUE(Find(after, path(L"a.dll"))->record.has_value());
    EXPECT_EQ(Find(after, path(L"a.dll"))->record->name, "effect");
    ASSERT_NE(Find(after, path(L"e.dll")), nullptr);
    EXPECT_EQ(Find(after, path(L"e.dll"))->status, ScanStatus::Ok);
    // Taken without a server: exactly what the first scan wrote, log and time included.
    for (std::optional<uint32_t> sub : {std::optional<uint32_t>(), std::optional<uint32_t>(0x11),
                                        std::optional<uint32_t>(0x22)}) {
        const CatalogueEntry* was = Find(before, path(L"c.dll"), sub);
        const CatalogueEntry* is = Find(after, path(L"c.dll"), sub);
        ASSERT_TRUE(was && is);
        EXPECT_EQ(WriteCatalogueJson({{*was}}), WriteCatalogueJson({{*is}}));
    }
    const CatalogueEntry* failed = Find(after, path(L"d.dll"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(WriteCatalogueJson({{*failed}}), WriteCatalogueJson({{*Find(before, path(L"d.dll"))}}));

    // Only with --retry-failed is the failed one scanned again.
    const SRun third = Scan(work, L"--json --retry-failed");
    EXPECT_EQ(SummaryOf(third)["changes"],
              nlohmann::json::parse(R"({"new":0,"updated":1,"unchanged":5,"removed":0})"));

    // The same size and modification time do not hide another build.
    ASSERT_TRUE(RestampKeepingTimes(work / L"plugins\\a.dll"));
    const SRun restamped = Scan(work, L"--json");
    EXPECT_EQ(SummaryOf(restamped)["changes"],
              nlohmann::json::parse(R"({"new":0,"updated":1,"unchanged":5,"removed":0})"));
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 6u);

    // A shell's sub-plug-ins follow its file: a new shell in c.dll lists others.
    ASSERT_TRUE(put(L"shell-some.dll", L"c.dll"));
    const SRun fourth = Scan(work, L"--json --jobs 2");
    EXPECT_EQ(SummaryOf(fourth)["changes"],
              nlohmann::json::parse(R"({"new":40,"updated":1,"unchanged":3,"removed":2})"));
    const Catalogue shellChanged = ReadCatalogue(work / L"plugins.json");
    EXPECT_EQ(Find(shellChanged, path(L"c.dll"), 0x11), nullptr);
    const CatalogueEntry* many = Find(shellChanged, path(L"c.dll"), 0x4D000028);
    ASSERT_NE(many, nullptr);
    ASSERT_TRUE(many->record.has_value());
    EXPECT_EQ(many->record->name, "Many 40");

    // --full scans everything again.
    const SRun full = Scan(work, L"--json --full");
    EXPECT_EQ(SummaryOf(full)["changes"],
              nlohmann::json::parse(R"({"new":0,"updated":44,"unchanged":0,"removed":0})"));
}

TEST(Scale, DialogIsClosedWithTheOptionAndLeftAloneWithout)
{
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "--close-dialogs" : "without");
        CWorkFolder work(L"dialogs");
        ASSERT_TRUE(MakeServerFolder(work / L"servers"));
        MakeFolder(work / L"plugins");
        for (const std::string& platform : Platforms())
            ASSERT_TRUE(CopyInto(FixtureOf(platform, L"dialog.dll"), work / (L"plugins\\" + WideFromUtf8(platform) + L".dll")));
        // A third of the silence limit is when the dialog is looked for.
        const SRun run = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                        Quoted(work / L"servers") + L" --silence 30 --timeout 300 --no-retry " +
                                        (close ? L"--close-dialogs " : L"") + Quoted(work / L"plugins"));
        EXPECT_EQ(run.exitCode, close ? 0u : 1u) << run.err;
        const Catalogue catalogue = ReadCatalogue(work / L"plugins.json");
        ASSERT_EQ(catalogue.plugins.size(), Platforms().size()) << run.err;
        for (const CatalogueEntry& entry : catalogue.plugins) {
            SCOPED_TRACE(entry.path);
            if (close) {
                // The message box returned, and the plug-in went on to be scanned.
                EXPECT_EQ(entry.status, ScanStatus::Ok) << entry.reason;
                EXPECT_EQ(entry.notes, std::vector<std::string>{"closed dialog 'Register Fixture'"});
                ASSERT_TRUE(entry.record.has_value());
                EXPECT_EQ(entry.record->name, "dialog");
                ASSERT_GE(entry.log.size(), 2u);
                const auto note = std::find(entry.log.begin(), entry.log.end(), "closed dialog 'Register Fixture'");
                ASSERT_NE(note, entry.log.end());
                EXPECT_EQ(*(note - 1), "info:Calling entry point...");
            } else {
                EXPECT_EQ(entry.status, ScanStatus::TimedOut);
                EXPECT_TRUE(entry.notes.empty());
                EXPECT_NE(entry.reason.find("window 'Register Fixture' was open"), std::string::npos) << entry.reason;
            }
        }
    }
}

TEST(Scale, CancelledScanResumesWithWhatIsMissing)
{
    CWorkFolder work(L"resume");
    MakeFolder(work / L"plugins");
    const std::wstring names[] = {L"a-synth.dll", L"b-dialog.dll", L"c-effect.dll"};
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / (L"plugins\\" + names[0])));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"dialog.dll"), work / (L"plugins\\" + names[1])));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"effect.dll"), work / (L"plugins\\" + names[2])));
    ScanOptions options;
    options.serverFolder = TestBinDir();
    options.crashFolder = work / L"dumps";
    options.catalogueFile = work / L"plugins.json";
    options.limits.silenceSeconds = 30;
    options.limits.totalSeconds = 600;
    options.jobs = 1;

    Catalogue interrupted;
    {
        CScanner scanner(options);
        std::string failure;
        ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
        CCancelWhenStuck observer(scanner);
        const ScanReport report = scanner.Run(&observer);
        ASSERT_TRUE(report.cancelled);
        interrupted = ReadCatalogue(work / L"plugins.json");
        ASSERT_EQ(interrupted.plugins.size(), 1u);
        EXPECT_EQ(interrupted.plugins[0].path, Utf8(work / (L"plugins\\" + names[0])));
    }

    // Again, now dismissing the dialog: only what is missing is scanned.
    options.closeDialogs = true;
    CScanner scanner(options);
    std::string failure;
    ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
    struct SCollect : IScanObserver
    {
        std::vector<std::string> finished;
        void OnProgress(const ScanProgress&) override {}
        void OnFinished(const CatalogueEntry& entry, const ScanProgress&) override { finished.push_back(entry.path); }
    } collect;
    const ScanReport report = scanner.Run(&collect);
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(collect.finished, (std::vector<std::string>{Utf8(work / (L"plugins\\" + names[1])),
                                                          Utf8(work / (L"plugins\\" + names[2]))}));
    EXPECT_EQ(report.changes.unchanged, 1u);
    EXPECT_EQ(report.changes.added, 2u);
    const Catalogue resumed = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(resumed.plugins.size(), 3u);
    EXPECT_EQ(WriteCatalogueJson({{resumed.plugins[0]}}), WriteCatalogueJson(interrupted));
    for (const CatalogueEntry& entry : resumed.plugins)
        EXPECT_EQ(entry.status, ScanStatus::Ok) << entry.path << ": " << entry.reason;
}

// A killed scan-plugins leaves the catalogue it wrote last while scanning.
TEST(Scale, KilledScanResumesWithWhatIsMissing)
{
    CWorkFolder work(L"killed");
    ASSERT_TRUE(MakeServerFolder(work / L"servers"));
    MakeFolder(work / L"plugins");
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / (L"plugins\\a" + std::to_wstring(i) + L".dll")));
    // Last, and never done: the scan is still running when it is killed.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"hang.dll"), work / L"plugins\\z-hang.dll"));

    const std::wstring program = TestBinDir() + L"scan-plugins.exe";
    std::wstring commandLine = Quoted(program) + L" " + WideFromUtf8(Arguments(work, L"--jobs 1 --silence 600"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &info));
    // Wait for the catalogue that holds the four finished ones (a safety net of
    // ten minutes, not a time limit of the test).
    Catalogue partial;
    for (int i = 0; i < 3000 && partial.plugins.size() < 4; ++i) {
        Sleep(200);
        bool exists = false;
        std::string failure;
        Catalogue read;
        if (ReadCatalogueFile(work / L"plugins.json", read, exists, failure) && exists)
            partial = read;
    }
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    ASSERT_EQ(partial.plugins.size(), 4u);

    // The hang is what is missing; it now times out soon.
    const SRun run = Scan(work, L"--json --jobs 1 --silence 3 --no-retry");
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    EXPECT_EQ(SummaryOf(run)["changes"], nlohmann::json::parse(R"({"new":1,"updated":0,"unchanged":4,"removed":0})"));
    const Catalogue resumed = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(resumed.plugins.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(WriteCatalogueJson({{resumed.plugins[i]}}), WriteCatalogueJson({{partial.plugins[i]}}));
    EXPECT_EQ(resumed.plugins[4].status, ScanStatus::TimedOut);
}

} // namespace
