// The one place the host waits for a server: limits of any size, a wait that
// fails, and many servers started at once from several threads.

#include "scan/ScanWork.h"

#include "client/ServerSession_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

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

// A handle value that is no handle: every wait on it fails.
const HANDLE kNoHandle = reinterpret_cast<HANDLE>(uintptr_t(0xBAD0));

// A wait that fails is the host's trouble: the server is ended and the command
// has an error, not a cancel, not an end blamed on the plug-in, not a spin.
TEST(ServerWait, AFailedWaitIsAnErrorThatEndsTheServer)
{
    CWorkFolder work(L"wait-failed");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"synth.dll"));
    const ScanLimits limits;
    {
        CServerSession session(OwnServer(work / L"dumps"));
        std::string failure;
        ASSERT_TRUE(session.Start(limits, nullptr, failure)) << failure;
        const DWORD processId = session.ProcessId();
        const CommandResult result = session.Scan(Utf8FromWide(work / L"synth.dll"), limits, kNoHandle, nullptr);
        EXPECT_EQ(result.status, ScanStatus::Failed) << result.reason;
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.reason.rfind("the scan could not be watched (waiting for the scan server failed: ", 0), 0u)
            << result.reason;
        EXPECT_FALSE(session.Ready());
        // Ended, not left behind.
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
        if (process) {
            EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
            CloseHandle(process);
        }
    }
    {
        CServerSession session(OwnServer(work / L"dumps"));
        std::string failure;
        EXPECT_FALSE(session.Start(limits, kNoHandle, failure));
        EXPECT_NE(failure.find("cannot wait for "), std::string::npos) << failure;
    }
}

// Limits of any size are held to a range: no conversion overflows, no
// deadline wraps, no wait becomes endless or zero.
TEST(ServerWait, LimitsAreClampedToTheirRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        double asked, expected;
    } rows[] = {
        {-1, ScanLimits::kMinSeconds},  {0, ScanLimits::kMinSeconds},      {0.1, ScanLimits::kMinSeconds},
        {0.5, 0.5},                     {60, 60},                          {86400, 86400},
        {1e300, ScanLimits::kMaxSeconds}, {infinity, ScanLimits::kMaxSeconds}, {-infinity, ScanLimits::kMinSeconds},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        ScanLimits limits;
        limits.silenceSeconds = row.asked;
        limits.totalSeconds = row.asked;
        const ScanLimits clamped = limits.Clamped();
        EXPECT_EQ(clamped.silenceSeconds, row.expected);
        EXPECT_EQ(clamped.totalSeconds, row.expected);
    }
    ScanLimits notANumber;
    notANumber.silenceSeconds = nan;
    notANumber.totalSeconds = nan;
    EXPECT_EQ(notANumber.Clamped().silenceSeconds, ScanLimits().silenceSeconds);
    EXPECT_EQ(notANumber.Clamped().totalSeconds, ScanLimits().totalSeconds);
}

// Huge limits are a day, not an overflow that ends a plug-in at once.
TEST(ServerWait, HugeLimitsLetAPlugInFinish)
{
    CWorkFolder work(L"huge-limits");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"synth.dll"));
    const double huge[] = {1e300, std::numeric_limits<double>::infinity(), 1.8e16};
    for (double seconds : huge) {
        SCOPED_TRACE(seconds);
        ScanLimits limits;
        limits.silenceSeconds = seconds;
        limits.totalSeconds = seconds;
        CServerSession session(OwnServer(work / L"dumps"));
        std::string failure;
        ASSERT_TRUE(session.Start(limits, nullptr, failure)) << failure;
        const CommandResult result = session.Scan(Utf8FromWide(work / L"synth.dll"), limits, nullptr, nullptr);
        EXPECT_EQ(result.status, ScanStatus::Ok) << result.reason;
    }
}

// scan-plugins refuses limits outside the range, naming it.
TEST(ServerWait, CommandLineRefusesLimitsOutsideTheRange)
{
    CWorkFolder work(L"limits-cli");
    for (const wchar_t* option : {L"--silence 0.1", L"--timeout 0", L"--silence 86401", L"--timeout 1e9"}) {
        SCOPED_TRACE(Utf8FromWide(option));
        const SRun run = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" " + option + L" " +
                                        Quoted(work.Path()));
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_NE(run.err.find("0.5"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("86400"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(work / L"plugins.json"));
    }
}

// The handle values open in this process now (the low range Windows and Wine hand out).
std::vector<HANDLE> OpenHandles()
{
    std::vector<HANDLE> open;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            open.push_back(reinterpret_cast<HANDLE>(value));
    }
    return open;
}

// A host that closes a handle value it does not own (closed twice: the system
// had handed the value out again) must not end a server. Closing the last
// handle of a server's job ends it with exit code 0: a server that "ended
// with exit code 0, starting the scan", with an empty log, before it read its
// first command.
TEST(ServerWait, AStrayCloseOfTheSessionsHandlesDoesNotEndItsServer)
{
    CWorkFolder work(L"stray-close");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"synth.dll"));
    const std::string plugin = Utf8FromWide(work / L"synth.dll");
    ASSERT_TRUE(MakeFolder(work / L"dumps"));
    const std::vector<HANDLE> before = OpenHandles();
    CServerSession session(OwnServer(work / L"dumps"));
    std::string failure;
    ASSERT_TRUE(session.Start(ScanLimits(), nullptr, failure)) << failure;
    // The new job handles: the server's. (Other handles are not all ours to
    // protect under Wine: it keeps a process handle of its own to a child, and
    // it drops a pipe handle's Unix descriptor at any close attempt, protected
    // or not.)
    size_t closed = 0;
    for (HANDLE handle : OpenHandles()) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
        if (std::find(before.begin(), before.end(), handle) == before.end() &&
            QueryInformationJobObject(handle, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                      nullptr)) {
            CloseHandle(handle);
            ++closed;
        }
    }
    EXPECT_EQ(closed, 1u);
    const CommandResult result = session.Scan(plugin, ScanLimits(), nullptr, nullptr);
    EXPECT_EQ(result.status, ScanStatus::Ok) << result.reason;
    ASSERT_FALSE(result.log.empty());
    EXPECT_EQ(result.log[0], "info:Scanning plugin: '" + plugin + "'");
}

// Servers started at the same moment from several threads, each handed only
// its own pipe ends: every one gets its command and answers it. A pipe end
// given to the wrong server, or closed early, shows here as a server that
// ends (exit code 0) before its first command, or as a scan that never ends.
TEST(ServerWait, ServersStartedTogetherEachServeTheirOwnCommand)
{
    CWorkFolder work(L"many-starts");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"synth.dll"));
    const std::string plugin = Utf8FromWide(work / L"synth.dll");
    constexpr int kThreads = 4, kRounds = 6;
    std::vector<std::vector<std::string>> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                CServerSession session(OwnServer(work / L"dumps"));
                std::string failure;
                if (!session.Start(ScanLimits(), nullptr, failure)) {
                    problems[t].push_back("start: " + failure);
                    continue;
                }
                const CommandResult result = session.Scan(plugin, ScanLimits(), nullptr, nullptr);
                if (result.status != ScanStatus::Ok)
                    problems[t].push_back(std::string(StatusWord(result.status)) + ": " + result.reason);
                else if (result.log.empty() || result.log[0] != "info:Scanning plugin: '" + plugin + "'")
                    problems[t].push_back("a log that is not this command's");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string& problem : problems[t])
            ADD_FAILURE() << "thread " << t << ": " << problem;
    }
}

} // namespace
