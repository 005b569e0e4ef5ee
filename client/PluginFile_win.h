#pragma once

// One plug-in file as the host sees it before any server starts: its facts for
// the catalogue, the server that can load it (from the PE header), and the path
// that fits the server's one read.

#include "client/Catalogue.h"

#include <optional>
#include <string>

namespace talvarine::client {

struct PluginFile
{
    std::wstring path;     // full path as found
    PluginFormat format = PluginFormat::Vst2;
    FileFacts facts;
    std::string platform;  // "x64" or "x86"; empty when not routed
    std::string skip;      // why no server gets it; empty when routed
    std::string longPath;  // UTF-8 of `path`
    std::string shortPath; // UTF-8 of its 8.3 form; empty when the volume has none
};

// Reads the file's facts and PE header (mapped, not loaded) and routes it:
// I386 to the x86 server, AMD64 to the x64 server; any other processor, a file
// that is no library, and a library without its format's entry point
// ("VSTPluginMain" or "main", "GetPluginFactory", "clap_entry") are skipped
// with the reason. When `last`, the last scan's entry of a file that
// was routed then, still has the file's facts and processor, only the first
// page is read and the file goes where it went then.
PluginFile ExaminePluginFile(const std::wstring& fullPath, PluginFormat format,
                             const CatalogueEntry* last = nullptr);

// The command word in front of a module's path ("vst3|", "clap|"); empty for VST2.
std::string CommandPrefix(PluginFormat format);

// The path to send for a command that adds `suffix` (">0000002E" for a
// sub-plug-in; the prefix "vst3|" counts the same) to it: the full path when the command fits the server's one
// read, else the 8.3 form when that fits; nothing when neither does. The full
// path is sent when it fits, except that a path of MAX_PATH characters or more
// goes as its 8.3 form when that is shorter than MAX_PATH, since the server
// loads the library with the classic path limit.
std::optional<std::string> ServerPath(const std::string& longPath, const std::string& shortPath,
                                      const std::string& suffix = std::string());

extern const char kPathTooLong[]; // "path too long for the scan server"

} // namespace talvarine::client
