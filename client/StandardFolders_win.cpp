/*
 * Feeds StandardPluginFolders with this process's environment and the VSTPluginsPath values read
 * from both registry views, then keeps only the entries that name an existing directory. Registry
 * and environment reads that fail give nothing rather than an error, so a missing key or variable
 * just shortens the list.
 */
#include "client/StandardFolders_win.h"

#include "client/FolderWalk_win.h"
#include "client/WinText_win.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

namespace talvarine::client {

namespace {

std::string EnvironmentValue(std::string_view name)
{
    const std::wstring wideName = WideFromUtf8(std::string(name));
    std::wstring value(256, L'\0');
    // GetEnvironmentVariableW returns the characters copied when the value fits and the size
    // needed, terminator included, when it does not. A 300-character value returns 301 at first,
    // the buffer grows to 301, and the second call returns 300, which fits. Three tries allow for
    // a value that grows between calls; after that, or on 0 (unset or empty), the result is empty.
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), &value[0], DWORD(value.size()));
        if (length == 0)
            return std::string();
        if (length < value.size()) {
            value.resize(length);
            return Utf8FromWide(value);
        }
        value.resize(length);
    }
    return std::string();
}

// An installer writes VSTPluginsPath into the registry view of its own
// bitness, so both views are read.
std::vector<std::string> VstPluginsPaths()
{
    std::vector<std::string> paths;
    // A path found in both views is listed twice here and reduced to one by StandardPluginFolders.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VST", 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, bytes = 0;
        // The first query only asks the type and byte size; values that are not strings, are
        // empty, or are 64 KiB or larger are skipped.
        if (RegQueryValueExW(key, L"VSTPluginsPath", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0 && bytes < 64 * 1024) {
            // One spare character so that a stored text without a terminator still gets one.
            std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
            DWORD size = DWORD(value.size() * sizeof(wchar_t));
            if (RegQueryValueExW(key, L"VSTPluginsPath", nullptr, &type, reinterpret_cast<BYTE*>(&value[0]),
                                 &size) == ERROR_SUCCESS) {
                // The stored text need not end with a terminator.
                value.resize(std::min<size_t>(size / sizeof(wchar_t), value.size()));
                // Cuts at the first embedded null, if any.
                value.resize(wcsnlen(value.c_str(), value.size()));
                if (type == REG_EXPAND_SZ) {
                    wchar_t expanded[32768];
                    const DWORD length = ExpandEnvironmentStringsW(value.c_str(), expanded, ARRAYSIZE(expanded));
                    // ExpandEnvironmentStringsW returns the size needed including the terminator,
                    // or 0 on failure; when either case fails the test, the unexpanded text is
                    // kept.
                    if (length > 0 && length <= ARRAYSIZE(expanded))
                        value = expanded;
                }
                paths.push_back(Utf8FromWide(value));
            }
        }
        // Reached only for a key that opened, because a failed open continues above.
        RegCloseKey(key);
    }
    return paths;
}

} // namespace

std::vector<StandardFolder> MachinePluginFolders(CFormatSet formats)
{
    std::vector<StandardFolder> present;
    for (StandardFolder& folder : StandardPluginFolders(EnvironmentValue, VstPluginsPaths(), formats)) {
        const DWORD attributes = GetFileAttributesW(ExtendedPath(FullPath(WideFromUtf8(folder.path))).c_str());
        // A missing path, an inaccessible one, and a file of that name all fail this test and are
        // left out.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            present.push_back(std::move(folder));
    }
    return present;
}

} // namespace talvarine::client
