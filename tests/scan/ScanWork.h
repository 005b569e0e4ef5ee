#pragma once

// What the scan tests share: a work folder of their own on drive Z: (beside
// the test program, so that 8.3 names are those of the build's file system),
// the servers and fixtures of both builds, and running scan-plugins.exe.

#include "client/Scanner_win.h"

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

// The catalogue file at `path`, which must exist and read (a test failure
// otherwise, with an empty catalogue).
talvarine::client::Catalogue ReadCatalogue(const std::wstring& path);

// Tells what the scanner reports while a plug-in is silent, and cancels the
// scan at the first plug-in that is stuck with a window of its server showing,
// as a host's Cancel button (or Ctrl+C in scan-plugins) does.
class CCancelWhenStuck : public talvarine::client::IScanObserver
{
public:
    explicit CCancelWhenStuck(talvarine::client::CScanner& scanner) : m_scanner(scanner) {}
    void OnProgress(const talvarine::client::ScanProgress& progress) override
    {
        // Told again every third of the silence limit: the dialog may come up late.
        if (progress.stuck && !m_stuck && !progress.windows.empty()) {
            m_stuck = true;
            m_step = progress.step;
            m_windows = progress.windows;
            m_current = progress.current;
            m_scanner.Cancel();
        }
    }
    void OnFinished(const talvarine::client::CatalogueEntry&, const talvarine::client::ScanProgress&) override {}

    bool m_stuck = false;
    talvarine::client::ScanStep m_step = talvarine::client::ScanStep::Starting;
    std::vector<std::string> m_windows;
    std::string m_current;

private:
    talvarine::client::CScanner& m_scanner;
};

} // namespace scan_test
