// Background scans: with lowPriority every server runs below normal priority,
// given at its creation; without it, at the priority the host's own children get.

#include "scan/ScanWork.h"

#include "client/ServerSession_win.h"

#include <gtest/gtest.h>

#include <string>

using namespace scan_test;
using namespace talvarine::client;

namespace {

// Starts one server with these settings, reads its priority class, then stops it. It returns 0
// when the start fails (after recording the failure) or when the process cannot be opened, so
// neither case can match an expected class.
DWORD ServerPriority(const std::string& platform, bool lowPriority, const std::wstring& crashFolder)
{
    ServerSettings settings;
    settings.program = ServerProgram(BinDir(platform), platform);
    settings.platform = platform;
    settings.crashFolder = crashFolder;
    settings.lowPriority = lowPriority;
    CServerSession session(settings);
    std::string failure;
    ScanLimits limits;
    if (!session.Start(limits, nullptr, failure)) {
        ADD_FAILURE() << failure;
        return 0;
    }
    // The class is read while the session is still running, so it is the priority the server has
    // during its run.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, session.ProcessId());
    const DWORD priority = process ? GetPriorityClass(process) : 0;
    if (process)
        CloseHandle(process);
    session.Stop();
    return priority;
}

TEST(LowPriority, EveryServerStartsBelowNormalWhenAsked)
{
    CWorkFolder work(L"low-priority");
    for (const std::string& platform : Platforms()) {
        // Each platform is checked in both modes with the same crash folder. Streaming the
        // platform name shows which server gave the wrong class.
        EXPECT_EQ(ServerPriority(platform, true, work.Path()), DWORD(BELOW_NORMAL_PRIORITY_CLASS)) << platform;
        EXPECT_EQ(ServerPriority(platform, false, work.Path()), DWORD(NORMAL_PRIORITY_CLASS)) << platform;
    }
}

TEST(LowPriority, ScanPluginsTakesTheOption)
{
    CWorkFolder work(L"low-priority-scan");
    ASSERT_TRUE(MakeServerFolder(work / L"servers"));
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    // An exit code of 0 and a catalogue with the one copied plug-in show that --low-priority is
    // accepted and the scan still completes.
    const SRun run = RunScanPlugins(L"--low-priority --catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                    Quoted(work / L"servers") + L" " + Quoted(work / L"plugins"));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 1u);
}

} // namespace
