#pragma once

// Temporary folders and file listings for the tests that leave files behind
// (crash dumps).

#include <string>
#include <vector>

// A fresh, empty folder of its own under the temporary folder; deleted with
// everything in it when the object goes.
class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    // Without a trailing backslash.
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

// The names of the files in a folder (sub-folders left out).
std::vector<std::wstring> FilesIn(const std::wstring& folder);

// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
