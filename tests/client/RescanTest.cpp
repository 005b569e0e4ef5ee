// The rescan against the last catalogue: what a scan of some paths keeps,
// replaces and removes, and what every save holds while the scan runs.

#include "client/Rescan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// Windows compares paths without regard to case; ASCII is enough here.
std::string Upper(const std::string& path)
{
    std::string folded = path;
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return folded;
}

FileFacts Facts(uint64_t size)
{
    // Every file gets the same modification time and the same third value, so in these tests only
    // a size, or a time set by hand, marks a changed file.
    return {size, "2026-12-12T14:05:09Z", 0x12345678};
}

// Builds a last-catalogue entry with one attempt, an empty reason when Ok and "why" otherwise.
// Setting sub makes it a shell's sub-plug-in entry.
CatalogueEntry Entry(const std::string& path, ScanStatus status = ScanStatus::Ok, uint64_t size = 100,
                     std::optional<uint32_t> sub = std::nullopt)
{
    CatalogueEntry entry;
    entry.path = path;
    entry.subPluginId = sub;
    entry.platform = "x64";
    entry.file = Facts(size);
    entry.status = status;
    entry.reason = status == ScanStatus::Ok ? "" : "why";
    entry.attempts = 1;
    return entry;
}

// Category 10 with hasShellsBlock makes this a shell library entry. Its record lists a sub-plug-in
// for each id given.
CatalogueEntry Shell(const std::string& path, std::vector<uint32_t> ids)
{
    CatalogueEntry entry = Entry(path);
    entry.record = ScanRecord();
    entry.record->category = 10;
    entry.record->hasShellsBlock = true;
    for (uint32_t id : ids)
        entry.record->shells.push_back({id, "sub"});
    return entry;
}

RescanFile Found(const std::string& path, uint64_t size = 100)
{
    RescanFile file;
    file.path = path;
    file.platform = "x64";
    file.facts = Facts(size);
    return file;
}

// Each entry becomes its path, then ">id" for a sub-plug-in, then the status word unless Ok, then
// " new" when attempts is 2 (which only Fresh sets). For example, "C:\\VST\\c.dll>3 new".
std::vector<std::string> Names(const Catalogue& catalogue)
{
    std::vector<std::string> names;
    for (const CatalogueEntry& entry : catalogue.plugins)
        names.push_back(entry.path + (entry.subPluginId ? ">" + std::to_string(*entry.subPluginId) : "") +
                        (entry.status == ScanStatus::Ok ? "" : " " + std::string(StatusWord(entry.status))) +
                        (entry.attempts == 2 ? " new" : ""));
    return names;
}

// What this scan's server gives: marked by its attempts, so that a test sees new from old.
CatalogueEntry Fresh(const RescanFile& file, ScanStatus status = ScanStatus::Ok)
{
    CatalogueEntry entry = Entry(file.path, status, file.facts.size);
    entry.attempts = 2;
    return entry;
}

struct SScan
{
    Catalogue last;
    std::vector<RescanFile> files;
    std::set<std::string> gone; // paths not there any more
    std::vector<std::string> roots;
    RescanSettings settings;

    // Matches and plans; the files whose library is scanned.
    std::vector<size_t> Prepare(CRescan& rescan, std::vector<LastFate>& fates)
    {
        // Match pairs each found file with its last entries, then Plan decides whether its library
        // goes to a server. Fates runs after every file is matched, using roots and the gone set
        // as the existence check; every test here keeps this order.
        std::vector<size_t> scanned;
        for (size_t i = 0; i < files.size(); ++i) {
            rescan.Match(files[i]);
            if (rescan.Plan(files[i], settings).library)
                scanned.push_back(i);
        }
        fates = rescan.Fates(files, roots, [&](const std::string& path) { return gone.count(path) > 0; });
        return scanned;
    }
};

