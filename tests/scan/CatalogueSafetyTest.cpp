// What the catalogue held survives: a scan of some paths, an interrupted
// rescan, a refused catalogue, a second writer. End to end with the real
// servers and fixture plug-ins.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/Scanner_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

const CatalogueEntry* Find(const Catalogue& catalogue, const std::string& path)
{
    for (const CatalogueEntry& entry : catalogue.plugins) {
        if (entry.path == path && !entry.subPluginId)
            return &entry;
    }
    return nullptr;
}

std::string EntryText(const CatalogueEntry* entry)
{
    return entry ? WriteCatalogueJson({{*entry}}) : "(none)";
}

nlohmann::json SummaryOf(const SRun& run)
{
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << run.out << run.err;
    return summary;
}

std::wstring Common(const CWorkFolder& work)
{
    return L"--json --silence 60 --timeout 300 --catalog " + Quoted(work / L"plugins.json") + L" --servers " +
           Quoted(TestBinDir()) + L" --crash-dir " + Quoted(work / L"dumps") + L" ";
}

// A user who adds one plug-in to a catalogue of many names just that one:
// every other entry stays, and only a file under the named path that is gone
// is removed.
TEST(CatalogueSafety, ScanOfOnePathKeepsEveryOtherEntry)
{
    CWorkFolder work(L"one-path");
    MakeFolder(work / L"plugins");
    MakeFolder(work / L"plugins\\32-bit");
    const std::wstring synth = work / L"plugins\\32-bit\\Fixture Synth.dll";
    const std::wstring effect = work / L"plugins\\32-bit\\Fixture Effect.dll";
    const std::wstring other = work / L"plugins\\other.dll";
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), synth));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"effect.dll"), effect));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), other));
    const SRun first = RunScanPlugins(Common(work) + Quoted(work / L"plugins"));
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;
    const Catalogue before = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(before.plugins.size(), 3u);

    // The synth changed, other.dll is gone: a scan of the synth alone updates
    // it and keeps the other two as they are.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"effect.dll"), synth));
    ASSERT_TRUE(DeleteFileW(other.c_str()));
    const SRun one = RunScanPlugins(Common(work) + Quoted(synth));
    EXPECT_EQ(one.exitCode, 0u) << one.out << one.err;
    EXPECT_EQ(SummaryOf(one)["changes"], nlohmann::json::parse(R"({"new":0,"updated":1,"unchanged":2,"removed":0})"));
    EXPECT_EQ(SummaryOf(one)["kept"], 2);
    const Catalogue after = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(after.plugins.size(), 3u);
    ASSERT_NE(Find(after, Utf8(synth)), nullptr);
    ASSERT_TRUE(Find(after, Utf8(synth))->record.has_value());
    EXPECT_EQ(Find(after, Utf8(synth))->record->name, "effect");
    EXPECT_EQ(EntryText(Find(after, Utf8(effect))), EntryText(Find(before, Utf8(effect))));
    EXPECT_EQ(EntryText(Find(after, Utf8(other))), EntryText(Find(before, Utf8(other))));

    // A scan of the subfolder: other.dll lies outside it and stays.
    const SRun folder = RunScanPlugins(Common(work) + Quoted(work / L"plugins\\32-bit"));
    EXPECT_EQ(folder.exitCode, 0u) << folder.out << folder.err;
    EXPECT_EQ(SummaryOf(folder)["changes"],
              nlohmann::json::parse(R"({"new":0,"updated":0,"unchanged":3,"removed":0})"));
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 3u);

    // The folder above it holds other.dll's path: now it is removed.
    const SRun all = RunScanPlugins(Common(work) + Quoted(work / L"plugins"));
    EXPECT_EQ(all.exitCode, 0u) << all.out << all.err;
    EXPECT_EQ(SummaryOf(all)["changes"], nlohmann::json::parse(R"({"new":0,"updated":0,"unchanged":2,"removed":1})"));
    const Catalogue last = ReadCatalogue(work / L"plugins.json");
    EXPECT_EQ(last.plugins.size(), 2u);
    EXPECT_EQ(Find(last, Utf8(other)), nullptr);
}

