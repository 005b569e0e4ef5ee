// Paths longer than the server's one read, and the program's answers to bad
// usage and to a scan that cannot run.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/PluginFile_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <string>

using namespace scan_test;
using namespace talvarine::client;

namespace {

// The server reads one command of at most 1023 bytes with its line feed.
struct SPathCase
{
    const char* name;
    size_t longBytes;  // UTF-8 bytes of the full path
    size_t shortBytes; // of its 8.3 form; 0: the volume has none
    size_t suffix;     // ">0000002E" for a sub-plug-in
    int expected;      // 0 nothing fits, 1 the full path, 2 the 8.3 path
};

const SPathCase kPathCases[] = {
    {"short path is sent as it is", 40, 20, 0, 1},
    {"full path of 1022 bytes fits exactly", 1022, 200, 0, 2}, // over MAX_PATH: the 8.3 form wins
    {"full path of 1022 bytes without 8.3 form", 1022, 0, 0, 1},
    {"full path of 1023 bytes goes as 8.3", 1023, 200, 0, 2},
    {"too long and no 8.3 name: skipped", 1023, 0, 0, 0},
    {"8.3 form too long as well: skipped", 1500, 1100, 0, 0},
    {"sub-plug-in id tips the full path over", 1015, 0, 9, 0},
    {"sub-plug-in id with an 8.3 form", 1015, 100, 9, 2},
    {"sub-plug-in path that fits with its id", 1013, 0, 9, 1},
    {"past MAX_PATH but 8.3 under it: 8.3 for the loader", 300, 100, 0, 2},
    {"past MAX_PATH and 8.3 past it too: full path", 300, 280, 0, 1},
};

std::string PathOf(size_t bytes, char fill)
{
    std::string path = "C:\\";
    path.append(bytes - path.size(), fill);
    return path;
}

TEST(ServerPath, ChoosesThePathThatFitsTheServersRead)
{
    for (const SPathCase& row : kPathCases) {
        SCOPED_TRACE(row.name);
        const std::string longPath = PathOf(row.longBytes, 'l');
        const std::string shortPath = row.shortBytes ? PathOf(row.shortBytes, 's') : std::string();
        const std::optional<std::string> chosen = ServerPath(longPath, shortPath, std::string(row.suffix, '9'));
        if (row.expected == 0)
            EXPECT_FALSE(chosen.has_value());
        else if (row.expected == 1)
            EXPECT_EQ(chosen, longPath);
        else
            EXPECT_EQ(chosen, shortPath);
    }
}

// A plug-in deep enough that its full path does not fit the server's read.
// Wine gives every file on Z: an 8.3 name, so the scan goes through it; a
// volume without 8.3 names is what ServerPath's table covers.
TEST(ServerPath, DeepPluginIsScannedThroughItsShortPath)
{
    CWorkFolder work(L"deep");
    std::wstring folder = work.Path();
    while (Utf8(folder).size() < 1100) {
        folder += L"\\" + std::wstring(200, L'd');
        ASSERT_TRUE(MakeFolder(folder));
    }
    const std::wstring plugin = folder + L"\\Deep Synth.dll";
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), plugin));
    wchar_t shortPath[2048] = {};
    const DWORD length = GetShortPathNameW((L"\\\\?\\" + plugin).c_str(), shortPath, 2048);
    ASSERT_GT(length, 0u) << "no 8.3 name on this volume";

    const SRun run = RunScanPlugins(L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                    Quoted(TestBinDir()) + L" " + Quoted(work.Path()));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    Catalogue catalogue;
    bool exists = false;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueFile(work / L"plugins.json", catalogue, exists, failure)) << failure;
    ASSERT_EQ(catalogue.plugins.size(), 1u);
    const CatalogueEntry& entry = catalogue.plugins[0];
    EXPECT_EQ(entry.status, ScanStatus::Ok) << entry.reason;
    // The catalogue names it by its long path; the 8.3 form is what was sent.
    EXPECT_EQ(entry.path, Utf8(plugin));
    ASSERT_FALSE(entry.log.empty());
    EXPECT_EQ(entry.log[0].rfind("info:Scanning plugin: '", 0), 0u) << entry.log[0];
    EXPECT_NE(entry.log[0].find('~'), std::string::npos) << entry.log[0];
    EXPECT_LE(entry.log[0].size(), 1022u + 24u);
    ASSERT_TRUE(entry.record.has_value());
    EXPECT_EQ(entry.record->name, "synth");
}

TEST(Usage, BadUsageAndScansThatCannotRunExitWithTwo)
{
    CWorkFolder work(L"usage");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    ASSERT_TRUE(WriteBytes(work / L"notes.json", "my own notes, not a catalogue"));
    MakeFolder(work / L"empty");

    struct SRow
    {
        const char* name;
        std::wstring arguments;
        const char* errorHas;
    };
    const SRow rows[] = {
        {"unknown format", L"--formats vst2,vst4 " + Quoted(work / L"plugins"), "vst4"},
        {"unknown option", L"--frobnicate " + Quoted(work / L"plugins"), "frobnicate"},
        {"silence not a number", L"--silence soon " + Quoted(work / L"plugins"), "silence"},
        {"path that does not exist", Quoted(work / L"nowhere"), "does not exist"},
        {"no server in the servers folder", L"--servers " + Quoted(work / L"empty") + L" --catalog " +
                                                Quoted(work / L"a.json") + L" " + Quoted(work / L"plugins"),
         "--servers"},
        {"catalogue that is something else", L"--catalog " + Quoted(work / L"notes.json") + L" --servers " +
                                                 Quoted(TestBinDir()) + L" " + Quoted(work / L"plugins"),
         "not a plug-in catalogue"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SRun run = RunScanPlugins(row.arguments);
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_EQ(run.err.rfind("scan-plugins: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(row.errorHas), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The file that was not a catalogue is left as it was.
    EXPECT_EQ(ReadBytes(work / L"notes.json"), "my own notes, not a catalogue");
}

TEST(Usage, AllOkExitsWithZeroAndTheCatalogueIsReplaced)
{
    CWorkFolder work(L"ok");
    MakeFolder(work / L"plugins");
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"notalib.dll"), work / L"plugins\\notalib.dll"));
    const std::wstring arguments = L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                   Quoted(TestBinDir()) + L" " + Quoted(work / L"plugins");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const SRun run = RunScanPlugins(arguments);
        EXPECT_EQ(run.exitCode, 0u) << run.err; // ok and skipped only
        EXPECT_NE(run.out.find("Scanned 2 plug-ins in "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": 1 ok, 1 skipped."), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Catalogue: " + Utf8(work / L"plugins.json")), std::string::npos) << run.out;
        Catalogue catalogue;
        bool exists = false;
        std::string failure;
        ASSERT_TRUE(ReadCatalogueFile(work / L"plugins.json", catalogue, exists, failure)) << failure;
        EXPECT_EQ(catalogue.plugins.size(), 2u);
    }
}

} // namespace
