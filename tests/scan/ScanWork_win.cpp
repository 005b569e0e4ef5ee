/*
 * Helpers shared by the scan tests: find each bitness's build and fixtures from the test's bin
 * folder, make and remove work folders, read and write files through Extended paths, and run
 * scan-plugins.exe with its output captured. BinDir underlies FixtureOf, BuildPresent, Platforms
 * and MakeServerFolder. RunScanPlugins sends the child's standard output and error to files in a
 * work folder of its own, reads them back and removes the folder.
 */
#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "host/FileTree.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <vector>

namespace scan_test {

namespace {

// GetFullPathNameW folds the ".." parts. If it fails, or the result does not fit in 4096
// characters (it then returns the size it needs, which is 4096 or more), the path is returned
// unchanged.
std::wstring FullPathOf(const std::wstring& path)
{
    wchar_t full[4096];
    const DWORD length = GetFullPathNameW(path.c_str(), 4096, full, nullptr);
    return length && length < 4096 ? std::wstring(full, length) : path;
}

} // namespace

std::string OwnPlatform()
{
#ifdef _WIN64
    return "x64";
#else
    return "x86";
#endif
}

std::string OtherPlatform()
{
    return OwnPlatform() == "x64" ? "x86" : "x64";
}

std::wstring BinDir(const std::string& platform)
{
    if (platform == OwnPlatform())
        return TestBinDir();
    // build\<own>\bin\ -> build\<other>\bin\ .
    return FullPathOf(TestBinDir() + L"..\\..\\" + std::wstring(platform.begin(), platform.end()) + L"\\bin") + L"\\";
}

std::wstring FixtureOf(const std::string& platform, const std::wstring& name)
{
    return BinDir(platform) + L"fixtures\\" + name;
}

// A build counts as present when its own server program exists, for example
// TalvarineScanServer.x86.exe in its bin folder.
bool BuildPresent(const std::string& platform)
{
    return Exists(BinDir(platform) + L"TalvarineScanServer." + std::wstring(platform.begin(), platform.end()) +
                  L".exe");
}

std::vector<std::string> Platforms()
{
    std::vector<std::string> platforms{OwnPlatform()};
    if (BuildPresent(OtherPlatform()))
        platforms.push_back(OtherPlatform());
    return platforms;
}

// The process id keeps concurrent test programs apart, and the counter keeps folders of one
// process apart. RemoveTree first clears anything left there by an earlier run with the same
// process id.
CWorkFolder::CWorkFolder(const std::wstring& label)
{
    static unsigned counter = 0;
    m_path = TestBinDir() + L"scan-work-" + label + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter);
    RemoveTree(m_path);
    MakeFolder(m_path);
}

CWorkFolder::~CWorkFolder()
{
    RemoveTree(m_path);
}

bool MakeFolder(const std::wstring& path)
{
    // A folder that already exists counts as success.
    return CreateDirectoryW(Extended(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool CopyInto(const std::wstring& from, const std::wstring& to)
{
    return CopyFileW(Extended(from).c_str(), Extended(to).c_str(), FALSE) != 0;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure too.
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadBytes(const std::wstring& path)
{
    // Other processes may keep the file open for reading or writing. Failing to open gives an
    // empty string, the same as an empty file.
    HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD count = 0;
    // The loop stops at end of file, where count is 0, or at a failed read. Bytes read before that
    // are kept.
    while (ReadFile(file, buffer, sizeof(buffer), &count, nullptr) && count)
        bytes.append(buffer, count);
    CloseHandle(file);
    return bytes;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeServerFolder(const std::wstring& folder)
{
    MakeFolder(folder);
    bool ok = true;
    for (const char* platform : {"x64", "x86"}) {
        const std::wstring name = L"TalvarineScanServer." + std::wstring(platform, platform + 3) + L".exe";
        // The copy is written first in the expression so it runs even after an earlier failure.
        // Every copy is attempted, and ok ends false if any one of them failed.
        ok = CopyInto(BinDir(platform) + name, folder + L"\\" + name) && ok;
    }
    return ok;
}

std::string Arm64Header()
{
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = char(0x80); // e_lfanew
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    bytes[0x84] = char(0x64); // Machine 0xAA64, little-endian
    bytes[0x85] = char(0xAA);
    bytes[0x86] = 1;          // one section
    bytes[0x94] = char(0xF0); // SizeOfOptionalHeader 0xF0 (PE32+)
    bytes[0x96] = 0x22;       // Characteristics: executable image, large-address aware
    bytes[0x97] = 0x20;       // ... and IMAGE_FILE_DLL
    bytes[0x98] = 0x0B;       // optional header magic 0x20B
    bytes[0x99] = 0x02;
    return bytes;
}

std::wstring Quoted(const std::wstring& text)
{
    // A backslash before the closing quotation mark would escape it.
    const bool trailingBackslash = !text.empty() && text.back() == L'\\';
    return L"\"" + text + (trailingBackslash ? L"\\" : L"") + L"\"";
}

SRun RunScanPlugins(const std::wstring& arguments)
{
    SRun run;
    CWorkFolder output(L"output");
    const std::wstring outPath = output / L"out.txt", errPath = output / L"err.txt";
    // The handles must be inheritable, and CreateProcessW passes TRUE for inheritance, so the
    // child writes straight into the two files.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info = {};
    const std::wstring program = TestBinDir() + L"scan-plugins.exe";
    std::wstring commandLine = Quoted(program) + L" " + arguments;
    if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
        // A safety net against a hung program, not a time limit of the test.
        WaitForSingleObject(info.hProcess, 15 * 60 * 1000);
        GetExitCodeProcess(info.hProcess, &run.exitCode);
        // Still running after the wait, it is ended with code 99. run.exitCode stays STILL_ACTIVE,
        // and it also stays so when CreateProcessW fails.
        if (run.exitCode == STILL_ACTIVE)
            TerminateProcess(info.hProcess, 99);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    run.out = ReadBytes(outPath);
    run.err = ReadBytes(errPath);
    return run;
}

talvarine::client::Catalogue ReadCatalogue(const std::wstring& path)
{
    talvarine::client::Catalogue catalogue;
    bool exists = false;
    std::string failure;
    // EXPECT rather than ASSERT: a failure is recorded and the catalogue, possibly empty, is still
    // returned.
    EXPECT_TRUE(talvarine::client::ReadCatalogueFile(path, catalogue, exists, failure) && exists) << failure;
    return catalogue;
}

} // namespace scan_test
