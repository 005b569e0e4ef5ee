// Three behaviours that every other test would let break unseen: the silence
// limit starts again at every line, a new modification time alone makes a
// file scanned again, and the catalogue is replaced whole, never rewritten in
// place.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace scan_test;
using namespace talvarine::client;

namespace {

std::wstring Arguments(const CWorkFolder& work, const std::wstring& options)
{
    return L"--json --catalog " + Quoted(work / L"plugins.json") + L" --servers " + Quoted(TestBinDir()) +
           L" --crash-dir " + Quoted(work / L"dumps") + L" " + options + L" " + Quoted(work / L"plugins");
}

nlohmann::json ChangesOf(const SRun& run)
{
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << run.out << run.err;
    return summary.is_discarded() ? nlohmann::json() : summary["changes"];
}

// A plug-in that calls its host without end is never silent for 2 s, however
// long it runs: only the limit for one plug-in ends it.
TEST(Pinned, ChattyPluginOutlivesAShortSilenceLimit)
{
    CWorkFolder work(L"chatty-silence");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"chatty.dll"), work / L"plugins\\chatty.dll"));
    const SRun run = RunScanPlugins(Arguments(work, L"--silence 2 --timeout 8 --no-retry"));
    EXPECT_EQ(run.exitCode, 1u) << run.out << run.err;
    const Catalogue catalogue = ReadCatalogue(work / L"plugins.json");
    ASSERT_EQ(catalogue.plugins.size(), 1u);
    const CatalogueEntry& chatty = catalogue.plugins[0];
    EXPECT_EQ(chatty.status, ScanStatus::TimedOut);
    EXPECT_NE(chatty.reason.find("still going after "), std::string::npos) << chatty.reason;
    EXPECT_NE(chatty.reason.find(", the limit for one plug-in"), std::string::npos) << chatty.reason;
    EXPECT_GT(chatty.seconds, 3 * 2.0); // three silence limits and more
}

// The same size and PE timestamp, another modification time: a file that was
// rebuilt or replaced is scanned again.
TEST(Pinned, NewModificationTimeAloneIsAnUpdate)
{
    CWorkFolder work(L"touched");
    MakeFolder(work / L"plugins");
    const std::wstring plugin = work / L"plugins\\synth.dll";
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), plugin));
    const SRun first = RunScanPlugins(Arguments(work, L""));
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;

    HANDLE file = CreateFileW(plugin.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written = {};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    ULARGE_INTEGER time;
    time.LowPart = written.dwLowDateTime;
    time.HighPart = written.dwHighDateTime;
    time.QuadPart -= 3600ull * 10000000; // an hour earlier
    written.dwLowDateTime = time.LowPart;
    written.dwHighDateTime = time.HighPart;
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);

    const SRun second = RunScanPlugins(Arguments(work, L""));
    EXPECT_EQ(second.exitCode, 0u) << second.out << second.err;
    EXPECT_EQ(ChangesOf(second), nlohmann::json::parse(R"({"new":0,"updated":1,"unchanged":0,"removed":0})"));
}

// The old catalogue's file is left whole, with its old text, and a new file
// takes the name: a hard link to the old one still reads the old text. (A
// reader's open handle would show the same, but under Wine, as on Windows
// before POSIX renames, a handle held on the old file makes the rename fail.)
TEST(Pinned, CatalogueIsReplacedNotRewritten)
{
    CWorkFolder work(L"atomic");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\a.dll"));
    ASSERT_EQ(RunScanPlugins(Arguments(work, L"")).exitCode, 0u);
    const std::string before = ReadBytes(work / L"plugins.json");
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(CreateHardLinkW((work / L"old.json").c_str(), (work / L"plugins.json").c_str(), nullptr))
        << GetLastError();
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"effect.dll"), work / L"plugins\\b.dll"));
    const SRun rescan = RunScanPlugins(Arguments(work, L""));
    EXPECT_EQ(rescan.exitCode, 0u) << rescan.out << rescan.err;
    EXPECT_EQ(ChangesOf(rescan), nlohmann::json::parse(R"({"new":1,"updated":0,"unchanged":1,"removed":0})"));
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 2u);

    EXPECT_EQ(ReadBytes(work / L"old.json"), before);
    EXPECT_FALSE(Exists(work / L"plugins.json.new"));
}

} // namespace
