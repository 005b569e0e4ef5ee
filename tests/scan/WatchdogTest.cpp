// The watchdog end to end: a plug-in that never returns from its entry point,
// and one that waits behind a dialog. Small limits are passed as options so
// the tests finish soon; nothing here measures time.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/Scanner_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

TEST(Watchdog, HangAndDialogTimeOutWithWhereTheyWereAndWhatTheyShowed)
{
    CWorkFolder work(L"watchdog");
    ASSERT_TRUE(MakeServerFolder(work / L"servers"));
    MakeFolder(work / L"plugins");
    for (const std::string& platform : Platforms()) {
        const std::wstring prefix = work / (L"plugins\\" + std::wstring(platform.begin(), platform.end()) + L"-");
        ASSERT_TRUE(CopyInto(FixtureOf(platform, L"hang.dll"), prefix + L"hang.dll"));
        ASSERT_TRUE(CopyInto(FixtureOf(platform, L"dialog.dll"), prefix + L"dialog.dll"));
        ASSERT_TRUE(CopyInto(FixtureOf(platform, L"synth.dll"), prefix + L"synth.dll"));
    }
    const SRun run = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                    Quoted(work / L"servers") + L" --silence 10 --timeout 120 --no-retry " +
                                    Quoted(work / L"plugins"));
    EXPECT_EQ(run.exitCode, 1u) << run.err;

    Catalogue catalogue;
    bool exists = false;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueFile(work / L"plugins.json", catalogue, exists, failure)) << failure;
    ASSERT_EQ(catalogue.plugins.size(), 3 * Platforms().size()) << run.err;
    for (const CatalogueEntry& entry : catalogue.plugins) {
        SCOPED_TRACE(entry.path);
        const bool hang = entry.path.find("-hang.dll") != std::string::npos;
        const bool dialog = entry.path.find("-dialog.dll") != std::string::npos;
        if (!hang && !dialog) {
            // The scan went on after each, in a fresh server.
            EXPECT_EQ(entry.status, ScanStatus::Ok) << entry.reason;
            continue;
        }
        EXPECT_EQ(entry.status, ScanStatus::TimedOut);
        EXPECT_EQ(entry.attempts, 1); // --no-retry
        EXPECT_EQ(entry.reason.rfind("timed out in the entry point after ", 0), 0u) << entry.reason;
        if (dialog)
            EXPECT_NE(entry.reason.find("; window 'Register Fixture' was open"), std::string::npos) << entry.reason;
        else
            EXPECT_EQ(entry.reason.find("window"), std::string::npos) << entry.reason;
        ASSERT_FALSE(entry.log.empty());
        EXPECT_EQ(entry.log.back(), "info:Calling entry point...");
    }
}

// A plug-in that calls its host back for ever is never silent: the limit for
// one plug-in ends it, and its log stays bounded however much it wrote.
TEST(Watchdog, EndlessCallbacksAreEndedByTheTotalLimit)
{
    CWorkFolder work(L"endless");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"chatty.dll"), work / L"plugins\\chatty.dll"));
    const SRun run = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                    Quoted(TestBinDir()) + L" --silence 60 --timeout 4 --no-retry " +
                                    Quoted(work / L"plugins"));
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    Catalogue catalogue;
    bool exists = false;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueFile(work / L"plugins.json", catalogue, exists, failure)) << failure;
    ASSERT_EQ(catalogue.plugins.size(), 1u) << run.err;
    const CatalogueEntry& chatty = catalogue.plugins[0];
    EXPECT_EQ(chatty.status, ScanStatus::TimedOut);
    EXPECT_EQ(chatty.reason.rfind("timed out in the entry point: still going after ", 0), 0u) << chatty.reason;
    EXPECT_NE(chatty.reason.find(", the limit for one plug-in"), std::string::npos) << chatty.reason;
    EXPECT_LE(chatty.log.size(), 5001u);
}

// A thread that an earlier plug-in left running crashes while the next one is
// scanned: the crash is the next one's outcome, but its reason names the
// plug-in whose module faulted.
TEST(Watchdog, CrashInAModuleScannedEarlierSaysSo)
{
    CWorkFolder work(L"late");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"late-thread-crash.dll"), work / L"plugins\\late-thread-crash.dll"));
    // It never returns from its entry point: the crash comes first, whatever the timing.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"hang.dll"), work / L"plugins\\victim.dll"));
    const SRun run = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                    Quoted(TestBinDir()) + L" --silence 60 --timeout 120 --no-retry --jobs 1 " +
                                    Quoted(work / L"plugins"));
    Catalogue catalogue;
    bool exists = false;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueFile(work / L"plugins.json", catalogue, exists, failure)) << failure;
    ASSERT_EQ(catalogue.plugins.size(), 2u) << run.err;
    EXPECT_EQ(catalogue.plugins[0].status, ScanStatus::Ok) << catalogue.plugins[0].reason;
    const CatalogueEntry& victim = catalogue.plugins[1];
    EXPECT_EQ(victim.status, ScanStatus::Crashed) << victim.reason;
    ASSERT_TRUE(victim.crash.has_value());
    EXPECT_EQ(victim.crash->module, "late-thread-crash.dll");
    EXPECT_NE(victim.crash->thread, "main");
    EXPECT_NE(victim.reason.find("; late-thread-crash.dll was scanned earlier in this server"), std::string::npos)
        << victim.reason;
}

TEST(Watchdog, StuckDialogIsNamedAndCancelKeepsWhatWasFinished)
{
    CWorkFolder work(L"cancel");
    MakeFolder(work / L"plugins");
    // "a-" scans before "b-", which stalls behind its dialog; "c-" is never reached.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\a-synth.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"dialog.dll"), work / L"plugins\\b-dialog.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"effect.dll"), work / L"plugins\\c-effect.dll"));

    ScanOptions options;
    options.serverFolder = TestBinDir();
    options.crashFolder = work / L"dumps";
    options.catalogueFile = work / L"plugins.json";
    // A third of the silence limit is when the scanner says "stuck"; the limit
    // itself is a safety net that the cancel comes well before.
    options.limits.silenceSeconds = 30;
    options.limits.totalSeconds = 600;
    options.jobs = 1; // one server: "c-" waits behind the dialog
    CScanner scanner(options);
    std::string failure;
    ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;
    CCancelWhenStuck observer(scanner);
    const ScanReport report = scanner.Run(&observer);

    ASSERT_TRUE(observer.m_stuck);
    EXPECT_EQ(observer.m_step, ScanStep::EntryPoint);
    EXPECT_EQ(observer.m_current, Utf8(work / L"plugins\\b-dialog.dll"));
    EXPECT_EQ(observer.m_windows, std::vector<std::string>{"Register Fixture"});
    EXPECT_TRUE(report.cancelled);
    ASSERT_EQ(report.catalogue.plugins.size(), 1u);
    EXPECT_EQ(report.catalogue.plugins[0].path, Utf8(work / L"plugins\\a-synth.dll"));
    EXPECT_EQ(report.catalogue.plugins[0].status, ScanStatus::Ok);
    EXPECT_TRUE(report.catalogueWritten);

    Catalogue written;
    bool exists = false;
    ASSERT_TRUE(ReadCatalogueFile(work / L"plugins.json", written, exists, failure)) << failure;
    ASSERT_EQ(written.plugins.size(), 1u);
    EXPECT_EQ(written.plugins[0].path, report.catalogue.plugins[0].path);
    // Nothing half-written is left beside it.
    EXPECT_FALSE(Exists(work / L"plugins.json.new"));
}

} // namespace
