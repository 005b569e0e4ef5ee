#pragma once

#include <windows.h>

#include <string>

// Wine prefers its built-in DbgHelp to a DbgHelp.dll beside the program, where
// Windows looks first. Asks Wine, for the programs of this file name alone, to
// take the one beside them. The key is volatile: it ends with the Wine session.
inline void PreferDbgHelpBeside(const std::wstring& programFileName)
{
    HKEY key = nullptr;
    const std::wstring path = L"Software\\Wine\\AppDefaults\\" + programFileName + L"\\DllOverrides";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    const wchar_t value[] = L"native";
    RegSetValueExW(key, L"dbghelp", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
    RegCloseKey(key);
}