TEST(Rescan, ScanOfOneFileKeepsTheEntriesOfEveryOtherPath)
{
    SScan scan;
    scan.last.plugins = {Entry("C:\\VST\\32-bit\\Fixture Synth.dll"), Entry("C:\\VST\\32-bit\\Fixture Effect.dll"),
                         Entry("D:\\More\\Other.dll", ScanStatus::Crashed)};
    scan.roots = {"C:\\VST\\32-bit\\Fixture Synth.dll"};
    scan.files = {Found("C:\\VST\\32-bit\\Fixture Synth.dll", 200)}; // changed
    CRescan rescan(scan.last, Upper);
    std::vector<LastFate> fates;
    // Only the changed file (size 200 against 100) is scanned. Its last entry is Answered, while
    // the two entries outside the one-file root are Kept.
    EXPECT_EQ(scan.Prepare(rescan, fates), std::vector<size_t>{0});
    EXPECT_EQ(fates, (std::vector<LastFate>{LastFate::Answered, LastFate::Kept, LastFate::Kept}));
    // Setting entry is what puts the file's result into Compose's catalogue.
    scan.files[0].entry = Fresh(scan.files[0]);
    ScanChanges changes;
    size_t kept = 0;
    // kept receives the number of last entries carried over unchanged: the two other paths.
    const Catalogue now = rescan.Compose(scan.files, fates, &changes, &kept);
    EXPECT_EQ(Names(now), (std::vector<std::string>{"C:\\VST\\32-bit\\Fixture Synth.dll new",
                                                    "C:\\VST\\32-bit\\Fixture Effect.dll",
                                                    "D:\\More\\Other.dll crashed"}));
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(changes.added, 0u);
    EXPECT_EQ(changes.updated, 1u);
    EXPECT_EQ(changes.unchanged, 2u);
    EXPECT_EQ(changes.removed, 0u);
    // Found builds a catalogue from this scan's files alone, with no last entries.
    EXPECT_EQ(Names(CRescan::Found(scan.files)), std::vector<std::string>{"C:\\VST\\32-bit\\Fixture Synth.dll new"});
}

TEST(Rescan, OnlyEntriesUnderAScannedPathWhoseFileIsGoneAreRemoved)
{
    struct SRow
    {
        const char* name;
        std::string entry;
        std::string root;
        bool gone;
        LastFate fate;
    };
    // An entry is Gone only when its path is under a root and its file is missing. Roots compare
    // without regard to case and may end with a separator. C:\\VST2 is not under C:\\VST, and a
    // file root covers that file alone, not its siblings.
    const SRow rows[] = {
        {"gone under the folder", "C:\\VST\\a.dll", "C:\\VST", true, LastFate::Gone},
        {"gone deeper under the folder", "C:\\VST\\x\\y\\a.dll", "c:\\vst\\", true, LastFate::Gone},
        {"there but not found (a link, an unreadable folder)", "C:\\VST\\a.dll", "C:\\VST", false, LastFate::Kept},
        {"gone, but another folder", "C:\\VST2\\a.dll", "C:\\VST", true, LastFate::Kept},
        {"gone, a sibling file of the scanned file", "C:\\VST\\b.dll", "C:\\VST\\a.dll", true, LastFate::Kept},
        {"the scanned file itself, gone", "C:\\VST\\a.dll", "C:\\VST\\A.DLL", true, LastFate::Gone},
        {"under the 8.3 form of the folder", "C:\\PROGRA~1\\VST\\a.dll", "C:\\PROGRA~1", true, LastFate::Gone},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        SScan scan;
        // A library entry and a sub-plug-in entry of the same path must get the same fate.
        scan.last.plugins = {Entry(row.entry), Entry(row.entry, ScanStatus::Ok, 100, 0x11)};
        scan.roots = {row.root};
        if (row.gone)
            scan.gone.insert(row.entry);
        CRescan rescan(scan.last, Upper);
        std::vector<LastFate> fates;
        scan.Prepare(rescan, fates);
        EXPECT_EQ(fates, (std::vector<LastFate>{row.fate, row.fate}));
        ScanChanges changes;
        const Catalogue now = rescan.Compose(scan.files, fates, &changes);
        EXPECT_EQ(now.plugins.size(), row.fate == LastFate::Gone ? 0u : 2u);
        EXPECT_EQ(changes.removed, row.fate == LastFate::Gone ? 2u : 0u);
    }
}

