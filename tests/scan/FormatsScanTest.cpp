// scan-plugins.exe over VST2, VST3 and CLAP together, end to end with the real
// servers: plug-ins built on a real framework get entries whose records say
// what their sources declare, hostile modules end as they should and the scan
// goes on, a rescan takes unchanged modules from the catalogue, a catalogue of
// the first format is written back in the second, --formats limits the scan,
// and with no PATH the machine's standard folders are searched.

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/FolderWalk_win.h"
#include "client/WinText_win.h"
#include "fixtures/dpf/FixtureFacts.h"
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
namespace dpf = talvarine::fixtures::dpf;

namespace {

bool MakeFolders(const std::wstring& path)
{
    return CreateFolders(path);
}

std::wstring Wide(const char* text)
{
    return WideFromUtf8(text);
}

// The folder of a VST3 bundle's binary for a platform.
std::wstring BundleArch(const std::string& platform)
{
    // Maps "x64" to the 64-bit bundle folder name; any other platform string gets the 32-bit name.
    return platform == "x64" ? L"x86_64-win" : L"x86-win";
}

// Copies the framework's VST3 bundle of `platform` as `bundle` (its binary named after the bundle).
bool CopyBundle(const std::string& platform, const std::wstring& fixture, const std::wstring& bundle)
{
    // The binary takes the bundle's last path component as its name, e.g. "...\x64\Effect.vst3"
    // gives "Effect.vst3"; with no backslash, find_last_of returns npos, npos + 1 wraps to 0, and
    // the whole string is kept.
    const std::wstring name = bundle.substr(bundle.find_last_of(L'\\') + 1);
    const std::wstring inside = L"\\Contents\\" + BundleArch(platform);
    // The source is laid out as fixture\Contents\<arch>\fixture and the copy as
    // bundle\Contents\<arch>\name, so a fixture can be installed under any bundle name; the
    // folders must exist before CopyInto runs.
    return MakeFolders(bundle + inside) &&
           CopyInto(FixtureOf(platform, fixture + inside + L"\\" + fixture), bundle + inside + L"\\" + name);
}

// The expected end of one scanned module: its status, text fragments its reason must contain, and
// how many class entries follow it.
struct SOutcome
{
    const wchar_t* file; // under <platform>\ of the scanned folder
    ScanStatus status;
    std::vector<std::string> reasonHas;
    // Counted by the loop in EveryModuleEndsAsItShouldAndTheScanGoesOn: consecutive following
    // entries with a pluginId and the same path.
    size_t classes; // class or plug-in entries after the module's
};

// Hostile modules (from bin\fixtures\formats\), and what each must end as.
const struct SHostile
{
    const wchar_t* fixture;
    // Each fixture is copied into every platform folder under outcome.file, so the catalogue path
    // the test looks up is built from that name, not from the fixture's.
    SOutcome outcome;
} kHostile[] = {
    {L"crash-in-factory.vst3",
     {L"crash-in-factory.vst3", ScanStatus::Crashed, {"access violation", "crash-in-factory.vst3", "getting the module's factory"}, 0}},
    {L"crash-in-initialize.vst3",
     {L"crash-in-initialize.vst3", ScanStatus::Crashed, {"access violation", "creating and asking an instance"}, 0}},
    {L"thread-crash.vst3", {L"thread-crash.vst3", ScanStatus::Crashed, {"access violation", "on a plug-in thread"}, 0}},
    {L"hang.vst3", {L"hang.vst3", ScanStatus::TimedOut, {"timed out getting the module's factory after"}, 0}},
    {L"null-factory.vst3", {L"null-factory.vst3", ScanStatus::Failed, {"GetPluginFactory returned NULL"}, 0}},
    {L"no-factory.vst3", {L"no-factory.vst3", ScanStatus::Skipped, {"not a VST3 module"}, 0}},
    {L"abort.vst3", {L"abort.vst3", ScanStatus::Ended, {"exit code 3, abort", "getting the module's factory"}, 0}},
    {L"crash-in-create.clap",
     {L"crash-in-create.clap", ScanStatus::Crashed, {"access violation", "creating and asking an instance"}, 0}},
    {L"future-major.clap", {L"future-major.clap", ScanStatus::Failed, {"Unknown CLAP version 2."}, 0}},
    {L"no-entry.clap", {L"no-entry.clap", ScanStatus::Skipped, {"not a CLAP plug-in"}, 0}},
    {L"plain.clap", {L"plain.clap", ScanStatus::Ok, {}, 2}}, // two descriptors
};

// Returns the first entry whose path equals `path` case-insensitively and whose pluginId equals
// `pluginId`; entries with a subPluginId are never returned, so with no pluginId this finds the
// module entry itself.
const CatalogueEntry* Find(const Catalogue& catalogue, const std::wstring& path,
                           const std::optional<std::string>& pluginId = std::nullopt)
{
    const std::string wanted = Utf8FromWide(path);
    for (const CatalogueEntry& entry : catalogue.plugins) {
        // _stricmp compares the UTF-8 bytes, so only ASCII letters fold case.
        if (_stricmp(entry.path.c_str(), wanted.c_str()) == 0 && entry.pluginId == pluginId && !entry.subPluginId)
            return &entry;
    }
    return nullptr;
}

nlohmann::json SummaryOf(const SRun& run)
{
    // Parses without exceptions: output that is not JSON gives a discarded value, whose
    // is_object() is false, which is what the callers assert before indexing.
    return nlohmann::json::parse(run.out, nullptr, false);
}

// Sets environment variables for the programs this process starts, and puts them back.
class CEnvironment
{
public:
    // Saves the variable's current value before changing it; an empty `value` deletes the variable
    // instead of setting it empty.
    void Set(const std::wstring& name, const std::wstring& value)
    {
        wchar_t old[32768];
        // A return of 0 is taken as "not set", so the saved value is nullopt and the destructor
        // deletes the variable again.
        const DWORD length = GetEnvironmentVariableW(name.c_str(), old, 32768);
        m_old.emplace_back(name, length ? std::optional<std::wstring>(old) : std::nullopt);
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    // Restores in reverse order, so when one name was set twice the value saved first is written
    // last and the variable ends as it was before any Set.
    ~CEnvironment()
    {
        for (auto it = m_old.rbegin(); it != m_old.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_old;
};

// Builds one folder with every format for each platform, runs scan-plugins once and reads the
// catalogue it writes; the tests read these static results, and
// UnchangedRescanTakesModulesFromTheCatalogue rescans with the same arguments.
class FormatsScan : public testing::Test
{
protected:
    // One scan of a folder with every format of both bitnesses, for the suite.
    static void SetUpTestSuite()
    {
        work = std::make_unique<CWorkFolder>(L"formats");
        servers = *work / L"servers";
        plugins = *work / L"plugins";
        catalogueFile = *work / L"plugins.json";
        // Both servers when both builds are there; this build's alone will do otherwise.
        const bool both = MakeServerFolder(servers);
        // Two platforms need two servers; a build with a single platform passes with only its own
        // server.
        ASSERT_TRUE(both || Platforms().size() == 1);
        for (const std::string& platform : Platforms()) {
            const std::wstring folder = plugins + L"\\" + WideFromUtf8(platform);
            ASSERT_TRUE(MakeFolders(folder));
            ASSERT_TRUE(CopyInto(FixtureOf(platform, L"synth.dll"), folder + L"\\synth.dll"));
            ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kEffect.vst2File)), folder + L"\\dpf-effect.dll"));
            ASSERT_TRUE(CopyBundle(platform, Wide(dpf::kEffect.vst3File), folder + L"\\Effect.vst3"));
            ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kSynth.vst3File)), folder + L"\\Synth.vst3"));
            ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kEffect.clapFile)), folder + L"\\Effect.clap"));
            ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kSynth.clapFile)), folder + L"\\Synth.clap"));
            for (const SHostile& hostile : kHostile)
                ASSERT_TRUE(CopyInto(FixtureOf(platform, std::wstring(L"formats\\") + hostile.fixture),
                                     folder + L"\\" + hostile.outcome.file));
            // A DLL inside a bundle is no VST2 plug-in of its own.
            ASSERT_TRUE(MakeFolders(folder + L"\\Effect.vst3\\Contents\\Resources"));
            ASSERT_TRUE(CopyInto(FixtureOf(platform, L"synth.dll"),
                                 folder + L"\\Effect.vst3\\Contents\\Resources\\helper.dll"));
            // Only an arm64 binary: skipped with the reason, without reading it.
            ASSERT_TRUE(MakeFolders(folder + L"\\Arm.vst3\\Contents\\arm64-win"));
            // Only a header is written, so the scan can report the arm64 folder from the layout
            // alone.
            ASSERT_TRUE(WriteBytes(folder + L"\\Arm.vst3\\Contents\\arm64-win\\Arm.vst3", Arm64Header()));
        }
        // A bundle of both bitnesses: one file entry for each binary.
        if (Platforms().size() == 2) {
            for (const std::string& platform : Platforms())
                ASSERT_TRUE(CopyBundle(platform, Wide(dpf::kEffect.vst3File), plugins + L"\\Both.vst3"));
        }
        // --json makes standard output the summary SummaryOf parses; --silence 20 bounds
        // hang.vst3, and --no-retry keeps each hostile module to a single attempt.
        arguments = L"--catalog " + Quoted(catalogueFile) + L" --servers " + Quoted(servers) +
                    L" --silence 20 --no-retry --json " + Quoted(plugins);
        first = RunScanPlugins(arguments);
        catalogue = ReadCatalogue(catalogueFile);
    }

    static void TearDownTestSuite() { work.reset(); }

    static std::wstring In(const std::string& platform, const std::wstring& name)
    {
        return plugins + L"\\" + WideFromUtf8(platform) + L"\\" + name;
    }

    static std::unique_ptr<CWorkFolder> work;
    static std::wstring servers, plugins, catalogueFile, arguments;
    static SRun first;
    static Catalogue catalogue;
};

