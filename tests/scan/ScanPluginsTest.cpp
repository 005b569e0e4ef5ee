// scan-plugins.exe end to end: one scan of a folder that holds every way a
// plug-in can end, in both bitnesses, with the real servers. Every plug-in must
// get the right status and a reason a person understands, and the scan must go
// on past each of them.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/DumpTriage_win.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

// One expected outcome per fixture. Each text in reasonHas is looked for on its own with find, so
// the pieces may sit anywhere in the reason and in any order. An empty list checks only the status
// and whether the reason is empty.
struct SCase
{
    const wchar_t* fixture; // in bin\fixtures\ of the build
    ScanStatus status;
    std::vector<std::string> reasonHas; // pieces the reason must hold
};

// What each fixture must end as. Paths in the scan are <platform>\<fixture>.
const SCase kCases[] = {
    {L"synth.dll", ScanStatus::Ok, {}},
    {L"effect.dll", ScanStatus::Ok, {}},
    {L"shell.dll", ScanStatus::Ok, {}},
    {L"entry-null.dll", ScanStatus::Failed, {"Entry point returned NULL"}},
    {L"missing-dependency-plugin.dll", ScanStatus::Failed, {"Failed to load library, err=126 (", "missing"}},
    {L"crash.dll", ScanStatus::Crashed, {"access violation (0xC0000005) in crash.dll+0x", "on the main thread", "in the entry point"}},
    // The server writes no line between the entry point's return and effClose
    // unless the plug-in calls the host, so this crash reads as "in the entry point" too.
    {L"dispatch-crash.dll", ScanStatus::Crashed, {"access violation (0xC0000005) in dispatch-crash.dll+0x", "on the main thread"}},
    {L"thread-crash.dll", ScanStatus::Crashed, {"access violation (0xC0000005) in thread-crash.dll+0x", "on a plug-in thread", "in the entry point"}},
    {L"abort.dll", ScanStatus::Ended, {"the plug-in ended the scan server", "exit code 3, abort", "in the entry point"}},
    {L"exit-3.dll", ScanStatus::Ended, {"exit code 3", "in the entry point"}},
    {L"exit-9.dll", ScanStatus::Ended, {"exit code 9 but no crash dump", "in the entry point"}},
    {L"no-entry-point.dll", ScanStatus::Skipped, {"not a VST2 plug-in"}},
    {L"version_none.dll", ScanStatus::Skipped, {"not a VST2 plug-in"}},
    {L"notalib.dll", ScanStatus::Skipped, {"not a library"}},
};

// All tests share one scan, run once in SetUpTestSuite, whose results sit in the static members
// below. An ASSERT failing in setup returns from SetUpTestSuite only and leaves catalogueRead
// false, so every test begins by asserting catalogueRead.
class ScanPlugins : public testing::Test
{
protected:
    // One scan for the whole suite: it is what a musician's folder looks like.
    static void SetUpTestSuite()
    {
        // CWorkFolder puts this under the test's bin folder as scan-work-all-<pid>-<n>, and
        // removes it in TearDownTestSuite.
        work = std::make_unique<CWorkFolder>(L"all");
        ASSERT_TRUE(MakeServerFolder(*work / L"servers"));
        MakeFolder(*work / L"plugins");
        // Makes one subfolder per scanned platform, for example plugins\x64 and plugins\x86. Each
        // is filled with every fixture taken from that platform's own bin\fixtures.
        for (const std::string& platform : Platforms()) {
            // Platform names are plain ASCII, so widening each byte gives the right wide text.
            const std::wstring folder = *work / (L"plugins\\" + std::wstring(platform.begin(), platform.end()));
            MakeFolder(folder);
            for (const SCase& row : kCases)
                ASSERT_TRUE(CopyInto(FixtureOf(platform, row.fixture), folder + L"\\" + row.fixture))
                    << Utf8(FixtureOf(platform, row.fixture));
        }
        // arm64.dll lies in plugins itself, not in a platform subfolder, so it is found before any
        // of the subfolders.
        ASSERT_TRUE(WriteBytes(*work / L"plugins\\arm64.dll", Arm64Header()));
        // Not a *.dll: not found in a folder.
        ASSERT_TRUE(WriteBytes(*work / L"plugins\\readme.txt", "not a plug-in"));

        // The catalogue goes to plugins.json and the dumps to dumps. The limits are 30 seconds of
        // silence and 120 seconds in all, and the JSON summary goes to standard output. The folder
        // to scan comes last, and every path passes through Quoted.
        run = RunScanPlugins(L"--catalog " + Quoted(*work / L"plugins.json") + L" --servers " +
                             Quoted(*work / L"servers") + L" --crash-dir " + Quoted(*work / L"dumps") +
                             L" --silence 30 --timeout 120 --json " + Quoted(*work / L"plugins"));
        bool exists = false;
        std::string failure;
        // A catalogue that reads but does not exist still counts as not read, because exists must
        // be true as well.
        catalogueRead = ReadCatalogueFile(*work / L"plugins.json", catalogue, exists, failure) && exists;
        catalogueFailure = failure;
    }

