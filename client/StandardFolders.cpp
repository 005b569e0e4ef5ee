/*
 * Builds the ordered list of standard plug-in folders from an environment lookup and the
 * registry's VSTPluginsPath values, without touching the file system. Each candidate goes through
 * add(), which trims it, drops it when empty or of an unwanted format, and drops it when its
 * case-folded form is already known, so the first naming of a folder wins. The order is the order
 * of the add() calls: the registry's VST2 paths, then the Program Files and Common Files folders
 * for each format, then each CLAP_PATH entry.
 */
#include "client/StandardFolders.h"

#include <cctype>

namespace talvarine::client {

namespace {

std::string Trimmed(std::string path)
{
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
        path.pop_back();
    size_t first = 0;
    while (first < path.size() && (path[first] == ' ' || path[first] == '\t'))
        ++first;
    path.erase(0, first);
    // "C:\" keeps its backslash: without it the path means the drive's current folder.
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

// Windows compares paths without regard to case; folding ASCII is enough to
// find a folder named twice by the same settings.
std::string Folded(const std::string& path)
{
    std::string folded = path;
    for (char& c : folded) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
        // Forward slashes become backslashes so that "C:/VST" and "c:\vst" give the same key.
        if (c == '/')
            c = '\\';
    }
    return folded;
}

// An empty base gives an empty result, which add() drops, so an unset variable adds no folder
// rather than a rootless "\VSTPlugins".
std::string Joined(const std::string& folder, const char* name)
{
    if (folder.empty())
        return std::string();
    return folder + (folder.back() == '\\' ? "" : "\\") + name;
}

} // namespace

std::vector<StandardFolder> StandardPluginFolders(const EnvironmentLookup& environment,
                                                  const std::vector<std::string>& vstPluginsPaths,
                                                  CFormatSet formats)
{
    // Values are trimmed before use, so a variable set to blanks counts as unset.
    const auto variable = [&](const char* name) { return Trimmed(environment(name)); };
    // Falls back to the second name when the first is unset or blank.
    const auto either = [&](const char* first, const char* second) {
        std::string value = variable(first);
        return value.empty() ? variable(second) : value;
    };
    const std::string programs64 = either("ProgramW6432", "ProgramFiles");
    const std::string programs32 = variable("ProgramFiles(x86)");
    const std::string common64 = either("CommonProgramW6432", "CommonProgramFiles");
    const std::string common32 = variable("CommonProgramFiles(x86)");

    std::vector<StandardFolder> folders;
    std::vector<std::string> seen;
    // The seen keys are shared by all formats: a folder first added as VST2 is not added again
    // under VST3 or CLAP. A path of an unwanted format never enters seen, so a later wanted format
    // can still claim it.
    const auto add = [&](PluginFormat format, const std::string& path) {
        const std::string trimmed = Trimmed(path);
        if (trimmed.empty() || !formats.Has(format))
            return;
        const std::string key = Folded(trimmed);
        for (const std::string& known : seen) {
            if (known == key)
                return;
        }
        seen.push_back(key);
        folders.push_back({format, trimmed});
    };

    for (const std::string& path : vstPluginsPaths)
        add(PluginFormat::Vst2, path);
    add(PluginFormat::Vst2, Joined(programs64, "VSTPlugins"));
    add(PluginFormat::Vst2, Joined(common64, "VST2"));
    add(PluginFormat::Vst2, Joined(programs32, "VSTPlugins"));
    add(PluginFormat::Vst2, Joined(common32, "VST2"));

    add(PluginFormat::Vst3, Joined(common64, "VST3"));
    add(PluginFormat::Vst3, Joined(common32, "VST3"));

    add(PluginFormat::Clap, Joined(common64, "CLAP"));
    add(PluginFormat::Clap, Joined(common32, "CLAP"));
    // Joined twice, so an empty LOCALAPPDATA gives an empty path and nothing is added.
    add(PluginFormat::Clap, Joined(Joined(variable("LOCALAPPDATA"), "Programs"), "Common\\CLAP"));
    // Taken untrimmed; each piece is trimmed by add().
    const std::string clapPath = environment("CLAP_PATH");
    size_t begin = 0;
    // The loop runs once even on an empty value, and each empty piece is dropped by add(): "A;;B;"
    // yields "A", "", "B", "" and adds A and B. After the last piece begin is size + 1, which ends
    // the loop.
    while (begin <= clapPath.size()) {
        const size_t semicolon = clapPath.find(';', begin);
        const size_t end = semicolon == std::string::npos ? clapPath.size() : semicolon;
        add(PluginFormat::Clap, clapPath.substr(begin, end - begin));
        begin = end + 1;
    }
    return folders;
}

} // namespace talvarine::client