std::unique_ptr<CWorkFolder> FormatsScan::work;
std::wstring FormatsScan::servers, FormatsScan::plugins, FormatsScan::catalogueFile, FormatsScan::arguments;
SRun FormatsScan::first;
Catalogue FormatsScan::catalogue;

TEST_F(FormatsScan, EveryModuleEndsAsItShouldAndTheScanGoesOn)
{
    // Exit code 1 is expected because the hostile set includes crashing modules; the scan must
    // still finish and write every entry.
    EXPECT_EQ(first.exitCode, 1u) << first.err; // crashes among them
    for (const std::string& platform : Platforms()) {
        for (const SHostile& hostile : kHostile) {
            const SOutcome& want = hostile.outcome;
            SCOPED_TRACE(platform + " " + Utf8FromWide(want.file));
            const CatalogueEntry* entry = Find(catalogue, In(platform, want.file));
            ASSERT_NE(entry, nullptr) << first.out;
            EXPECT_EQ(entry->status, want.status) << entry->reason;
            for (const std::string& piece : want.reasonHas)
                EXPECT_NE(entry->reason.find(piece), std::string::npos) << entry->reason;
            // Platform is checked only for modules that were not skipped.
            if (want.status != ScanStatus::Skipped) {
                EXPECT_EQ(entry->platform, platform);
            }
            // The module's classes follow it at once.
            const size_t at = size_t(entry - catalogue.plugins.data());
            size_t classes = 0;
            while (at + 1 + classes < catalogue.plugins.size() && catalogue.plugins[at + 1 + classes].pluginId &&
                   catalogue.plugins[at + 1 + classes].path == entry->path)
                ++classes;
            EXPECT_EQ(classes, want.classes);
        }
        // The arm64-only bundle must still appear, as Skipped, with the arch folder named in the
        // reason.
        const CatalogueEntry* arm = Find(catalogue, In(platform, L"Arm.vst3\\Contents\\arm64-win\\Arm.vst3"));
        ASSERT_NE(arm, nullptr);
        EXPECT_EQ(arm->status, ScanStatus::Skipped);
        EXPECT_NE(arm->reason.find("arm64-win"), std::string::npos) << arm->reason;
        EXPECT_EQ(Find(catalogue, In(platform, L"Effect.vst3\\Contents\\Resources\\helper.dll")), nullptr);
        const CatalogueEntry* vst2 = Find(catalogue, In(platform, L"synth.dll"));
        ASSERT_NE(vst2, nullptr);
        EXPECT_EQ(vst2->format, PluginFormat::Vst2);
        EXPECT_EQ(vst2->status, ScanStatus::Ok) << vst2->reason;
    }
    // Only with both platforms built does Both.vst3 hold two binaries, each of which must be
    // scanned by the server of its own bitness.
    if (Platforms().size() == 2) {
        for (const std::string& platform : Platforms()) {
            const CatalogueEntry* both =
                Find(catalogue, plugins + L"\\Both.vst3\\Contents\\" + BundleArch(platform) + L"\\Both.vst3");
            ASSERT_NE(both, nullptr) << platform;
            EXPECT_EQ(both->platform, platform);
            EXPECT_EQ(both->status, ScanStatus::Ok) << both->reason;
        }
    }
    // The summary counts each format.
    const nlohmann::json summary = SummaryOf(first);
    ASSERT_TRUE(summary.is_object()) << first.out;
    size_t all = 0;
    // Every catalogue entry, classes included, is counted under its format, and the summary's
    // per-format "entries" must match those counts.
    for (const char* format : {"vst2", "vst3", "clap"}) {
        size_t count = 0;
        for (const CatalogueEntry& entry : catalogue.plugins)
            count += FormatName(entry.format) == std::string(format);
        EXPECT_EQ(summary["formats"][format]["entries"].get<size_t>(), count) << format;
        EXPECT_GT(count, 0u) << format;
        all += count;
    }
    // The three counts summing to the total shows no entry has a format outside vst2, vst3 and
    // clap.
    EXPECT_EQ(all, catalogue.plugins.size());
}

