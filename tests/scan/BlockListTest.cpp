// The user's block list end to end: a blocked plug-in is never loaded again,
// by any scan, until the block is lifted; and a host's own data per entry
// survives every rescan.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

// Returns only the file's own top-level entry: entries with a subPluginId share the path and are
// passed over. Paths are compared byte for byte, and the result is null when none matches.
const CatalogueEntry* Find(const Catalogue& catalogue, const std::string& path)
{
    for (const CatalogueEntry& entry : catalogue.plugins) {
        if (entry.path == path && !entry.subPluginId)
            return &entry;
    }
    return nullptr;
}

// Parses without exceptions, so output that is not JSON gives a discarded value. That counts as a
// test failure, reported with both of the run's streams.
nlohmann::json SummaryOf(const SRun& run)
{
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << run.out << run.err;
    return summary;
}

// Counts only plain files directly in the folder, and 0 when the folder cannot be listed. The
// tests use it to tell whether a scan wrote another crash dump.
size_t FilesIn(const std::wstring& folder)
{
    size_t count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        count += !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

// A new modification time, as a copy or an installer gives.
bool Touch(const std::wstring& path, int hours)
{
    // The file is opened only to write its attributes, and shares reads and writes, so its
    // contents are never touched.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
    // FILETIME counts 100-nanosecond ticks, so one hour is 3600 * 10,000,000 ticks, and hours 2
    // gives two hours after now.
    ticks.QuadPart += uint64_t(hours) * 3600 * 10000000;
    time = {ticks.LowPart, ticks.HighPart};
    // Only the last-write time changes; the creation and access times are passed as null and stay.
    const bool set = SetFileTime(file, nullptr, nullptr, &time) != FALSE;
    CloseHandle(file);
    return set;
}

std::wstring Upper(std::wstring text)
{
    // Upper-cases in place over the text's own length, with the system's case mapping.
    CharUpperBuffW(&text[0], DWORD(text.size()));
    return text;
}

class BlockList : public testing::Test
{
protected:
    // Each test gets its own work folder, holding a plugins folder to scan and an empty no-servers
    // folder that holds no server.
    BlockList() : m_work(L"block-list")
    {
        MakeFolder(m_work / L"plugins");
        MakeFolder(m_work / L"no-servers");
    }

    // The catalogue path is quoted and ends in a space, so further options can follow directly.
    std::wstring Catalog() const { return L"--catalog " + Quoted(m_work / L"plugins.json") + L" "; }
    // One job, JSON output, the fixture's catalogue and crash folder. The round's options come
    // before the path, so each round varies only its flags.
    SRun Scan(const std::wstring& options, const std::wstring& path, const std::wstring& servers = TestBinDir())
    {
        return RunScanPlugins(L"--json --jobs 1 --silence 60 --timeout 300 " + Catalog() + L"--servers " +
                              Quoted(servers) + L" --crash-dir " + Quoted(m_work / L"dumps") + L" " + options + L" " +
                              Quoted(path));
    }
    // Reads the catalogue anew from disk on each call.
    Catalogue Read() const { return ReadCatalogue(m_work / L"plugins.json"); }

    CWorkFolder m_work;
};

// What blocking is for: a plug-in that crashes its server is loaded by no
// scan once the user blocked it, whatever the options and whatever its file
// becomes; unblocked, the next scan loads it again.
TEST_F(BlockList, ABlockedCrashingPluginIsNeverLoadedAgain)
{
    const std::wstring crash = m_work / L"plugins\\Crashes On Load.dll";
    const std::wstring synth = m_work / L"plugins\\synth.dll";
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"crash.dll"), crash));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), synth));
    // Exit code 1 is what a scan gives when one of its plug-ins crashed; --no-retry keeps the
    // crashing plug-in to one load.
    const SRun first = Scan(L"--no-retry", m_work / L"plugins");
    ASSERT_EQ(first.exitCode, 1u) << first.out << first.err;
    const Catalogue crashed = Read();
    ASSERT_NE(Find(crashed, Utf8(crash)), nullptr);
    // A copy, because later reads replace the catalogue. Its attempts, log and dump are what every
    // blocked round must keep.
    const CatalogueEntry was = *Find(crashed, Utf8(crash));
    ASSERT_EQ(was.status, ScanStatus::Crashed);
    const size_t dumps = FilesIn(m_work / L"dumps");
    ASSERT_GE(dumps, 1u);

    // Named in another case, as a user types it.
    const SRun block = RunScanPlugins(Catalog() + L"--block " + Quoted(Upper(crash)));
    ASSERT_EQ(block.exitCode, 0u) << block.out << block.err;
    // A successful block prints nothing on either stream.
    EXPECT_EQ(block.out, "");
    EXPECT_EQ(block.err, "");
    {
        const Catalogue blocked = Read();
        const CatalogueEntry* entry = Find(blocked, Utf8(crash));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->blocked);
        EXPECT_EQ(entry->status, ScanStatus::Skipped);
        EXPECT_EQ(entry->reason, "blocked by the user");
        EXPECT_TRUE(entry->crash.has_value()); // why the user blocked it
        EXPECT_FALSE(Find(blocked, Utf8(synth))->blocked);
    }

    struct SRound
    {
        const char* name;
        std::wstring options;
        int touchHours; // 0: the file as it is
        // The changes object the run's JSON summary must show.
        const char* changes;
    };
    // The rounds run in order, each on the catalogue the one before left. The blocked file stays
    // skipped in every round, whether it counts as unchanged or updated.
    const SRound rounds[] = {
        {"a rescan", L"", 0, R"({"new":0,"updated":0,"unchanged":2,"removed":0})"},
        {"--full", L"--full", 0, R"({"new":0,"updated":1,"unchanged":1,"removed":0})"},
        {"--retry-failed", L"--retry-failed", 0, R"({"new":0,"updated":0,"unchanged":2,"removed":0})"},
        {"a new modification time", L"", 2, R"({"new":0,"updated":1,"unchanged":1,"removed":0})"},
        {"another one, with --full --retry-failed", L"--full --retry-failed", 4,
         R"({"new":0,"updated":2,"unchanged":0,"removed":0})"},
    };
    for (const SRound& round : rounds) {
        SCOPED_TRACE(round.name);
        // Touch sets the time to now plus the hours, so the last round's 4 gives a newer time than
        // the earlier round's 2.
        if (round.touchHours)
            ASSERT_TRUE(Touch(crash, round.touchHours));
        const SRun run = Scan(round.options, m_work / L"plugins");
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err; // ok and skipped only
        const nlohmann::json summary = SummaryOf(run);
        EXPECT_EQ(summary["counts"]["skipped"], 1) << run.out;
        EXPECT_EQ(summary["counts"]["crashed"], 0) << run.out;
        EXPECT_EQ(summary["changes"], nlohmann::json::parse(round.changes)) << run.out;
        // The only problem reported is the block itself. It is reported under the file's own
        // spelling, although the block named it in upper case.
        ASSERT_EQ(summary["problems"].size(), 1u) << run.out;
        EXPECT_EQ(summary["problems"][0]["path"], Utf8(crash));
        EXPECT_EQ(summary["problems"][0]["reason"], "blocked by the user");
        EXPECT_EQ(FilesIn(m_work / L"dumps"), dumps) << "a blocked plug-in was loaded";
        const Catalogue now = Read();
        const CatalogueEntry* entry = Find(now, Utf8(crash));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->blocked);
        EXPECT_EQ(entry->status, ScanStatus::Skipped);
        // Attempts, log and crash dump stay as the crashing scan left them, because the blocked
        // entry is never scanned again.
        EXPECT_EQ(entry->attempts, was.attempts);
        EXPECT_EQ(entry->log, was.log);
        ASSERT_TRUE(entry->crash.has_value());
        EXPECT_EQ(entry->crash->dump, was.crash->dump);
    }

    // Alone, it needs no server at all: none is there to start.
    const SRun alone = Scan(L"--full", crash, m_work / L"no-servers");
    EXPECT_EQ(alone.exitCode, 0u) << alone.out << alone.err;
    EXPECT_EQ(SummaryOf(alone)["counts"]["skipped"], 1) << alone.out;

    const SRun unblock = RunScanPlugins(Catalog() + L"--unblock " + Quoted(crash));
    ASSERT_EQ(unblock.exitCode, 0u) << unblock.out << unblock.err;
    EXPECT_FALSE(Find(Read(), Utf8(crash))->blocked);
    // Its file unchanged since the last scan, it is loaded again.
    const SRun again = Scan(L"--no-retry", m_work / L"plugins");
    EXPECT_EQ(again.exitCode, 1u) << again.out << again.err;
    EXPECT_EQ(SummaryOf(again)["counts"]["crashed"], 1) << again.out;
    // Exactly one more dump file: the plug-in was loaded again and crashed once.
    EXPECT_EQ(FilesIn(m_work / L"dumps"), dumps + 1);
    const CatalogueEntry* entry = Find(Read(), Utf8(crash));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->status, ScanStatus::Crashed);
    EXPECT_FALSE(entry->blocked);
}