// --full re-queues every plug-in; cancelled halfway, the catalogue still holds
// every plug-in it held, the finished ones updated.
TEST(CatalogueSafety, CancelledFullRescanKeepsEveryEntry)
{
    CWorkFolder work(L"full-cancel");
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
    options.closeDialogs = true;
    {
        CScanner scanner(options);
        std::string failure;
        ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
        const ScanReport report = scanner.Run(nullptr);
        ASSERT_EQ(report.changes.added, 3u);
    }
    const Catalogue before = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(before.plugins.size(), 3u);

    options.closeDialogs = false;
    options.full = true;
    CScanner scanner(options);
    std::string failure;
    ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
    CCancelWhenStuck observer(scanner);
    const ScanReport report = scanner.Run(&observer);
    ASSERT_TRUE(report.cancelled);
    EXPECT_TRUE(report.catalogueWritten);
    EXPECT_EQ(report.changes.updated, 1u);
    EXPECT_EQ(report.changes.unchanged, 2u);
    EXPECT_EQ(report.changes.removed, 0u);
    const Catalogue after = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(after.plugins.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string path = Utf8(work / (L"plugins\\" + names[i]));
        ASSERT_NE(Find(after, path), nullptr) << path;
        EXPECT_EQ(after.plugins[i].path, path);
        EXPECT_EQ(after.plugins[i].status, ScanStatus::Ok) << after.plugins[i].reason;
        if (i > 0) { // not reached: as they were
            EXPECT_EQ(EntryText(Find(after, path)), EntryText(Find(before, path)));
        }
    }
}