// Whatever moment a save comes at, every plug-in the last catalogue held is in
// it: the new entry where it is in, the last one where it is not yet.
TEST(Rescan, EntryStandsUntilItsReplacementIsIn)
{
    SScan scan;
    scan.last.plugins = {Entry("C:\\VST\\a.dll"), Entry("C:\\VST\\b.dll", ScanStatus::Failed),
                         Shell("C:\\VST\\c.dll", {1, 2}), Entry("C:\\VST\\c.dll", ScanStatus::Ok, 100, 1),
                         Entry("C:\\VST\\c.dll", ScanStatus::Ok, 100, 2)};
    scan.roots = {"C:\\VST"};
    for (const char* name : {"a", "b", "c"})
        scan.files.push_back(Found(std::string("C:\\VST\\") + name + ".dll"));
    scan.settings.full = true;
    CRescan rescan(scan.last, Upper);
    std::vector<LastFate> fates;
    // Even with full set and every file to be scanned, Compose gives the last catalogue back
    // unchanged while no entry is in.
    EXPECT_EQ(scan.Prepare(rescan, fates), (std::vector<size_t>{0, 1, 2}));
    const std::vector<std::string> before = {"C:\\VST\\a.dll", "C:\\VST\\b.dll failed", "C:\\VST\\c.dll",
                                             "C:\\VST\\c.dll>1", "C:\\VST\\c.dll>2"};
    ScanChanges changes;
    EXPECT_EQ(Names(rescan.Compose(scan.files, fates, &changes)), before);
    EXPECT_EQ(changes.unchanged, 5u);
    EXPECT_EQ(changes.removed, 0u);

    // b done; the shell in, its list now 2 and 3, only 3 scanned so far.
    scan.files[1].entry = Fresh(scan.files[1]);
    CatalogueEntry shell = Shell("C:\\VST\\c.dll", {2, 3});
    shell.attempts = 2;
    // ListShells makes one slot per listed sub-plug-in, in list order, so subEntries[1] is the
    // slot of id 3. Sub-plug-in 2 has no new entry yet and keeps its last one.
    scan.files[2].ListShells(shell.record->shells);
    scan.files[2].entry = shell;
    CatalogueEntry three = Fresh(scan.files[2]);
    three.subPluginId = 3;
    scan.files[2].subEntries[1] = three;
    EXPECT_EQ(Names(rescan.Compose(scan.files, fates, &changes)),
              (std::vector<std::string>{"C:\\VST\\a.dll", "C:\\VST\\b.dll new", "C:\\VST\\c.dll new",
                                        "C:\\VST\\c.dll>2", "C:\\VST\\c.dll>3 new"}));
    EXPECT_EQ(changes.added, 1u);   // 3
    EXPECT_EQ(changes.updated, 2u); // b and the shell
    EXPECT_EQ(changes.removed, 1u); // 1, no longer listed
}

TEST(Rescan, UnchangedFilesAreTakenFromTheLastCatalogue)
{
    struct SRow
    {
        const char* name;
        ScanStatus was;
        uint64_t size;
        const char* modified;
        bool full, retryFailed;
        bool scanned;
    };
    // A file is reused only when its size and time match, full is off, and its last status is Ok,
    // or Failed without retryFailed. An entry skipped last time is scanned even when unchanged.
    const SRow rows[] = {
        {"unchanged and ok", ScanStatus::Ok, 100, "2026-12-12T14:05:09Z", false, false, false},
        {"another size", ScanStatus::Ok, 101, "2026-12-12T14:05:09Z", false, false, true},
        {"only the modification time changed", ScanStatus::Ok, 100, "2026-12-13T08:00:00Z", false, false, true},
        {"--full", ScanStatus::Ok, 100, "2026-12-12T14:05:09Z", true, false, true},
        {"failed, kept as it is", ScanStatus::Failed, 100, "2026-12-12T14:05:09Z", false, false, false},
        {"failed, with --retry-failed", ScanStatus::Failed, 100, "2026-12-12T14:05:09Z", false, true, true},
        {"ok, with --retry-failed", ScanStatus::Ok, 100, "2026-12-12T14:05:09Z", false, true, false},
        {"skipped last time", ScanStatus::Skipped, 100, "2026-12-12T14:05:09Z", false, false, true},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        SScan scan;
        scan.last.plugins = {Entry("C:\\VST\\a.dll", row.was)};
        // The found path differs in case from the entry's, so Match pairs them through Upper.
        scan.files = {Found("c:\\vst\\A.dll", row.size)};
        scan.files[0].facts.modified = row.modified;
        // The aggregate sets full first and retryFailed second.
        scan.settings = {row.full, row.retryFailed};
        CRescan rescan(scan.last, Upper);
        std::vector<LastFate> fates;
        EXPECT_EQ(scan.Prepare(rescan, fates).size(), row.scanned ? 1u : 0u);
        // In every row the file is matched; reused then says whether its last entry is taken
        // instead of a scan.
        ASSERT_NE(scan.files[0].last, nullptr);
        EXPECT_EQ(scan.files[0].reused, !row.scanned);
    }
}