    // Destroying the CWorkFolder deletes the plug-ins, dumps and catalogue file. The catalogue
    // already read stays in memory.
    static void TearDownTestSuite() { work.reset(); }

    // Builds the same UTF-8 path the scan records, work\plugins\<platform>\<fixture>, so that Find
    // can compare the strings exactly.
    static std::string PluginPath(const std::string& platform, const std::wstring& fixture)
    {
        return Utf8(*work / (L"plugins\\" + std::wstring(platform.begin(), platform.end()) + L"\\" + fixture));
    }

    // Linear search that returns the first entry matching both path and sub-plug-in id. With no
    // sub given it matches only a library's own entry, never the sub-plug-in entries that share
    // its path. It returns nullptr when nothing matches.
    static const CatalogueEntry* Find(const std::string& path, std::optional<uint32_t> sub = std::nullopt)
    {
        for (const CatalogueEntry& entry : catalogue.plugins) {
            if (entry.path == path && entry.subPluginId == sub)
                return &entry;
        }
        return nullptr;
    }

    static std::unique_ptr<CWorkFolder> work;
    static SRun run;
    static Catalogue catalogue;
    static bool catalogueRead;
    static std::string catalogueFailure;
};

std::unique_ptr<CWorkFolder> ScanPlugins::work;
SRun ScanPlugins::run;
Catalogue ScanPlugins::catalogue;
bool ScanPlugins::catalogueRead = false;
std::string ScanPlugins::catalogueFailure;

// Skipped entries never reached a server, so they must have zero attempts, and their platform and
// log are not checked. All other entries must carry the platform they ran under and a log that is
// not empty.
TEST_F(ScanPlugins, EveryPluginEndsWithItsStatusAndAReason)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure << "\n" << run.err;
    // A missing sibling build is a failure but does not stop the test. Platforms() then lists only
    // the own platform, so only that one is checked.
    if (!BuildPresent(OtherPlatform()))
        ADD_FAILURE() << "the " << OtherPlatform() << " build is missing: only " << OwnPlatform() << " was scanned";
    for (const std::string& platform : Platforms()) {
        for (const SCase& row : kCases) {
            SCOPED_TRACE(platform + " " + Utf8(row.fixture));
            const CatalogueEntry* entry = Find(PluginPath(platform, row.fixture));
            // ASSERT stops the whole test at the first missing entry, since the checks after it
            // would dereference null.
            ASSERT_NE(entry, nullptr) << run.err;
            // The status words are compared instead of the enum values, so a failure prints
            // readable words next to the reason.
            EXPECT_STREQ(StatusWord(entry->status), StatusWord(row.status)) << entry->reason;
            if (row.status == ScanStatus::Ok)
                EXPECT_EQ(entry->reason, "");
            else
                EXPECT_NE(entry->reason, "");
            for (const std::string& piece : row.reasonHas)
                EXPECT_NE(entry->reason.find(piece), std::string::npos) << entry->reason;
            if (row.status != ScanStatus::Skipped) {
                EXPECT_EQ(entry->platform, platform);
                EXPECT_FALSE(entry->log.empty());
            } else {
                EXPECT_EQ(entry->attempts, 0);
            }
        }
    }
}

// The header reader sees an ARM64 machine, so the file is skipped before any server starts.
// readme.txt is not a *.dll, so it never gets an entry at all.
TEST_F(ScanPlugins, ArmLibraryAndTextFileAreSkippedWithoutAServer)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure;
    const CatalogueEntry* arm = Find(Utf8(*work / L"plugins\\arm64.dll"));
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->status, ScanStatus::Skipped);
    EXPECT_EQ(arm->reason, "unsupported processor arm64");
    EXPECT_EQ(arm->attempts, 0);
    EXPECT_TRUE(arm->log.empty());
    EXPECT_EQ(Find(Utf8(*work / L"plugins\\readme.txt")), nullptr);
}

