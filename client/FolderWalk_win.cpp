/*
 * Turns a host's arguments into a list of plug-in files, each once and in a stable order, and
 * converts paths between the forms that name them. FindPluginFiles makes one SWalk for all
 * arguments, so its sets of seen folder ids and upper-cased file keys span every argument. Walk
 * recurses depth-first, AddBundle looks inside VST3 bundles, and AddFile filters by format and
 * drops repeats. The path helpers convert between full, extended "\\?\", long and 8.3 forms, and
 * CanonicalPath chains FullPath and LongPath and, for a UNC path, gathers the mapped network
 * drives.
 */
#include "client/FolderWalk_win.h"

#include "client/Rescan.h"
#include "client/WinText_win.h"

#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <set>
#include <tuple>

namespace talvarine::client {

namespace {

// "\\?\" goes before a drive path, and "\\?\UNC\" replaces the leading "\\" of a server path;
// FullPath strips them and ExtendedPath adds them.
const std::wstring kExtendedPrefix = L"\\\\?\\";
const std::wstring kExtendedUncPrefix = L"\\\\?\\UNC\\";

// Case-insensitive ordinal match of the ending. The name must be strictly longer than the ending,
// so a file named just ".dll" has no format.
bool EndsWith(const std::wstring& name, const wchar_t* ending)
{
    const size_t size = wcslen(ending);
    return name.size() > size &&
           CompareStringOrdinal(name.c_str() + name.size() - size, int(size), ending, int(size), TRUE) == CSTR_EQUAL;
}

// Unlike EndsWith, a name equal to the start matches.
bool StartsWith(const std::wstring& name, const wchar_t* start)
{
    const size_t size = wcslen(start);
    return name.size() >= size && CompareStringOrdinal(name.c_str(), int(size), start, int(size), TRUE) == CSTR_EQUAL;
}

// A file's format by its name; nothing for a name no format uses.
std::optional<PluginFormat> FormatOfName(const std::wstring& name)
{
    // Only the ending counts, so "x.vst3.dll" is VST2.
    if (EndsWith(name, L".dll"))
        return PluginFormat::Vst2;
    if (EndsWith(name, L".vst3"))
        return PluginFormat::Vst3;
    if (EndsWith(name, L".clap"))
        return PluginFormat::Clap;
    return std::nullopt;
}

// The binaries of a VST3 bundle, by the folder each processor's lives in.
const wchar_t* const kBundleBinaryFolders[] = {L"x86_64-win", L"x86-win"};

// Case-insensitive first, so that "b.dll" sits between "A.dll" and "C.dll";
// then exact, so that the order never depends on how the folder listed them.
bool NameBefore(const std::wstring& a, const std::wstring& b)
{
    // Example: "B.dll" and "b.dll" fold equal, and the exact compare then puts "B.dll" first
    // because upper-case letters sort below lower-case ones.
    const int folded = CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE);
    if (folded != CSTR_EQUAL)
        return folded == CSTR_LESS_THAN;
    return a < b;
}

// What makes a folder the same folder whatever path leads to it.
using FolderId = std::tuple<DWORD, DWORD, DWORD>;

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and no access rights are asked. The
// call is false when the folder cannot be opened or reports a zero file index; Walk then records
// no id, so that folder is walked each time it is reached.
bool GetFolderId(const std::wstring& extendedPath, FolderId& id)
{
    HANDLE folder = CreateFileW(extendedPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = GetFileInformationByHandle(folder, &info) != 0;
    CloseHandle(folder);
    id = FolderId(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    return ok && (info.nFileIndexHigh || info.nFileIndexLow);
}

// The state of one search, shared by every argument of FindPluginFiles; found fills in the order
// files are reached.
struct SWalk
{
    FoundFiles& found;
    CFormatSet formats;
    std::set<FolderId> seenFolders;
    std::set<std::wstring> seenFiles; // upper-cased full paths

    // `link`: the file is a link, known by its target. (Asking every file for
    // its volume's file id would cost more under Wine than the rest of a rescan.)
    void AddFile(const std::wstring& fullPath, PluginFormat format, const std::string& skip = std::string(),
                 bool link = false)
    {
        if (!formats.Has(format))
            return;
        // A link is keyed by its target, so a file and a link to it count once, and the path kept
        // is whichever was reached first.
        std::wstring key = link ? LinkTarget(fullPath) : fullPath;
        CharUpperBuffW(&key[0], DWORD(key.size()));
        // Keys compare upper-cased, so "C:\P\a.dll" and "c:\p\A.DLL" give one entry.
        if (seenFiles.insert(key).second)
            found.files.push_back({fullPath, format, skip});
    }

    // GetFinalPathNameByHandleW gives the "\\?\" form. FullPath strips it and LongPath spells out
    // 8.3 names, the same form Walk builds from CanonicalPath. On any failure, or a result of
    // 32768 characters or more, the link's own path is the key.
    static std::wstring LinkTarget(const std::wstring& fullPath)
    {
        HANDLE file = CreateFileW(ExtendedPath(fullPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return fullPath;
        std::wstring target(32768, L'\0');
        const DWORD length = GetFinalPathNameByHandleW(file, &target[0], DWORD(target.size()), FILE_NAME_NORMALIZED);
        CloseHandle(file);
        if (length == 0 || length >= target.size())
            return fullPath;
        target.resize(length);
        return LongPath(FullPath(target));
    }

    // A VST3 bundle: one file for each binary a server can load, a skipped
    // one for each arm64 binary, and the bundle itself skipped when it holds
    // neither. Nothing else inside is a plug-in of its own.
    void AddBundle(const std::wstring& bundle)
    {
        if (!formats.Has(PluginFormat::Vst3))
            return;
        // The binary carries the bundle's own name: for C:\P\Foo.vst3 it is
        // C:\P\Foo.vst3\Contents\x86_64-win\Foo.vst3.
        const std::wstring name = bundle.substr(bundle.find_last_of(L'\\') + 1);
        const std::wstring contents = bundle + L"\\Contents\\";
        bool any = false;
        const auto isFile = [](const std::wstring& path) {
            const DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        };
        // Both the x64 and the x86 binary are added unskipped, in that order.
        for (const wchar_t* folder : kBundleBinaryFolders) {
            const std::wstring binary = contents + folder + L"\\" + name;
            if (isFile(binary)) {
                AddFile(binary, PluginFormat::Vst3);
                any = true;
            }
        }
        // Every folder in Contents that starts with "arm64" and ends with "-win", such as
        // arm64ec-win, is collected, then sorted so the order does not depend on the listing.
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileExW((ExtendedPath(contents) + L"*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
        std::vector<std::wstring> armFolders;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring folder = entry.cFileName;
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && StartsWith(folder, L"arm64") &&
                    EndsWith(folder, L"-win"))
                    armFolders.push_back(folder);
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        std::sort(armFolders.begin(), armFolders.end(), NameBefore);
        for (const std::wstring& folder : armFolders) {
            const std::wstring binary = contents + folder + L"\\" + name;
            if (isFile(binary)) {
                AddFile(binary, PluginFormat::Vst3,
                        "an " + Utf8FromWide(folder) + " binary: the scan servers load x64 and x86 ones");
                any = true;
            }
        }
        // any counts a found binary even when AddFile dropped it as a repeat, so the bundle itself
        // is then not added.
        if (!any)
            AddFile(bundle, PluginFormat::Vst3,
                    "a VST3 bundle without a Windows binary (Contents\\x86_64-win or Contents\\x86-win)");
    }

    void Walk(const std::wstring& folder)
    {
        // A folder whose id was already seen, reached again by another path, is skipped.
        FolderId id;
        if (GetFolderId(ExtendedPath(folder), id) && !seenFolders.insert(id).second)
            return;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileExW((ExtendedPath(folder) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // ERROR_FILE_NOT_FOUND means no entry matched and draws no warning; any other error is
            // reported and the folder is left out.
            if (error != ERROR_FILE_NOT_FOUND)
                found.warnings.push_back("not searched: cannot read the folder " + Utf8FromWide(folder) + ": " +
                                         SystemMessage(error));
            return;
        }
        std::vector<std::wstring> files, folders, links, bundles;
        std::set<std::wstring> fileLinks;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // A folder that is a reparse point (a link or junction) is never walked, and a folder
            // named *.vst3 is a bundle. Only files with a known ending are kept, and a file that
            // is itself a reparse point is remembered so that AddFile keys it by its target.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    links.push_back(name);
                else if (EndsWith(name, L".vst3"))
                    bundles.push_back(name);
                else
                    folders.push_back(name);
            } else if (FormatOfName(name)) {
                files.push_back(name);
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    fileLinks.insert(name);
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        // A bundle is a plug-in, not a folder to walk: it takes its place among the files.
        files.insert(files.end(), bundles.begin(), bundles.end());
        std::sort(files.begin(), files.end(), NameBefore);
        std::sort(folders.begin(), folders.end(), NameBefore);
        const std::set<std::wstring> bundleNames(bundles.begin(), bundles.end());
        // A root such as "C:\" already ends in a backslash; without this check its entries would
        // get a second one.
        const std::wstring prefix = folder.back() == L'\\' ? folder : folder + L"\\";
        // A plug-in behind a link may be missed: said, so that the scan does not read as complete.
        std::sort(links.begin(), links.end(), NameBefore);
        for (const std::wstring& name : links)
            found.warnings.push_back("not searched: " + Utf8FromWide(prefix + name) +
                                     " is a link to a folder (links are not followed; name its target to scan it)");
        // Files and bundles of a folder come before its subfolders, which are walked depth-first
        // in sorted order.
        for (const std::wstring& name : files) {
            if (bundleNames.count(name))
                AddBundle(prefix + name);
            else
                AddFile(prefix + name, *FormatOfName(name), std::string(), fileLinks.count(name) != 0);
        }
        for (const std::wstring& name : folders)
            Walk(prefix + name);
    }
};

} // namespace

// GetFullPathNameW returns the length without the terminator when the result fits, and the size it
// needs, terminator included, when it does not. The buffer grows and the call is tried again, at
// most three times. A failed call returns the path unchanged.
std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length + 1);
    }
    // The UNC prefix is tested first because it also begins with "\\?\": "\\?\UNC\srv\share"
    // becomes "\\srv\share", and "\\?\C:\x" becomes "C:\x".
    if (full.compare(0, kExtendedUncPrefix.size(), kExtendedUncPrefix) == 0)
        return L"\\\\" + full.substr(kExtendedUncPrefix.size());
    if (full.compare(0, kExtendedPrefix.size(), kExtendedPrefix) == 0)
        return full.substr(kExtendedPrefix.size());
    return full;
}

// The path must already be full, because the "\\?\" form turns off the system's handling of
// relative parts and of "." and "..". "\\srv\share\x" becomes "\\?\UNC\srv\share\x", "C:\x"
// becomes "\\?\C:\x", and a path already extended is kept.
std::wstring ExtendedPath(const std::wstring& fullPath)
{
    if (fullPath.compare(0, 2, L"\\\\") == 0)
        return fullPath.compare(0, kExtendedPrefix.size(), kExtendedPrefix) == 0
                   ? fullPath
                   : kExtendedUncPrefix + fullPath.substr(2);
    return kExtendedPrefix + fullPath;
}

namespace {

using PathCall = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);

// Shared by LongPath and ShortPath. call returns the length without the terminator on success, the
// needed size when the buffer is short, and 0 on failure; on failure the input comes back
// unchanged.
std::wstring Converted(const std::wstring& fullPath, PathCall call)
{
    if (fullPath.empty())
        return fullPath;
    // Wine takes neither call's "\\?\" form: the plain path where it fits.
    const std::wstring extended = fullPath.size() < MAX_PATH ? fullPath : ExtendedPath(fullPath);
    // Room for a result somewhat longer than the input, as a long form can be.
    std::wstring converted(extended.size() + 16, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD length = call(extended.c_str(), &converted[0], DWORD(converted.size()));
        if (length == 0)
            return fullPath;
        if (length < converted.size()) {
            converted.resize(length);
            return FullPath(converted); // without the "\\?\" again
        }
        converted.resize(length + 1);
    }
    return fullPath;
}

} // namespace

std::wstring LongPath(const std::wstring& fullPath)
{
    return Converted(fullPath, GetLongPathNameW);
}

std::wstring ShortPath(const std::wstring& fullPath)
{
    return Converted(fullPath, GetShortPathNameW);
}

std::wstring CanonicalPath(const std::wstring& path)
{
    const std::wstring full = LongPath(FullPath(path));
    if (full.compare(0, 2, L"\\\\") != 0)
        return full;
    // Loaded from the system folder when a UNC path comes, which is seldom:
    // the programs import only what every system loads anyway.
    using GetConnection = DWORD(WINAPI*)(LPCWSTR, LPWSTR, LPDWORD);
    // LOAD_LIBRARY_SEARCH_SYSTEM32 takes mpr.dll from the system folder only.
    HMODULE mpr = LoadLibraryExW(L"mpr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto connection =
        mpr ? reinterpret_cast<GetConnection>(reinterpret_cast<void*>(GetProcAddress(mpr, "WNetGetConnectionW")))
            : nullptr;
    std::vector<MappedDrive> drives;
    // Without the function the mask stays 0, so every letter is skipped and the null pointer is
    // never called.
    const DWORD mask = connection ? GetLogicalDrives() : 0;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const wchar_t drive[] = {letter, L':', 0};
        const wchar_t root[] = {letter, L':', L'\\', 0};
        // Bit 0 of the mask is A: and bit 25 is Z:; only present drives of the remote type are
        // asked for their share.
        if (!(mask & (1u << (letter - L'A'))) || GetDriveTypeW(root) != DRIVE_REMOTE)
            continue;
        wchar_t share[1024] = {};
        DWORD length = 1024;
        // length counts characters. A share that does not fit fails the call, and that drive is
        // left out.
        if (connection(drive, share, &length) == NO_ERROR)
            drives.push_back({Utf8FromWide(drive), Utf8FromWide(share)});
    }
    if (mpr)
        FreeLibrary(mpr);
    // Upper-cases through UTF-16 with CharUpperBuffW, the same folding the file keys use; an empty
    // text comes back as it is.
    const auto fold = [](const std::string& text) {
        std::wstring wide = WideFromUtf8(text);
        if (!wide.empty())
            CharUpperBuffW(&wide[0], DWORD(wide.size()));
        return Utf8FromWide(wide);
    };
    return WideFromUtf8(OnMappedDrive(Utf8FromWide(full), drives, fold));
}

// Recurses upward until a parent exists or the slash sits at index 2 or earlier, as in "C:\a",
// whose parent "C:" is never created. A path that already exists counts as done.
bool CreateFolders(const std::wstring& folder)
{
    if (folder.empty() || GetFileAttributesW(ExtendedPath(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 2 && !CreateFolders(folder.substr(0, slash)))
        return false;
    // ERROR_ALREADY_EXISTS counts as success, since another thread or process may create the
    // folder between the check and this call.
    return CreateDirectoryW(ExtendedPath(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool FindPluginFiles(const std::vector<std::wstring>& arguments, FoundFiles& found, std::string& failure,
                     CFormatSet formats)
{
    // One walk serves every argument, so a file or folder named twice, or reached from two
    // arguments, is found once.
    SWalk walk{found, formats, {}, {}};
    for (const std::wstring& argument : arguments) {
        // One name for a plug-in however it was reached: 8.3 names spelt out.
        const std::wstring full = CanonicalPath(argument);
        const DWORD attributes = GetFileAttributesW(ExtendedPath(full).c_str());
        // The first missing argument stops the search; whatever was found before it stays in
        // found.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            failure = "'" + Utf8FromWide(argument) + "' does not exist: name plug-in files or folders that hold them";
            return false;
        }
        // With no backslash, npos + 1 wraps to 0 and the whole path becomes the name.
        const std::wstring name = full.substr(full.find_last_of(L'\\') + 1);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && EndsWith(name, L".vst3"))
            walk.AddBundle(full);
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            walk.Walk(full);
        else
            walk.AddFile(full, FormatOfName(name).value_or(PluginFormat::Vst2), std::string(),
                         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    }
    return true;
}

} // namespace talvarine::client