// A host keeps its favourites on the entries; no rescan loses them, and the
// strict reader does not refuse the catalogue for them.
TEST_F(BlockList, TheHostsOwnDataSurvivesEveryRescan)
{
    const std::wstring synth = m_work / L"plugins\\synth.dll";
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), synth));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"effect.dll"), m_work / L"plugins\\effect.dll"));
    const SRun first = Scan(L"", m_work / L"plugins");
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;

    nlohmann::json text = nlohmann::json::parse(ReadBytes(m_work / L"plugins.json"));
    // Mixed types, including a number and a null in the array, so the host's data must come back
    // exactly as written, whatever its shape.
    const nlohmann::json host = nlohmann::json::parse(R"({"favourite": true, "tags": ["pads", 3, null]})");
    for (nlohmann::json& entry : text["plugins"]) {
        if (entry["path"] == Utf8(synth))
            entry["host"] = host;
    }
    // Rewrites the whole catalogue indented; the scans that follow must accept it as it is.
    ASSERT_TRUE(WriteBytes(m_work / L"plugins.json", text.dump(2)));

    struct SRound
    {
        const char* name;
        std::wstring options;
        int touchHours;
    };
    const SRound rounds[] = {
        {"a rescan", L"", 0},
        {"a changed file", L"", 3},
        {"--full", L"--full", 0},
    };
    for (const SRound& round : rounds) {
        SCOPED_TRACE(round.name);
        if (round.touchHours)
            ASSERT_TRUE(Touch(synth, round.touchHours));
        const SRun run = Scan(round.options, m_work / L"plugins");
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
        const nlohmann::json now = nlohmann::json::parse(ReadBytes(m_work / L"plugins.json"));
        // Counted over every entry, so the host data must stay on synth.dll alone and never be
        // copied to another entry.
        size_t withHost = 0;
        for (const nlohmann::json& entry : now["plugins"]) {
            if (entry.contains("host")) {
                ++withHost;
                EXPECT_EQ(entry["path"], Utf8(synth));
                EXPECT_EQ(entry["host"], host);
            }
        }
        EXPECT_EQ(withHost, 1u) << now.dump(2);
    }
    // Blocking and unblocking keep it too.
    EXPECT_EQ(RunScanPlugins(Catalog() + L"--block " + Quoted(synth)).exitCode, 0u);
    EXPECT_EQ(RunScanPlugins(Catalog() + L"--unblock " + Quoted(synth)).exitCode, 0u);
    // Parsed and compared as JSON values, so spacing and key order make no difference.
    EXPECT_EQ(nlohmann::json::parse(Find(Read(), Utf8(synth))->host), host);
}