// A VST3 or CLAP module's entry and one per class, as a scan writes them.
std::vector<CatalogueEntry> Module(const std::string& path, PluginFormat format,
                                   std::vector<std::pair<std::string, ScanStatus>> classes)
{
    // The first entry is the module itself, with a ModuleRecord. Each class then gets its own
    // entry with the class id as pluginId and a ModuleClass.
    std::vector<CatalogueEntry> entries = {Entry(path)};
    entries[0].format = format;
    entries[0].module = ModuleRecord();
    for (const auto& [id, status] : classes) {
        CatalogueEntry one = Entry(path, status);
        one.format = format;
        one.pluginId = id;
        one.plugin = ModuleClass();
        entries.push_back(one);
    }
    return entries;
}

std::vector<std::string> ModuleNames(const Catalogue& catalogue)
{
    std::vector<std::string> names;
    for (const CatalogueEntry& entry : catalogue.plugins)
        names.push_back(entry.path + (entry.pluginId ? "[" + *entry.pluginId + "]" : "") +
                        (entry.status == ScanStatus::Ok ? "" : " " + std::string(StatusWord(entry.status))) +
                        (entry.attempts == 2 ? " new" : ""));
    return names;
}

// An unchanged module keeps its entry and its classes' without a server, as a
// shell keeps its sub-plug-ins; a module scanned again brings its new classes,
// and a class it no longer has is removed.
TEST(Rescan, ModulesKeepTheirClassesAsAShellKeepsItsSubPlugIns)
{
    struct SRow
    {
        const char* name;
        ScanStatus classWas;
        bool retryFailed;
        bool changed;
        bool scanned;
    };
    const SRow rows[] = {
        {"unchanged", ScanStatus::Ok, false, false, false},
        {"a class failed, kept", ScanStatus::Failed, false, false, false},
        {"a class failed, --retry-failed", ScanStatus::Failed, true, false, true},
        {"changed", ScanStatus::Ok, false, true, true},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        SScan scan;
        const std::string module = "C:\\VST3\\a.vst3";
        scan.last.plugins = Module(module, PluginFormat::Vst3, {{"AA", ScanStatus::Ok}, {"BB", row.classWas}});
        // A CLAP module outside the root must come through every row untouched.
        const std::vector<CatalogueEntry> clap = Module("C:\\CLAP\\b.clap", PluginFormat::Clap, {{"com.b", ScanStatus::Ok}});
        scan.last.plugins.insert(scan.last.plugins.end(), clap.begin(), clap.end());
        scan.roots = {"C:\\VST3"};
        scan.files = {Found(module, row.changed ? 101 : 100)};
        scan.files[0].format = PluginFormat::Vst3;
        scan.settings.retryFailed = row.retryFailed;
        CRescan rescan(scan.last, Upper);
        std::vector<LastFate> fates;
        // A failed class keeps the whole module from a rescan unless retryFailed is set. With
        // retryFailed it sends the module, not the class alone.
        EXPECT_EQ(scan.Prepare(rescan, fates).size(), row.scanned ? 1u : 0u);
        const std::string bb = std::string("C:\\VST3\\a.vst3[BB]") + (row.classWas == ScanStatus::Ok ? "" : " failed");
        ScanChanges changes;
        // Until the module's new entry is in, its last entries stand, classes and all.
        EXPECT_EQ(ModuleNames(rescan.Compose(scan.files, fates, &changes)),
                  (std::vector<std::string>{module, "C:\\VST3\\a.vst3[AA]", bb, "C:\\CLAP\\b.clap",
                                            "C:\\CLAP\\b.clap[com.b]"}));
        EXPECT_EQ(changes.unchanged, 5u);
        if (!row.scanned) {
            EXPECT_TRUE(scan.files[0].reused);
            // classesReused says the class entries are taken over along with the module's own
            // entry.
            EXPECT_TRUE(scan.files[0].classesReused);
            continue;
        }
        RescanFile& file = scan.files[0];
        CatalogueEntry entry = Fresh(file);
        entry.format = PluginFormat::Vst3;
        file.entry = entry;
        // The new scan reports BB and CC. AA is no longer there, BB is updated and CC is added.
        for (const char* id : {"BB", "CC"}) {
            CatalogueEntry one = Fresh(file);
            one.format = PluginFormat::Vst3;
            one.pluginId = id;
            file.classes.push_back(one);
        }
        EXPECT_EQ(ModuleNames(rescan.Compose(scan.files, fates, &changes)),
                  (std::vector<std::string>{module + " new", "C:\\VST3\\a.vst3[BB] new", "C:\\VST3\\a.vst3[CC] new",
                                            "C:\\CLAP\\b.clap", "C:\\CLAP\\b.clap[com.b]"}));
        EXPECT_EQ(changes.added, 1u);   // CC
        EXPECT_EQ(changes.updated, 2u); // the module and BB
        EXPECT_EQ(changes.removed, 1u); // AA
        // These are the CLAP module and its class.
        EXPECT_EQ(changes.unchanged, 2u);
    }
}