// Nothing is written unless Prepare succeeded, and Run runs once.
TEST(CatalogueSafety, RunIsRefusedWithoutAPreparedScanAndWritesNothing)
{
    CWorkFolder work(L"refused");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    ScanOptions options;
    options.serverFolder = TestBinDir();
    options.crashFolder = work / L"dumps";
    options.catalogueFile = work / L"notes.json";
    const std::string notes = "my own notes, not a catalogue";
    ASSERT_TRUE(WriteBytes(work / L"notes.json", notes));

    struct SRow
    {
        const char* name;
        std::function<void(CScanner&)> before; // what the host did before Run
        const char* refusedHas;
    };
    const SRow rows[] = {
        {"Prepare refused the catalogue",
         [&](CScanner& scanner) {
             std::string failure;
             EXPECT_FALSE(scanner.Prepare({work / L"plugins"}, failure));
             EXPECT_NE(failure.find("not a plug-in catalogue"), std::string::npos) << failure;
         },
         "not prepared"},
        {"no Prepare", [](CScanner&) {}, "not prepared"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        CScanner scanner(options);
        row.before(scanner);
        const ScanReport report = scanner.Run(nullptr);
        EXPECT_NE(report.refused.find(row.refusedHas), std::string::npos) << report.refused;
        EXPECT_FALSE(report.catalogueWritten);
        EXPECT_TRUE(report.catalogue.plugins.empty());
        EXPECT_EQ(ReadBytes(work / L"notes.json"), notes);
    }

    // Cancelled before Run, and Run a second time.
    options.catalogueFile = work / L"plugins.json";
    {
        CScanner scanner(options);
        std::string failure;
        ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
        scanner.Cancel();
        const ScanReport report = scanner.Run(nullptr);
        EXPECT_NE(report.refused.find("cancelled"), std::string::npos) << report.refused;
        EXPECT_FALSE(Exists(work / L"plugins.json"));
    }
    CScanner scanner(options);
    std::string failure;
    ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
    EXPECT_FALSE(scanner.Prepare({work / L"plugins"}, failure));
    const ScanReport first = scanner.Run(nullptr);
    EXPECT_TRUE(first.refused.empty()) << first.refused;
    EXPECT_TRUE(first.catalogueWritten);
    const std::string written = ReadBytes(work / L"plugins.json");
    const ScanReport second = scanner.Run(nullptr);
    EXPECT_NE(second.refused.find("ran already"), std::string::npos) << second.refused;
    EXPECT_EQ(ReadBytes(work / L"plugins.json"), written);
}

TEST(CatalogueSafety, CatalogueOfANewerFormatIsRefusedAndLeftAlone)
{
    CWorkFolder work(L"newer");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    const std::string newer = "{\"version\": 3, \"plugins\": [], \"formats\": [\"vst2\"]}\n";
    ASSERT_TRUE(WriteBytes(work / L"plugins.json", newer));
    const SRun run = RunScanPlugins(Common(work) + Quoted(work / L"plugins"));
    EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("newer catalogue format (version 3; this program reads version 2)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("left as it is"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(work / L"plugins.json"), newer);
}

// A second scan of the same catalogue while one runs is refused, not left to
// overwrite the first one's entries.
TEST(CatalogueSafety, SecondWriterOfOneCatalogueIsRefused)
{
    CWorkFolder work(L"two-writers");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    ScanOptions options;
    options.serverFolder = TestBinDir();
    options.crashFolder = work / L"dumps";
    options.catalogueFile = work / L"plugins.json";
    {
        CScanner scanner(options); // a host's scan, between Prepare and its end
        std::string failure;
        ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
        const SRun second = RunScanPlugins(Common(work) + Quoted(work / L"plugins"));
        EXPECT_EQ(second.exitCode, 2u) << second.out << second.err;
        EXPECT_NE(second.err.find("is being written by another scan"), std::string::npos) << second.err;
        EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
        EXPECT_FALSE(Exists(work / L"plugins.json"));

        // Another CScanner of this process is refused the same way.
        CScanner third(options);
        EXPECT_FALSE(third.Prepare({work / L"plugins"}, failure));
        EXPECT_NE(failure.find("is being written by another scan"), std::string::npos) << failure;

        const ScanReport report = scanner.Run(nullptr);
        EXPECT_TRUE(report.catalogueWritten);
    }
    // Once the first is over, the lock is gone with it.
    EXPECT_FALSE(Exists(work / L"plugins.json.lock"));
    const SRun after = RunScanPlugins(Common(work) + Quoted(work / L"plugins"));
    EXPECT_EQ(after.exitCode, 0u) << after.out << after.err;
}

// A server that cannot start is not the plug-ins' fault: they keep what they
// had, the scan says which server and why, and it exits with 2.
TEST(CatalogueSafety, ServerThatDoesNotStartLeavesThePluginsAsTheyWere)
{
    CWorkFolder work(L"no-start");
    MakeFolder(work / L"plugins");
    MakeFolder(work / L"servers");
    for (const wchar_t* name : {L"a.dll", L"b.dll", L"c.dll"})
        ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / (L"plugins\\" + std::wstring(name))));
    // The server is some other program (scan-plugins.exe itself, which ends
    // at once on the server's arguments).
    const std::wstring server = L"TalvarineScanServer." + WideFromUtf8(OwnPlatform()) + L".exe";
    ASSERT_TRUE(CopyInto(TestBinDir() + L"scan-plugins.exe", work / (L"servers\\" + server)));
    const std::wstring broken = L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                Quoted(work / L"servers") + L" " + Quoted(work / L"plugins");

    for (const wchar_t* jobs : {L"--jobs 1 ", L"--jobs 2 "}) {
        SCOPED_TRACE(Utf8(jobs));
        const SRun run = RunScanPlugins(jobs + broken);
        EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
        EXPECT_NE(run.out.find("warning: the " + OwnPlatform() + " scan server "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("could not start: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ended while starting"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("3 plug-ins were not scanned"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("the scan could not run for 3 plug-ins"), std::string::npos) << run.err;
        EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 0u);
    }

    // Scanned well once; then --full with the broken server changes nothing,
    // and the next good scan takes them as unchanged.
    const SRun good = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                     Quoted(TestBinDir()) + L" " + Quoted(work / L"plugins"));
    ASSERT_EQ(good.exitCode, 0u) << good.out << good.err;
    const std::string before = ReadBytes(work / L"plugins.json");
    const SRun full = RunScanPlugins(L"--json --full " + broken);
    EXPECT_EQ(full.exitCode, 2u) << full.out << full.err;
    EXPECT_EQ(SummaryOf(full)["changes"], nlohmann::json::parse(R"({"new":0,"updated":0,"unchanged":3,"removed":0})"));
    EXPECT_EQ(SummaryOf(full)["counts"]["failed"], 0);
    EXPECT_EQ(ReadBytes(work / L"plugins.json"), before);
    const Catalogue kept = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(kept.plugins.size(), 3u);
    for (const CatalogueEntry& entry : kept.plugins)
        EXPECT_EQ(entry.status, ScanStatus::Ok) << entry.path << ": " << entry.reason;
}

// A folder the walk does not enter may hold plug-ins: the scan says so and
// does not end as if all were well. The build makes the link (bin\scan-link\linked).
TEST(CatalogueSafety, LinkedFolderThatIsNotSearchedIsAWarning)
{
    CWorkFolder work(L"linked");
    const std::wstring folder = TestBinDir() + L"scan-link";
    const SRun run = RunScanPlugins(Common(work) + Quoted(folder));
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    const nlohmann::json summary = SummaryOf(run);
    ASSERT_EQ(summary["warnings"].size(), 1u) << run.out;
    const std::string warning = summary["warnings"][0];
    EXPECT_EQ(warning, "not searched: " + Utf8(folder) +
                           "\\linked is a link to a folder (links are not followed; name its target to scan it)");
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 0u);
    // The text summary says it too.
    const SRun text = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                     Quoted(TestBinDir()) + L" " + Quoted(folder));
    EXPECT_EQ(text.exitCode, 1u) << text.out << text.err;
    EXPECT_NE(text.out.find("warning: " + warning), std::string::npos) << text.out;
}

