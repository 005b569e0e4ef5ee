#pragma once

// Finding the plug-in libraries that a host's arguments name, before any server
// starts: files as given, folders walked for *.dll.

#include <string>
#include <vector>

namespace talvarine::client {

struct FoundFiles
{
    std::vector<std::wstring> files;   // full paths, each once, in a stable order
    std::vector<std::string> warnings; // folders not searched: unreadable, or links not followed
};

// Each argument is a file (taken whatever its name) or a folder, walked
// recursively for files named *.dll in any case. Links and junctions to folders
// are not followed (they may lead out of the tree, or around in a circle), and
// no folder is walked twice. Files of a folder come before its subfolders, both
// sorted by name without regard to case. False, with `failure`, when an
// argument does not exist.
bool FindPluginFiles(const std::vector<std::wstring>& arguments, FoundFiles& found, std::string& failure);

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