// A block that cannot be done says why, and the catalogue stays as it was.
TEST_F(BlockList, RefusedBlocksChangeNothing)
{
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), m_work / L"plugins\\synth.dll"));
    const SRun first = Scan(L"", m_work / L"plugins");
    ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;
    // The catalogue's bytes before any refused command; every row and the locked case below must
    // leave them exactly as they are.
    const std::string before = ReadBytes(m_work / L"plugins.json");
    // A file that is not a catalogue; naming it as one must not change it.
    ASSERT_TRUE(WriteBytes(m_work / L"notes.json", "my own notes"));

    struct SRow
    {
        const char* name;
        std::wstring arguments;
        const char* errorHas;
    };
    // Each row fails for its own reason. In the first, a real entry is paired with a path that
    // names none, and the whole command is refused.
    const SRow rows[] = {
        {"a path that names no entry",
         Catalog() + L"--block " + Quoted(m_work / L"plugins\\synth.dll") + L" " + Quoted(m_work / L"plugins\\other.dll"),
         "no entry of the catalogue"},
        {"a path outside every entry's folder", Catalog() + L"--unblock " + Quoted(m_work / L"elsewhere"),
         "no entry of the catalogue"},
        {"no catalogue there", L"--catalog " + Quoted(m_work / L"none\\none.json") + L" --block " +
                                   Quoted(m_work / L"plugins\\synth.dll"),
         "does not exist"},
        {"not a catalogue", L"--catalog " + Quoted(m_work / L"notes.json") + L" --block " +
                                Quoted(m_work / L"plugins\\synth.dll"),
         "not a plug-in catalogue"},
        {"block and unblock at once", Catalog() + L"--block " + Quoted(m_work / L"plugins\\synth.dll") +
                                          L" --unblock " + Quoted(m_work / L"plugins\\synth.dll"),
         "excludes"},
        {"a scan path beside --block", Quoted(m_work / L"plugins") + L" " + Catalog() + L"--block " +
                                           Quoted(m_work / L"plugins\\synth.dll"),
         "scan nothing"},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SRun run = RunScanPlugins(row.arguments);
        // Every refusal exits with 2 and writes exactly one line to standard error, beginning with
        // the program's name.
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_EQ(run.err.rfind("scan-plugins: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(row.errorHas), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }

    // A running scan holds the catalogue's lock: the block waits for no one and changes nothing.
    {
        // The test takes the catalogue's lock itself, as a scan does, and holds it until this
        // block ends; the command runs while it is taken.
        CCatalogueLock scan;
        std::string failure;
        ASSERT_TRUE(scan.Take(m_work / L"plugins.json", failure)) << failure;
        const SRun run = RunScanPlugins(Catalog() + L"--block " + Quoted(m_work / L"plugins\\synth.dll"));
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_NE(run.err.find("is being written by another scan"), std::string::npos) << run.err;
    }
    // Checked after the lock is released: no refused command, the locked one included, changed a
    // byte of either file.
    EXPECT_EQ(ReadBytes(m_work / L"plugins.json"), before);
    EXPECT_EQ(ReadBytes(m_work / L"notes.json"), "my own notes");
    EXPECT_FALSE(Exists(m_work / L"none")) << "a mistyped catalogue path made a folder";
}

} // namespace
