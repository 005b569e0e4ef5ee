#pragma once

// Finding the plug-in files that a host's arguments name, before any server
// starts: files as given, folders walked for *.dll, *.vst3 and *.clap, and
// the binaries of VST3 bundle folders.

#include "client/PluginFormat.h"

#include <string>
#include <vector>

namespace talvarine::client {

struct FoundFile
{
    std::wstring path; // full path: a file, or a bundle folder that has no binary to scan
    PluginFormat format = PluginFormat::Vst2;
    std::string skip; // why no server gets it, found without reading it; empty when it is for routing
};

struct FoundFiles
{
    std::vector<FoundFile> files;      // each once, in a stable order
    std::vector<std::string> warnings; // folders not searched: unreadable, or links not followed
};

// Each argument is a file (taken whatever its name; its format by its name's
// ending: .vst3, .clap, else VST2) or a folder, walked recursively for files
// named *.dll, *.vst3 and *.clap in any case, of the formats asked for. A
// folder named *.vst3 is a VST3 bundle: its binaries
// Contents\x86_64-win\<name> and Contents\x86-win\<name> are found, each
// as a file of its own; one in a Contents\arm64*-win folder is found skipped;
// nothing else in it is looked at. Links and junctions to folders are not
// followed (they may lead out of the tree, or around in a circle), and no
// folder is walked twice, nor a file found twice (by its name, or through a
// link to it that is a reparse point). Files of a folder come before its
// subfolders, both sorted by name without regard to case. False, with
// `failure`, when an argument does not exist.
bool FindPluginFiles(const std::vector<std::wstring>& arguments, FoundFiles& found, std::string& failure,
                     CFormatSet formats = CFormatSet::All());

// The full path of `path` without a "\\?\" prefix, and the form Win32 file
// calls take for a path of any length ("\\?\C:\..." or "\\?\UNC\server\...").
std::wstring FullPath(const std::wstring& path);
std::wstring ExtendedPath(const std::wstring& fullPath);

// The form of a full path with every 8.3 name spelt out, and the 8.3 form of
// a full path; each the path itself when the file is not there or the volume
// has no such form.
std::wstring LongPath(const std::wstring& fullPath);
std::wstring ShortPath(const std::wstring& fullPath);

// The one name of a file or folder, whatever form reached it: the full path,
// 8.3 names spelt out, and a UNC path in a mapped network drive's share on
// that drive's letter.
std::wstring CanonicalPath(const std::wstring& path);

// Creates the folder (a full path) and those above it that are missing.
bool CreateFolders(const std::wstring& fullPath);

} // namespace talvarine::client