TEST(Rescan, AFileIsFoundByItsLongPathOrTheShortFormAnOlderCatalogueHeld)
{
    SScan scan;
    scan.last.plugins = {Entry("C:\\DEEPFO~1\\SYNTH~1.DLL"), Entry("C:\\DEEPFO~1\\SYNTH~1.DLL", ScanStatus::Ok, 100, 7)};
    scan.files = {Found("C:\\Deep folder\\Synth one.dll")};
    scan.roots = {"C:\\Deep folder", "C:\\DEEPFO~1"};
    CRescan rescan(scan.last, Upper);
    // The second argument is the short form an older catalogue held, so entries stored under the
    // 8.3 path are found. lastSubs then holds the one sub-plug-in entry, id 7.
    rescan.Match(scan.files[0], "C:\\DEEPFO~1\\SYNTH~1.DLL");
    ASSERT_NE(scan.files[0].last, nullptr);
    EXPECT_EQ(scan.files[0].lastSubs.size(), 1u);
    // The existence check reports every path gone, yet both entries are Answered because this
    // scan's file answers for them.
    const std::vector<LastFate> fates = rescan.Fates(scan.files, scan.roots, [](const std::string&) { return true; });
    EXPECT_EQ(fates, (std::vector<LastFate>{LastFate::Answered, LastFate::Answered}));
}

TEST(Rescan, ThisScansEntriesTakeThePlaceOfTheFirstEntryTheyAnswerFor)
{
    SScan scan;
    scan.last.plugins = {Entry("A:\\one.dll"), Entry("B:\\two.dll"), Entry("A:\\three.dll")};
    scan.roots = {"B:\\"};
    scan.files = {Found("B:\\two.dll"), Found("B:\\new.dll")};
    CRescan rescan(scan.last, Upper);
    std::vector<LastFate> fates;
    scan.Prepare(rescan, fates);
    ScanChanges changes;
    EXPECT_EQ(Names(rescan.Compose(scan.files, fates, &changes)),
              (std::vector<std::string>{"A:\\one.dll", "B:\\two.dll", "A:\\three.dll"})); // new.dll not in yet
    EXPECT_EQ(changes.unchanged, 3u);
    scan.files[1].entry = Fresh(scan.files[1]);
    // new.dll answers for no last entry. It goes with this scan's other entries, in the place
    // B:\\two.dll held, which puts it before A:\\three.dll.
    EXPECT_EQ(Names(rescan.Compose(scan.files, fates, &changes)),
              (std::vector<std::string>{"A:\\one.dll", "B:\\two.dll", "B:\\new.dll new", "A:\\three.dll"}));
    EXPECT_EQ(changes.added, 1u);

    // A scan of a new folder goes at the end.
    SScan other;
    other.last.plugins = {Entry("A:\\one.dll")};
    other.roots = {"C:\\"};
    other.files = {Found("C:\\x.dll")};
    CRescan second(other.last, Upper);
    other.Prepare(second, fates);
    other.files[0].entry = Fresh(other.files[0]);
    EXPECT_EQ(Names(second.Compose(other.files, fates)),
              (std::vector<std::string>{"A:\\one.dll", "C:\\x.dll new"}));
}