// One file, one entry: a folder or file named by its 8.3 form is the same
// plug-in as by its long path, and the catalogue names it by the long one.
TEST(CatalogueSafety, ShortAndLongPathsAreOnePlugin)
{
    CWorkFolder work(L"short-long");
    const std::wstring folder = work / L"Long Plug-in Folder";
    MakeFolder(folder);
    const std::wstring plugin = folder + L"\\Fixture Synth Long Name.dll";
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), plugin));
    wchar_t shortFolder[1024] = {}, shortPlugin[1024] = {};
    ASSERT_GT(GetShortPathNameW(folder.c_str(), shortFolder, 1024), 0u);
    ASSERT_GT(GetShortPathNameW(plugin.c_str(), shortPlugin, 1024), 0u);
    ASSERT_NE(std::wstring(shortFolder), folder) << "no 8.3 names on this volume";

    const SRun first = RunScanPlugins(Common(work) + Quoted(folder));
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;
    struct SRow
    {
        const char* name;
        std::wstring path;
    };
    const SRow rows[] = {{"the folder by its 8.3 form", shortFolder},
                         {"the file by its 8.3 form", shortPlugin},
                         {"the folder in other case", work / L"LONG PLUG-IN FOLDER"}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SRun run = RunScanPlugins(Common(work) + Quoted(row.path));
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
        EXPECT_EQ(SummaryOf(run)["changes"],
                  nlohmann::json::parse(R"({"new":0,"updated":0,"unchanged":1,"removed":0})"));
        const Catalogue catalogue = ReadCatalogue(work / L"plugins.json");
        ASSERT_EQ(catalogue.plugins.size(), 1u);
        EXPECT_EQ(catalogue.plugins[0].path, Utf8(plugin));
    }
}

} // namespace