// What the framework-built modules report is what their sources declare.
TEST_F(FormatsScan, FrameworkModulesGetTheRecordsTheirSourcesDeclare)
{
    for (const std::string& platform : Platforms()) {
        for (const dpf::SPluginFacts* facts : {&dpf::kEffect, &dpf::kSynth}) {
            SCOPED_TRACE(platform + " " + facts->name);
            // The effect's VST3 was installed as a bundle by CopyBundle, while the synth's is a
            // single file, so the paths differ.
            const bool effect = facts == &dpf::kEffect;
            const std::wstring vst3 =
                effect ? In(platform, L"Effect.vst3\\Contents\\" + BundleArch(platform) + L"\\Effect.vst3")
                       : In(platform, L"Synth.vst3");
            const CatalogueEntry* module = Find(catalogue, vst3);
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module->format, PluginFormat::Vst3);
            EXPECT_EQ(module->status, ScanStatus::Ok) << module->reason;
            ASSERT_TRUE(module->module);
            EXPECT_EQ(module->module->vendor, facts->maker);
            EXPECT_EQ(module->module->url, facts->homePage);
            EXPECT_EQ(uint32_t(module->module->flags), facts->vst3FactoryFlags);
            // The class entry shares the module's path and is told apart by pluginId holding the
            // class id from the sources.
            const CatalogueEntry* cls = Find(catalogue, vst3, std::string(facts->vst3ClassId));
            ASSERT_NE(cls, nullptr);
            EXPECT_EQ(cls->status, ScanStatus::Ok) << cls->reason;
            ASSERT_TRUE(cls->plugin);
            EXPECT_EQ(cls->plugin->name, facts->name);
            EXPECT_EQ(cls->plugin->vendor, facts->maker);
            EXPECT_EQ(cls->plugin->version, facts->versionText);
            EXPECT_EQ(cls->plugin->category, facts->vst3Categories);
            EXPECT_EQ(cls->plugin->sdkVersion, facts->vst3SdkVersion);
            EXPECT_EQ(cls->plugin->classFlags, facts->vst3ClassFlags);
            EXPECT_EQ(cls->plugin->cardinality, facts->vst3Cardinality);
            EXPECT_EQ(cls->plugin->numInputs, facts->audioInputs);
            EXPECT_EQ(cls->plugin->numOutputs, facts->audioOutputs);
            EXPECT_EQ(cls->plugin->midiInputs, facts->midiInputs);
            EXPECT_EQ(cls->plugin->midiOutputs, facts->midiOutputs);

            const std::wstring clap = In(platform, effect ? L"Effect.clap" : L"Synth.clap");
            const CatalogueEntry* clapModule = Find(catalogue, clap);
            ASSERT_NE(clapModule, nullptr);
            EXPECT_EQ(clapModule->format, PluginFormat::Clap);
            EXPECT_EQ(clapModule->status, ScanStatus::Ok) << clapModule->reason;
            ASSERT_TRUE(clapModule->module);
            EXPECT_EQ(clapModule->module->clapVersion, facts->clapVersion);
            const CatalogueEntry* plugin = Find(catalogue, clap, std::string(facts->clapId));
            ASSERT_NE(plugin, nullptr);
            ASSERT_TRUE(plugin->plugin);
            EXPECT_EQ(plugin->plugin->name, facts->name);
            EXPECT_EQ(plugin->plugin->vendor, facts->maker);
            EXPECT_EQ(plugin->plugin->description, facts->description);
            EXPECT_EQ(plugin->plugin->category, facts->clapFeatures);
            EXPECT_EQ(plugin->plugin->numInputs, facts->audioInputs);
            EXPECT_EQ(plugin->plugin->numOutputs, facts->audioOutputs);
            EXPECT_EQ(plugin->plugin->midiInputs, facts->midiInputs);
            EXPECT_EQ(plugin->plugin->midiOutputs, facts->midiOutputs);
        }
    }
}

