/*
 * Tests StandardPluginFolders, which builds each plug-in format's folder list from an environment
 * lookup, a list of registry folders and a set of wanted formats. Two helpers feed and read it:
 * Environment turns a map into the lookup, and Paths keeps one format's folders in the order they
 * came back. The tests cover the order within each format, a 32-bit process's view of Windows, how
 * CLAP_PATH entries are trimmed and de-duplicated, and filtering by format with unset variables
 * adding nothing.
 */
#include "client/StandardFolders.h"

#include <gtest/gtest.h>

#include <map>

using namespace talvarine::client;

namespace {

// Keeps the order StandardPluginFolders returned, so comparing its result checks both which
// folders there are and their order.
std::vector<std::string> Paths(const std::vector<StandardFolder>& folders, PluginFormat format)
{
    std::vector<std::string> paths;
    for (const StandardFolder& folder : folders) {
        if (folder.format == format)
            paths.push_back(folder.path);
    }
    return paths;
}

EnvironmentLookup Environment(std::map<std::string, std::string> values)
{
    // The map is captured by value, so the lookup stays usable after the temporary map passed in
    // is gone.
    return [values](std::string_view name) {
        const auto found = values.find(std::string(name));
        // A name missing from the map reads as an empty string, which is how these tests model an
        // unset variable.
        return found == values.end() ? std::string() : found->second;
    };
}

// As a 64-bit process on 64-bit Windows sees it.
const std::map<std::string, std::string> kWindows64 = {
    {"ProgramFiles", "C:\\Program Files"},
    {"ProgramW6432", "C:\\Program Files"},
    {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
    {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
    {"CommonProgramW6432", "C:\\Program Files\\Common Files"},
    {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"},
    {"LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local"},
};

TEST(StandardFoldersTest, EachFormatsFoldersInTheirOrder)
{
    const auto folders =
        StandardPluginFolders(Environment(kWindows64), {"D:\\Audio\\VST"}, CFormatSet::All());
    // VST2 puts the registry folder first, then the 64-bit Program Files folders, then the (x86)
    // ones.
    EXPECT_EQ(Paths(folders, PluginFormat::Vst2),
              (std::vector<std::string>{"D:\\Audio\\VST", "C:\\Program Files\\VSTPlugins",
                                        "C:\\Program Files\\Common Files\\VST2",
                                        "C:\\Program Files (x86)\\VSTPlugins",
                                        "C:\\Program Files (x86)\\Common Files\\VST2"}));
    EXPECT_EQ(Paths(folders, PluginFormat::Vst3),
              (std::vector<std::string>{"C:\\Program Files\\Common Files\\VST3",
                                        "C:\\Program Files (x86)\\Common Files\\VST3"}));
    EXPECT_EQ(Paths(folders, PluginFormat::Clap),
              (std::vector<std::string>{"C:\\Program Files\\Common Files\\CLAP",
                                        "C:\\Program Files (x86)\\Common Files\\CLAP",
                                        "C:\\Users\\Ann\\AppData\\Local\\Programs\\Common\\CLAP"}));
}

TEST(StandardFoldersTest, A32BitProcessFindsThe64BitFoldersToo)
{
    // What a 32-bit process sees: ProgramFiles points at the 32-bit folder.
    auto values = kWindows64;
    values["ProgramFiles"] = "C:\\Program Files (x86)";
    values["CommonProgramFiles"] = "C:\\Program Files (x86)\\Common Files";
    // ProgramFiles now matches ProgramFiles(x86), so equal sizes show that no folder is lost or
    // doubled when ProgramW6432 still names the 64-bit folder.
    EXPECT_EQ(StandardPluginFolders(Environment(values), {}, CFormatSet::All()).size(),
              StandardPluginFolders(Environment(kWindows64), {}, CFormatSet::All()).size());
    const auto vst3 = Paths(StandardPluginFolders(Environment(values), {}, CFormatSet::All()), PluginFormat::Vst3);
    ASSERT_EQ(vst3.size(), 2u);
    EXPECT_EQ(vst3[0], "C:\\Program Files\\Common Files\\VST3");
}

TEST(StandardFoldersTest, ClapPathFoldersComeLastEachOnce)
{
    auto values = kWindows64;
    // This covers an empty entry, leading spaces, a trailing space and backslash, a case-different
    // copy of a standard folder, and E:\CLAP repeating E:\clap. Only the first spelling of each
    // folder is kept.
    values["CLAP_PATH"] = "E:\\clap;;  F:\\More CLAP\\ ;c:\\program files\\common files\\clap\\;E:\\CLAP";
    const auto clap = Paths(StandardPluginFolders(Environment(values), {}, CFormatSet::All()), PluginFormat::Clap);
    EXPECT_EQ(clap, (std::vector<std::string>{"C:\\Program Files\\Common Files\\CLAP",
                                              "C:\\Program Files (x86)\\Common Files\\CLAP",
                                              "C:\\Users\\Ann\\AppData\\Local\\Programs\\Common\\CLAP", "E:\\clap",
                                              "F:\\More CLAP"}));
}

TEST(StandardFoldersTest, OnlyTheFormatsAskedForAndNothingFromUnsetVariables)
{
    CFormatSet vst3;
    vst3.Add(PluginFormat::Vst3);
    // D:\VST is given as a registry folder but must not appear, because only VST3 was asked for.
    const auto folders = StandardPluginFolders(Environment(kWindows64), {"D:\\VST"}, vst3);
    for (const StandardFolder& folder : folders)
        EXPECT_EQ(folder.format, PluginFormat::Vst3) << folder.path;

    // A 32-bit Windows has no (x86) folders, and a bare environment gives nothing
    // but the registry's folder: never a relative "VST3" from an empty variable.
    const auto bare = StandardPluginFolders(Environment({}), {"D:\\VST\\", " "}, CFormatSet::All());
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].path, "D:\\VST");
}

} // namespace