TEST(Rescan, IsUnderComparesWholeNames)
{
    // Names compare as whole components: a root with or without its trailing separator covers the
    // paths below it and the path itself. C:\\VS is not a parent of C:\\VST, and an empty root
    // covers nothing.
    EXPECT_TRUE(CRescan::IsUnder("C:\\VST\\A.DLL", "C:\\VST"));
    EXPECT_TRUE(CRescan::IsUnder("C:\\VST\\A.DLL", "C:\\VST\\"));
    EXPECT_TRUE(CRescan::IsUnder("C:\\VST", "C:\\VST"));
    EXPECT_TRUE(CRescan::IsUnder("C:\\VST\\A.DLL", "C:\\"));
    EXPECT_FALSE(CRescan::IsUnder("C:\\VST2\\A.DLL", "C:\\VST"));
    EXPECT_FALSE(CRescan::IsUnder("C:\\VS", "C:\\VST"));
    EXPECT_FALSE(CRescan::IsUnder("C:\\VST\\A.DLL", ""));
}

} // namespace

namespace {

TEST(Rescan, UncPathInAMappedDrivesShareIsOnItsLetter)
{
    // One share is given without a trailing separator and one with it, so both spellings are
    // checked.
    const std::vector<talvarine::client::MappedDrive> drives = {{"X:", "\\\\server\\share"},
                                                                {"Y:", "\\\\other\\music\\"}};
    struct SRow
    {
        const char* path;
        const char* expected;
    };
    // Server and share compare through Upper, and the share root itself maps to "X:\\". A share
    // named "shared" is not "share", and paths on no mapped share come back unchanged.
    const SRow rows[] = {
        {"\\\\server\\share\\VST\\a.dll", "X:\\VST\\a.dll"},
        {"\\\\SERVER\\Share\\VST", "X:\\VST"},
        {"\\\\server\\share", "X:\\"},
        {"\\\\other\\music\\b.dll", "Y:\\b.dll"},
        {"\\\\server\\shared\\a.dll", "\\\\server\\shared\\a.dll"}, // another share
        {"\\\\elsewhere\\share\\a.dll", "\\\\elsewhere\\share\\a.dll"},
        {"C:\\VST\\a.dll", "C:\\VST\\a.dll"},
    };
    for (const SRow& row : rows)
        EXPECT_EQ(talvarine::client::OnMappedDrive(row.path, drives, Upper), row.expected) << row.path;
}

} // namespace

namespace {

// A catalogue of a shell with two sub-plug-ins, a plug-in beside it and one in
// another folder, for the block list's rows.
Catalogue BlockSample()
{
    Catalogue catalogue;
    // The entries are, in order: the shell, its sub-plug-ins 1 and 2, Shell.dll2 (whose name
    // begins with the shell's), and a crashed plug-in in another folder with crash details.
    catalogue.plugins = {Shell("C:\\VST\\Shell.dll", {1, 2}),
                         Entry("C:\\VST\\Shell.dll", ScanStatus::Ok, 100, 1),
                         Entry("C:\\VST\\Shell.dll", ScanStatus::Ok, 100, 2),
                         Entry("C:\\VST\\Shell.dll2"),
                         Entry("C:\\Other\\b.dll", ScanStatus::Crashed)};
    catalogue.plugins[4].crash = CrashInfo{"C:\\dumps\\b.dmp", "0xC0000005", "access violation", "b.dll", "0x10", "main"};
    return catalogue;
}

std::string Marks(const Catalogue& catalogue)
{
    std::string marks;
    for (const CatalogueEntry& entry : catalogue.plugins)
        marks += entry.blocked ? 'B' : '-';
    return marks;
}

} // namespace