TEST_F(ScanPlugins, OkRecordsAreReadIntoTheCatalogue)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure;
    for (const std::string& platform : Platforms()) {
        SCOPED_TRACE(platform);
        const CatalogueEntry* synth = Find(PluginPath(platform, L"synth.dll"));
        ASSERT_NE(synth, nullptr);
        ASSERT_TRUE(synth->record.has_value());
        EXPECT_EQ(synth->record->id, 0x53796E31u);
        EXPECT_EQ(synth->record->name, "synth");
        EXPECT_EQ(synth->record->vendor, "Fixture Vendor");
        EXPECT_EQ(synth->record->platform, platform);
        EXPECT_EQ(synth->record->category, 2);
        EXPECT_TRUE(synth->record->wantsMidi);
        // An Ok plug-in is scanned once, so it has no first attempt kept beside the final one.
        EXPECT_EQ(synth->attempts, 1);
        EXPECT_FALSE(synth->firstAttempt.has_value());
        EXPECT_GT(synth->file.size, 0u);
        EXPECT_NE(synth->file.peTimestamp, 0u);
        EXPECT_EQ(synth->file.modified.size(), 20u) << synth->file.modified;
        // The log is the server's lines as received, the record's included.
        ASSERT_FALSE(synth->log.empty());
        // The first log line is the server's "Scanning plugin" line naming the full path. The last
        // one must be the record line.
        EXPECT_EQ(synth->log.front(), "info:Scanning plugin: '" + synth->path + "'");
        EXPECT_EQ(synth->log.back(), ">:}");
    }
}

TEST_F(ScanPlugins, ShellGetsOneEntryPerSubPluginScannedInTheSameServer)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure;
    for (const std::string& platform : Platforms()) {
        SCOPED_TRACE(platform);
        const std::string path = PluginPath(platform, L"shell.dll");
        const CatalogueEntry* shell = Find(path);
        ASSERT_NE(shell, nullptr);
        ASSERT_TRUE(shell->record.has_value());
        EXPECT_EQ(shell->record->category, 10);
        ASSERT_EQ(shell->record->shells.size(), 2u); // Alpha came twice
        const std::pair<uint32_t, const char*> subs[] = {{0x11, "Alpha"}, {0x22, "Beta"}};
        for (const auto& [id, name] : subs) {
            const CatalogueEntry* sub = Find(path, id);
            ASSERT_NE(sub, nullptr) << name;
            EXPECT_EQ(sub->status, ScanStatus::Ok) << sub->reason;
            ASSERT_TRUE(sub->record.has_value());
            EXPECT_EQ(sub->record->id, id);
            EXPECT_EQ(sub->record->name, name);
            // The shell's library stayed loaded in the server for its sub-plug-ins.
            ASSERT_GE(sub->log.size(), 2u);
            // ">%08X" writes '>' and eight hex digits, 10 bytes with the terminator, so 16 is
            // enough. For id 0x11 this gives ">00000011", appended to the shell's path.
            char command[16];
            snprintf(command, sizeof(command), ">%08X", id);
            EXPECT_EQ(sub->log[0], "info:Scanning plugin: '" + path + command + "'");
            // This second line proves the sub-plug-in was scanned in the server that already held
            // the shell's library.
            EXPECT_EQ(sub->log[1], "info:Re-using previous library instance...");
        }
        // The shell's entry comes first, then its sub-plug-ins in the shell's order.
        size_t at = 0;
        // Finds the shell's own entry, the one without a sub-plug-in id. If there is none, at ends
        // equal to the size and the ASSERT below fails.
        while (at < catalogue.plugins.size() && !(catalogue.plugins[at].path == path && !catalogue.plugins[at].subPluginId))
            ++at;
        // at + 2 < size guarantees both entries after the shell exist before they are indexed.
        ASSERT_LT(at + 2, catalogue.plugins.size());
        EXPECT_EQ(catalogue.plugins[at + 1].subPluginId, std::optional<uint32_t>(0x11));
        EXPECT_EQ(catalogue.plugins[at + 2].subPluginId, std::optional<uint32_t>(0x22));
    }
}

