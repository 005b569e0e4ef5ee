// Where a server's dumps go: a crash is a crash whether or not the host named a
// crash folder, and a dump that an earlier host left behind is never taken for
// this plug-in's.

#include "scan/ScanWork.h"

#include "client/ServerSession_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <string>

using namespace scan_test;
using namespace talvarine::client;

namespace {

ServerSettings OwnServer(const std::wstring& crashFolder)
{
    ServerSettings settings;
    settings.program = BinDir(OwnPlatform()) + L"TalvarineScanServer." + WideFromUtf8(OwnPlatform()) + L".exe";
    settings.platform = OwnPlatform();
    settings.crashFolder = crashFolder;
    return settings;
}

CommandResult ScanOne(const ServerSettings& settings, const std::wstring& plugin, const ScanLimits& limits)
{
    CServerSession session(settings);
    std::string failure;
    if (!session.Start(limits, nullptr, failure)) {
        ADD_FAILURE() << failure;
        return CommandResult();
    }
    return session.Scan(Utf8FromWide(plugin), limits, nullptr, nullptr);
}

// No crash folder named: the client's own takes the dump, so that exit code 9
// with a dump is still a crash, not the plug-in calling ExitProcess.
TEST(DumpFolder, WithoutACrashFolderACrashIsStillACrash)
{
    CWorkFolder work(L"no-crash-folder");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"crash.dll"), work / L"crash.dll"));
    const CommandResult result = ScanOne(OwnServer(L""), work / L"crash.dll", ScanLimits());
    EXPECT_EQ(result.status, ScanStatus::Crashed) << result.reason;
    ASSERT_TRUE(result.crash.has_value()) << result.reason;
    EXPECT_EQ(result.crash->module, "crash.dll");
    const std::wstring dump = WideFromUtf8(result.crash->dump);
    EXPECT_NE(dump.find(L"\\TalvarineScanServer crash dumps\\crash.dll.ScanServer-"), std::wstring::npos)
        << result.crash->dump;
    EXPECT_TRUE(Exists(dump));
    DeleteFileW(dump.c_str());

    // ExitProcess(9) without a dump stays what it is.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"exit-9.dll"), work / L"exit-9.dll"));
    const CommandResult exit9 = ScanOne(OwnServer(L""), work / L"exit-9.dll", ScanLimits());
    EXPECT_EQ(exit9.status, ScanStatus::Ended) << exit9.reason;
    EXPECT_NE(exit9.reason.find("exit code 9 but no crash dump"), std::string::npos) << exit9.reason;
}

// Dump folders that an earlier host of the same process id left behind, each
// holding a dump nobody collected: a new server never writes into one of them,
// so their dumps neither turn an ExitProcess(9) into a crash nor give a hung
// plug-in the time a crash filter gets to write its dump.
TEST(DumpFolder, DumpsLeftBehindAreNeverThisPlugInsCrash)
{
    CWorkFolder work(L"stale-dumps");
    const std::wstring crashFolder = work / L"dumps";
    ASSERT_TRUE(MakeFolder(crashFolder));
    const std::string stale = "MDMP stale";
    for (int i = 1; i <= 400; ++i) {
        const std::wstring folder =
            crashFolder + L"\\server-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(i);
        ASSERT_TRUE(MakeFolder(folder));
        ASSERT_TRUE(WriteBytes(folder + L"\\ScanServer-x64-2020-01-01-00-00-00.mdmp", stale));
    }
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"exit-9.dll"), work / L"exit-9.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"hang.dll"), work / L"hang.dll"));

    const CommandResult exit9 = ScanOne(OwnServer(crashFolder), work / L"exit-9.dll", ScanLimits());
    EXPECT_EQ(exit9.status, ScanStatus::Ended) << exit9.reason;
    EXPECT_NE(exit9.reason.find("exit code 9 but no crash dump"), std::string::npos) << exit9.reason;

    ScanLimits short_;
    short_.silenceSeconds = 2;
    short_.totalSeconds = 300;
    const CommandResult hang = ScanOne(OwnServer(crashFolder), work / L"hang.dll", short_);
    EXPECT_EQ(hang.status, ScanStatus::TimedOut) << hang.reason;
    // The silence limit, not the minute a dump being written gets.
    EXPECT_LT(hang.seconds, 30) << hang.reason;
}

} // namespace