TEST(Rescan, BlockMarksTheEntriesAPathNamesAsTheScanMatchesIt)
{
    struct SRow
    {
        const char* name;
        std::vector<std::vector<std::string>> paths;
        std::vector<bool> named;
        const char* marks;
    };
    // Each path is given as its forms, such as a long name and its 8.3 form. named holds one flag
    // per path, telling whether that path marked any entry. Empty forms name nothing at all.
    const SRow rows[] = {
        {"a library and its sub-plug-ins", {{"C:\\VST\\Shell.dll"}}, {true}, "BBB--"},
        {"without regard to case", {{"c:\\vst\\SHELL.DLL"}}, {true}, "BBB--"},
        {"by its 8.3 form", {{"C:\\VST\\Shell long.dll", "C:\\VST\\Shell.dll"}}, {true}, "BBB--"},
        {"a longer name is another file", {{"C:\\VST\\Shell.dll2"}}, {true}, "---B-"},
        {"a folder: every entry in it", {{"C:\\VST"}}, {true}, "BBBB-"},
        {"a folder with its separator", {{"C:\\Other\\"}}, {true}, "----B"},
        {"a name's start is no folder", {{"C:\\VS"}}, {false}, "-----"},
        {"two paths", {{"C:\\Other\\b.dll"}, {"C:\\VST\\Shell.dll2"}}, {true, true}, "---BB"},
        {"one that names nothing", {{"C:\\Other\\b.dll"}, {"C:\\Nowhere\\c.dll"}}, {true, false}, "----B"},
        {"empty forms name nothing", {{"", ""}}, {false}, "-----"},
    };
    const Catalogue sample = BlockSample();
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        Catalogue catalogue = sample;
        EXPECT_EQ(SetBlocked(catalogue, row.paths, true, Upper), row.named);
        EXPECT_EQ(Marks(catalogue), row.marks);
        for (size_t i = 0; i < catalogue.plugins.size(); ++i) {
            const CatalogueEntry& entry = catalogue.plugins[i];
            const CatalogueEntry& was = sample.plugins[i];
            if (!entry.blocked) {
                EXPECT_EQ(entry.status, was.status);
                continue;
            }
            // Skipped at once, with all a host shows of it kept.
            EXPECT_EQ(entry.status, ScanStatus::Skipped);
            // A blocked entry turns Skipped with this reason, but keeps its record, crash details
            // and attempts.
            EXPECT_EQ(entry.reason, "blocked by the user");
            EXPECT_EQ(entry.record.has_value(), was.record.has_value());
            EXPECT_EQ(entry.crash.has_value(), was.crash.has_value());
            EXPECT_EQ(entry.attempts, was.attempts);
        }
    }
}

TEST(Rescan, UnblockLiftsOnlyTheMarkAndTheNextScanLoadsThePluginAgain)
{
    Catalogue catalogue = BlockSample();
    catalogue.plugins[3].status = ScanStatus::Skipped;
    catalogue.plugins[3].reason = "not a library";
    ASSERT_EQ(SetBlocked(catalogue, {{"C:\\VST\\Shell.dll"}}, true, Upper), std::vector<bool>{true});
    // Unblocking an entry that was never blocked changes nothing, and still names it.
    EXPECT_EQ(SetBlocked(catalogue, {{"C:\\VST"}}, false, Upper), std::vector<bool>{true});
    EXPECT_EQ(Marks(catalogue), "-----");
    // Only the entries that were blocked get the unblocked reason. Entry 3, skipped for its own
    // reason and never blocked, keeps that reason.
    EXPECT_EQ(catalogue.plugins[0].reason, "unblocked by the user: scanned again at the next scan");
    EXPECT_EQ(catalogue.plugins[3].reason, "not a library");

    // Its file unchanged, the unblocked library is sent to a server again.
    std::vector<RescanFile> files = {Found("C:\\VST\\Shell.dll")};
    CRescan rescan(catalogue, Upper);
    rescan.Match(files[0]);
    EXPECT_FALSE(CRescan::KeepBlocked(files[0]));
    // With default settings and an unchanged file, Plan still sends the library, as the unblocked
    // reason says it will.
    EXPECT_TRUE(rescan.Plan(files[0], RescanSettings()).library);
}