// An unchanged rescan takes every module and its classes from the catalogue,
// and leaves the file as it was.
TEST_F(FormatsScan, UnchangedRescanTakesModulesFromTheCatalogue)
{
    // The catalogue's bytes are compared, so an unchanged rescan must not even rewrite it in a
    // different order or layout.
    const std::string before = ReadBytes(catalogueFile);
    const SRun again = RunScanPlugins(arguments);
    const nlohmann::json summary = SummaryOf(again);
    ASSERT_TRUE(summary.is_object()) << again.out << again.err;
    // Every entry, module and class alike, must count as unchanged, none as new, updated or
    // removed.
    EXPECT_EQ(summary["changes"]["new"], 0);
    EXPECT_EQ(summary["changes"]["updated"], 0);
    EXPECT_EQ(summary["changes"]["removed"], 0);
    EXPECT_EQ(summary["changes"]["unchanged"].get<size_t>(), catalogue.plugins.size());
    EXPECT_EQ(ReadBytes(catalogueFile), before);
}

// A catalogue of the first format (VST2 only, no `format`) is read, its
// unchanged entries kept, and written back in the second.
TEST(Formats, VersionOneCatalogueIsReadAndWrittenBackAsTwo)
{
    CWorkFolder work(L"version-1");
    ASSERT_TRUE(MakeFolders(work / L"plugins"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"synth.dll"), work / L"plugins\\synth.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"shell.dll"), work / L"plugins\\shell.dll"));
    const std::wstring arguments = L"--catalog " + Quoted(work / L"plugins.json") + L" --servers " +
                                   Quoted(TestBinDir()) + L" --json " + Quoted(work / L"plugins");
    ASSERT_EQ(RunScanPlugins(arguments).exitCode, 0u);
    nlohmann::json old = nlohmann::json::parse(ReadBytes(work / L"plugins.json"));
    // The scan writes version 2; the test then rewrites the file as version 1 with "format"
    // removed from every entry to stand for a catalogue of the first format.
    ASSERT_EQ(old["version"], 2);
    old["version"] = 1;
    for (nlohmann::json& entry : old["plugins"])
        entry.erase("format");
    ASSERT_TRUE(WriteBytes(work / L"plugins.json", old.dump(2)));
    const size_t entries = old["plugins"].size();
    // More than two entries confirms the shell's sub-plug-ins were written, so they too must
    // survive the conversion.
    ASSERT_GT(entries, 2u); // the shell's sub-plug-ins too

    const SRun run = RunScanPlugins(arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const nlohmann::json summary = SummaryOf(run);
    ASSERT_TRUE(summary.is_object()) << run.out;
    // With the modules untouched, all entries read from the version 1 file must count as
    // unchanged.
    EXPECT_EQ(summary["changes"]["unchanged"].get<size_t>(), entries);
    EXPECT_EQ(summary["changes"]["updated"], 0);
    const nlohmann::json now = nlohmann::json::parse(ReadBytes(work / L"plugins.json"));
    EXPECT_EQ(now["version"], 2);
    ASSERT_EQ(now["plugins"].size(), entries);
    for (const nlohmann::json& entry : now["plugins"])
        EXPECT_EQ(entry["format"], "vst2");
}

// --formats: only the formats named are looked for; the rest of the catalogue stays.
TEST(Formats, FormatsOptionLimitsTheScan)
{
    CWorkFolder work(L"formats-option");
    const std::string platform = OwnPlatform();
    ASSERT_TRUE(MakeFolders(work / L"plugins"));
    ASSERT_TRUE(CopyInto(FixtureOf(platform, L"synth.dll"), work / L"plugins\\synth.dll"));
    ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kSynth.vst3File)), work / L"plugins\\Synth.vst3"));
    ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kSynth.clapFile)), work / L"plugins\\Synth.clap"));
    struct SRow
    {
        const wchar_t* formats;
        std::vector<PluginFormat> found;
    };
    const SRow rows[] = {
        {L"vst3", {PluginFormat::Vst3}},
        {L"clap,VST2", {PluginFormat::Vst2, PluginFormat::Clap}},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(Utf8FromWide(row.formats));
        // Each row gets its own catalogue, named from the first four characters of its option
        // ("vst3.json", "clap.json"), so one row's entries cannot remain in another's.
        const std::wstring catalogueFile = work / (std::wstring(row.formats).substr(0, 4) + L".json");
        const SRun run = RunScanPlugins(L"--formats " + std::wstring(row.formats) + L" --catalog " +
                                        Quoted(catalogueFile) + L" --servers " + Quoted(TestBinDir()) + L" " +
                                        Quoted(work / L"plugins"));
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
        const Catalogue read = ReadCatalogue(catalogueFile);
        std::vector<PluginFormat> formats;
        for (const CatalogueEntry& entry : read.plugins) {
            if (std::find(formats.begin(), formats.end(), entry.format) == formats.end())
                formats.push_back(entry.format);
        }
        // Sorting puts the distinct formats in PluginFormat's order, so row.found must be listed
        // in that order too.
        std::sort(formats.begin(), formats.end());
        EXPECT_EQ(formats, row.found);
    }
}

