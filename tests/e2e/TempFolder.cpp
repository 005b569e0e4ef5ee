/*
 * Makes a per-process numbered folder under the system temporary folder and removes it with its
 * contents on destruction; lists the plain files of a folder; reads a whole file into a byte
 * string.
 */
#include "e2e/TempFolder.h"

#include "FileTree.h"

#include <windows.h>

CTempFolder::CTempFolder()
{
    // Process id plus this counter keeps folders distinct, e.g. e2e-4120-1 then e2e-4120-2.
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH];
    // GetTempPathW's result ends in a backslash, so the name is appended directly.
    GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + L"e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    CreateDirectoryW(m_path.c_str(), nullptr);
}

CTempFolder::~CTempFolder()
{
    RemoveTree(m_path);
}

std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        // This also drops the "." and ".." entries.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[65536];
    DWORD got = 0;
    // A successful read of zero bytes marks the end of the file.
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}