TEST(Rescan, ABlockedPluginIsNeverSentWhateverTheSettingsOrItsFile)
{
    Catalogue blocked = BlockSample();
    ASSERT_EQ(SetBlocked(blocked, {{"C:\\VST\\Shell.dll"}, {"C:\\Other\\b.dll"}}, true, Upper),
              (std::vector<bool>{true, true}));
    // The host's data on a blocked library must come through the rescan.
    blocked.plugins[0].host = "{\"favourite\":true}";
    struct SRow
    {
        const char* name;
        RescanSettings settings;
        uint64_t size;
        bool unchanged;
    };
    // size 999 differs from the catalogue's 100, so those rows see a changed file.
    const SRow rows[] = {
        {"a rescan", {false, false}, 100, true},
        {"--full", {true, false}, 100, true},
        {"--retry-failed", {false, true}, 100, true},
        {"a changed file", {false, false}, 999, false},
        {"a changed file with --full and --retry-failed", {true, true}, 999, false},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The shell's path is found in lower case, and the composed entry takes this scan's
        // spelling.
        std::vector<RescanFile> files = {Found("c:\\vst\\shell.dll", row.size), Found("C:\\Other\\b.dll", row.size)};
        CRescan rescan(blocked, Upper);
        for (RescanFile& file : files) {
            rescan.Match(file);
            ASSERT_TRUE(CRescan::KeepBlocked(file));
        }
        // Nothing is reported gone here, so every last entry is either Answered or Kept.
        const std::vector<LastFate> fates = rescan.Fates(files, {"C:\\"}, [](const std::string&) { return false; });
        ScanChanges changes;
        const Catalogue now = rescan.Compose(files, fates, &changes);
        ASSERT_EQ(now.plugins.size(), 5u);
        // This scan's four blocked entries (the shell, its two sub-plug-ins and b.dll) now stand
        // together where the shell stood, and Shell.dll2 comes after them.
        EXPECT_EQ(Marks(now), "BBBB-"); // this scan's block where its first entry was
        EXPECT_EQ(changes.unchanged, row.unchanged ? 5u : 1u);
        // With a changed file the four blocked entries count as updated, and only Shell.dll2 stays
        // unchanged.
        EXPECT_EQ(changes.updated, row.unchanged ? 0u : 4u);
        for (const CatalogueEntry& entry : now.plugins) {
            if (!entry.blocked)
                continue;
            EXPECT_EQ(entry.status, ScanStatus::Skipped);
            EXPECT_EQ(entry.reason, "blocked by the user");
            EXPECT_EQ(entry.file.size, row.size); // the file as it is now
            // attempts stays at 1, since no server is run for a blocked plug-in.
            EXPECT_EQ(entry.attempts, 1);
        }
        // The name a host shows, the crash it may explain, the host's own data.
        EXPECT_TRUE(now.plugins[0].record.has_value());
        EXPECT_EQ(now.plugins[0].path, "c:\\vst\\shell.dll");
        EXPECT_EQ(now.plugins[0].host, "{\"favourite\":true}");
        EXPECT_TRUE(now.plugins[3].crash.has_value());
    }
}

TEST(Rescan, ASubPluginBlockedByHandBlocksItsWholeLibrary)
{
    Catalogue catalogue = BlockSample();
    // Only sub-plug-in 2 is marked, by hand, without going through SetBlocked.
    catalogue.plugins[2].blocked = true;
    std::vector<RescanFile> files = {Found("C:\\VST\\Shell.dll")};
    CRescan rescan(catalogue, Upper);
    rescan.Match(files[0]);
    ASSERT_TRUE(CRescan::KeepBlocked(files[0]));
    // Found gives the whole library blocked and skipped, the library entry and both sub-plug-ins,
    // not only the one that was marked.
    const Catalogue found = CRescan::Found(files);
    EXPECT_EQ(Names(found), (std::vector<std::string>{"C:\\VST\\Shell.dll skipped", "C:\\VST\\Shell.dll>1 skipped",
                                                      "C:\\VST\\Shell.dll>2 skipped"}));
    EXPECT_EQ(Marks(found), "BBB");
}

TEST(Rescan, TheHostsDataFollowsItsEntryIntoTheNewOne)
{
    Catalogue catalogue = BlockSample();
    catalogue.plugins[0].host = "[\"library\"]";
    catalogue.plugins[2].host = "{\"sub\":2}";
    RescanFile file = Found("C:\\VST\\Shell.dll", 555);
    CRescan rescan(catalogue, Upper);
    rescan.Match(file);
    CatalogueEntry library = Fresh(file);
    CatalogueEntry sub1 = Fresh(file);
    sub1.subPluginId = 1;
    CatalogueEntry sub2 = Fresh(file);
    sub2.subPluginId = 2;
    CatalogueEntry sub3 = Fresh(file);
    sub3.subPluginId = 3;
    // The host data comes from the last entry that matches: the library's goes to the library and
    // sub-plug-in 2's to sub-plug-in 2. Sub-plug-in 1 had none and sub-plug-in 3 had no last
    // entry, so both stay empty.
    for (CatalogueEntry* entry : {&library, &sub1, &sub2, &sub3})
        CRescan::CarryHostData(file, *entry);
    EXPECT_EQ(library.host, "[\"library\"]");
    EXPECT_EQ(sub1.host, "");
    EXPECT_EQ(sub2.host, "{\"sub\":2}");
    EXPECT_EQ(sub3.host, "");
    RescanFile newcomer = Found("C:\\VST\\New.dll");
    // A path with no last entry has no host data to carry.
    rescan.Match(newcomer);
    CatalogueEntry fresh = Fresh(newcomer);
    CRescan::CarryHostData(newcomer, fresh);
    EXPECT_EQ(fresh.host, "");
}
