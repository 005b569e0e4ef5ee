// scan-plugins' console handler: a closing console cancels the scan and does
// not return (after which Windows ends the process) before the catalogue is
// written; Ctrl+C cancels and returns at once.

#include "scan/ScanWork.h"

#include "client/Scanner_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"
#include "scan-plugins/ConsoleStop_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace scan_test;
using namespace talvarine::client;

namespace {

// Tells the test when a plug-in is in a server.
struct SBusy : IScanObserver
{
    // A manual-reset event, so it stays set through every later progress call once the hanging
    // plug-in has been reported.
    HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~SBusy() { CloseHandle(busy); }
    void OnProgress(const ScanProgress& progress) override
    {
        // Of the two fixtures, only the b-hang.dll path contains "hang".
        if (progress.current.find("hang") != std::string::npos)
            SetEvent(busy);
    }
    void OnFinished(const CatalogueEntry&, const ScanProgress&) override {}
};

TEST(ConsoleStop, ClosingConsoleWaitsForTheCatalogueAndCtrlCDoesNot)
{
    // Each control type gets its own work folder, scanner and catalogue, so the two passes share
    // no state.
    for (const DWORD type : {DWORD(CTRL_CLOSE_EVENT), DWORD(CTRL_C_EVENT)}) {
        SCOPED_TRACE(type == CTRL_C_EVENT ? "Ctrl+C" : "closing console");
        CWorkFolder work(L"console");
        MakeFolder(work / L"plugins");
        ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\a-synth.dll"));
        ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"hang.dll"), work / L"plugins\\b-hang.dll"));
        ScanOptions options;
        options.serverFolder = TestBinDir();
        options.crashFolder = work / L"dumps";
        options.catalogueFile = work / L"plugins.json";
        // Both limits are ten minutes, so the hanging plug-in stays in its server until the
        // console handler cancels the scan.
        options.limits.silenceSeconds = 600;
        options.limits.totalSeconds = 600;
        options.jobs = 1;
        CScanner scanner(options);
        std::string failure;
        ASSERT_TRUE(scanner.Prepare({work / L"plugins"}, failure)) << failure;

        std::atomic<bool> written{false};
        SBusy observer;
        std::thread main;
        {
            scan_plugins::CConsoleStop console(scanner);
            main = std::thread([&] {
                const ScanReport report = scanner.Run(&observer);
                written = report.catalogueWritten;
                // This is set only after the report's catalogueWritten is stored, so a handler
                // that waits for ScanOver sees written already true.
                console.ScanOver();
            });
            // The wait is 600000 ms, matching the ten-minute limits.
            ASSERT_EQ(WaitForSingleObject(observer.busy, 600000), WAIT_OBJECT_0);
            EXPECT_TRUE(scan_plugins::CConsoleStop::OnControl(type));
            // Only the closing console must block until the catalogue is written; Ctrl+C returns
            // at once, so it is checked only after join.
            if (type == CTRL_CLOSE_EVENT) {
                EXPECT_TRUE(written.load()); // before the process would end
            }
            main.join();
        }
        EXPECT_TRUE(written.load());
        const Catalogue catalogue = ReadCatalogue(work / L"plugins.json");
        // The cancelled hang plug-in leaves no entry; only the synth is kept.
        ASSERT_EQ(catalogue.plugins.size(), 1u);
        EXPECT_EQ(catalogue.plugins[0].status, ScanStatus::Ok);
    }
}

} // namespace
