#pragma once

// What the scan tests share: a work folder of their own on drive Z: (beside
// the test program, so that 8.3 names are those of the build's file system),
// the servers and fixtures of both builds, and running scan-plugins.exe.

#include <windows.h>

#include <string>
#include <vector>

namespace scan_test {

// "x64" in the 64-bit build, "x86" in the 32-bit one, and the other of the two.
std::string OwnPlatform();
std::string OtherPlatform();

// bin\ of the build of `platform` ("x64"/"x86"): this build's, or its sibling's.
std::wstring BinDir(const std::string& platform);
std::wstring FixtureOf(const std::string& platform, const std::wstring& name);
bool BuildPresent(const std::string& platform);
// This build's platform, then the other one when its build is present.
std::vector<std::string> Platforms();

// A fresh folder, removed with everything in it at the end (paths of any length).
class CWorkFolder
{
public:
    explicit CWorkFolder(const std::wstring& label);
    ~CWorkFolder();
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

bool MakeFolder(const std::wstring& path);
bool CopyInto(const std::wstring& from, const std::wstring& to);
bool WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);

// A folder holding both servers, as dist\ does.
bool MakeServerFolder(const std::wstring& folder);

// The first bytes of a PE image built for ARM64: enough for a header reader, not a library.
std::string Arm64Header();

struct SRun
{
    DWORD exitCode = STILL_ACTIVE;
    std::string out, err;
};

// Runs scan-plugins.exe with `arguments` (already quoted) and waits for it.
SRun RunScanPlugins(const std::wstring& arguments);

std::wstring Quoted(const std::wstring& text);

} // namespace scan_test
