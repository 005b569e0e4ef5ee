// The servers one scanning thread uses in turn: a server retired after its
// plug-ins ends in the background, and the thread that ends it is joined once
// it is done, not kept until the end of the scan.

#include "scan/ScanWork.h"

#include "client/ServerRotation_win.h"
#include "client/WinText_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

TEST(ServerRotation, RetiredServersAreJoinedAsTheyEnd)
{
    CWorkFolder work(L"rotation");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"synth.dll"));
    ServerSettings settings;
    settings.program = BinDir(OwnPlatform()) + L"TalvarineScanServer." + WideFromUtf8(OwnPlatform()) + L".exe";
    settings.platform = OwnPlatform();
    settings.crashFolder = work / L"dumps";
    const std::string plugin = Utf8FromWide(work / L"synth.dll");

    CServerRotation servers(settings, ScanLimits(), 1, nullptr); // a fresh server for every plug-in
    std::vector<HANDLE> retired;
    constexpr int kPlugins = 5;
    for (int i = 0; i < kPlugins; ++i) {
        std::string failure;
        CServerSession* server = servers.Next(failure);
        ASSERT_NE(server, nullptr) << failure;
        if (i < kPlugins - 1)
            retired.push_back(OpenProcess(SYNCHRONIZE, FALSE, server->ProcessId()));
        const CommandResult result = server->Scan(plugin, ScanLimits(), nullptr, nullptr);
        EXPECT_EQ(result.status, ScanStatus::Ok) << result.reason;
        servers.Scanned();
    }
    // The last one retires at the next Next; the others are retired already.
    // Each ends once it has freed its libraries; the thread that stopped it
    // ends right after, and is joined the next time the rotation looks.
    for (HANDLE process : retired) {
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
        CloseHandle(process);
    }
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while (servers.Retiring() > 0 && GetTickCount64() < deadline)
        Sleep(20);
    EXPECT_EQ(servers.Retiring(), 0u);
}

} // namespace