// No PATH: the standard folders of the machine, said on the standard error.
TEST(Formats, NoPathSearchesTheStandardFolders)
{
    CWorkFolder work(L"standard-folders");
    const std::string platform = OwnPlatform();
    const std::wstring common = work / L"Common Files";
    ASSERT_TRUE(MakeFolders(common + L"\\VST3"));
    ASSERT_TRUE(MakeFolders(common + L"\\CLAP"));
    ASSERT_TRUE(MakeFolders(work / L"Programs\\VSTPlugins"));
    ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kSynth.vst3File)), common + L"\\VST3\\Synth.vst3"));
    ASSERT_TRUE(CopyInto(FixtureOf(platform, Wide(dpf::kSynth.clapFile)), common + L"\\CLAP\\Synth.clap"));
    ASSERT_TRUE(CopyInto(FixtureOf(platform, L"synth.dll"), work / L"Programs\\VSTPlugins\\synth.dll"));
    // The scan-plugins child inherits this process's environment, so the standard folders it
    // derives from these variables point into the work folder.
    CEnvironment environment;
    for (const wchar_t* name : {L"CommonProgramW6432", L"CommonProgramFiles"})
        environment.Set(name, common);
    for (const wchar_t* name : {L"ProgramW6432", L"ProgramFiles"})
        environment.Set(name, work / L"Programs");
    // The 32-bit program folders and LOCALAPPDATA point at a folder that does not exist, so only
    // the three folders made above hold plug-ins.
    for (const wchar_t* name : {L"CommonProgramFiles(x86)", L"ProgramFiles(x86)"})
        environment.Set(name, work / L"none");
    environment.Set(L"LOCALAPPDATA", work / L"none");
    // An empty value deletes CLAP_PATH, so no extra CLAP folders are added to the search.
    environment.Set(L"CLAP_PATH", L"");

    const std::wstring catalogueFile = work / L"plugins.json";
    // No folder is passed, which is what makes scan-plugins search the standard folders.
    const SRun run = RunScanPlugins(L"--catalog " + Quoted(catalogueFile) + L" --servers " + Quoted(TestBinDir()));
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    // rfind at position 0 returning 0 means the standard error starts with this heading.
    EXPECT_EQ(run.err.rfind("Searching the standard plug-in folders:\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("  " + Utf8FromWide(common + L"\\VST3") + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("  " + Utf8FromWide(common + L"\\CLAP") + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("  " + Utf8FromWide(work / L"Programs\\VSTPlugins") + "\n"), std::string::npos) << run.err;
    // No path containing "none" is printed, since those folders were never created.
    EXPECT_EQ(run.err.find("none"), std::string::npos) << run.err; // missing folders are not said
    const Catalogue read = ReadCatalogue(catalogueFile);
    EXPECT_NE(Find(read, common + L"\\VST3\\Synth.vst3"), nullptr);
    EXPECT_NE(Find(read, common + L"\\CLAP\\Synth.clap"), nullptr);
    EXPECT_NE(Find(read, work / L"Programs\\VSTPlugins\\synth.dll"), nullptr);
}

} // namespace