TEST_F(ScanPlugins, CrashesAreTriedAgainAndTriagedFromTheirDumps)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure;
    for (const std::string& platform : Platforms()) {
        // The flag is true when the crash must be on the main thread. thread-crash.dll crashes on
        // a thread of its own.
        const std::pair<const wchar_t*, bool> rows[] = {
            {L"crash.dll", true}, {L"dispatch-crash.dll", true}, {L"thread-crash.dll", false}};
        for (const auto& [fixture, onMain] : rows) {
            SCOPED_TRACE(platform + " " + Utf8(fixture));
            const CatalogueEntry* entry = Find(PluginPath(platform, fixture));
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(entry->crash.has_value());
            EXPECT_EQ(entry->crash->code, "0xC0000005");
            EXPECT_EQ(entry->crash->what, "access violation");
            EXPECT_EQ(entry->crash->module, Utf8(fixture));
            EXPECT_EQ(entry->crash->offset.compare(0, 2, "0x"), 0);
            EXPECT_EQ(entry->crash->thread == "main", onMain) << entry->crash->thread;
            EXPECT_TRUE(Exists(WideFromUtf8(entry->crash->dump))) << entry->crash->dump;
            // The dump name holds "<fixture>.ScanServer-<platform>-", for example
            // "crash.dll.ScanServer-x64-".
            EXPECT_NE(entry->crash->dump.find(Utf8(fixture) + ".ScanServer-" + platform + "-"), std::string::npos)
                << entry->crash->dump;
            // Tried once more in a fresh server; both attempts kept.
            EXPECT_EQ(entry->attempts, 2);
            ASSERT_TRUE(entry->firstAttempt.has_value());
            EXPECT_EQ(entry->firstAttempt->status, ScanStatus::Crashed);
            ASSERT_TRUE(entry->firstAttempt->crash.has_value());
            // Each attempt wrote its own dump, so the two paths differ.
            EXPECT_NE(entry->firstAttempt->crash->dump, entry->crash->dump);

            // Without the server's thread id, the dump's own thread list tells
            // the main thread: it lists the first thread first.
            CrashInfo again;
            std::string failure;
            // Triaging the same dump again must give the same module and offset as the scan
            // reported.
            ASSERT_TRUE(TriageDump(WideFromUtf8(entry->crash->dump), 0, again, failure)) << failure;
            EXPECT_EQ(again.thread == "main", onMain) << again.thread;
            EXPECT_EQ(again.module, entry->crash->module);
            EXPECT_EQ(again.offset, entry->crash->offset);
        }
    }
}

TEST_F(ScanPlugins, CatalogueKeepsTheOrderOfDiscovery)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure;
    std::vector<std::string> libraries;
    for (const CatalogueEntry& entry : catalogue.plugins) {
        // Sub-plug-in entries are left out, so only one path per library is compared.
        if (!entry.subPluginId)
            libraries.push_back(entry.path);
    }
    // Files of a folder before its subfolders, each sorted by name whatever the case.
    std::vector<std::string> expected{Utf8(*work / L"plugins\\arm64.dll")};
    std::vector<std::wstring> names;
    for (const SCase& row : kCases)
        names.push_back(row.fixture);
    // Names are ordered by ordinal comparison ignoring case. For example "effect.dll" comes before
    // "entry-null.dll" because 'f' sorts before 'n'.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::vector<std::string> platforms = Platforms();
    // Sorted so that x64 comes before x86 whichever build runs, matching the order of the
    // subfolder names.
    std::sort(platforms.begin(), platforms.end());
    for (const std::string& platform : platforms) {
        for (const std::wstring& name : names)
            expected.push_back(PluginPath(platform, name));
    }
    EXPECT_EQ(libraries, expected);
}

TEST_F(ScanPlugins, JsonSummaryCountsAndExitCodeOne)
{
    ASSERT_TRUE(catalogueRead) << catalogueFailure;
    // The test expects exit code 1 for this folder, which holds plug-ins that do not end Ok.
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    // Parses with no callback and with exceptions off. Text that is not valid JSON gives a
    // discarded value instead of throwing.
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << run.out;
    std::map<std::string, size_t> counts;
    for (const CatalogueEntry& entry : catalogue.plugins)
        ++counts[StatusWord(entry.status)];
    for (const char* word : {"ok", "failed", "crashed", "ended", "timedOut", "skipped"})
        EXPECT_EQ(summary["counts"][word].get<size_t>(), counts[word]) << word;
    EXPECT_EQ(summary["catalog"].get<std::string>(), Utf8(*work / L"plugins.json"));
    EXPECT_TRUE(summary["catalogWritten"].get<bool>());
    size_t notOk = 0;
    for (const CatalogueEntry& entry : catalogue.plugins)
        notOk += entry.status != ScanStatus::Ok;
    // The problems list must hold one item per entry that is not Ok, sub-plug-in entries included.
    EXPECT_EQ(summary["problems"].size(), notOk);
    // Not a console: one plain line per finished plug-in on the standard error.
    EXPECT_NE(run.err.find("crashed   " + PluginPath(OwnPlatform(), L"crash.dll") + ": access violation"),
              std::string::npos)
        << run.err;
}

} // namespace
