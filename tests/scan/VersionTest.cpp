// The project version, from one place, wherever a person or a host reads it:
// scan-plugins --version, the summary JSON and the catalogue.

#include "scan/ScanWork.h"

#include "TalvarineVersion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <string>
#include <vector>

using namespace scan_test;

namespace {

// Runs the executable with only the version switch and expects exit code 0 and exactly one line.
TEST(Version, ScanPluginsSaysItsVersion)
{
    const SRun run = RunScanPlugins(L"--version");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // Adjacent string literals join at compile time, so the expected output is the name, one
    // space, the version macro's text and a line feed.
    EXPECT_EQ(run.out, "scan-plugins " TALVARINE_VERSION "\n");
}

TEST(Version, ScanPluginsVersionResourceSaysIt)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    // find_last_of returns the last backslash, and the +1 keeps that backslash in the folder part.
    // With no backslash, npos + 1 wraps to 0 and only the file name is left.
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"scan-plugins.exe";
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource or could not be read, so the test stops
    // there.
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    // Both the file-version string and the product-version string, under the same language and
    // code-page block, must equal the same version text.
    for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion", L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
        wchar_t* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &length) && text);
        // Putting an empty wide literal in front of the narrow macro makes the joined literal
        // wide, so it can be compared with the wide resource text.
        EXPECT_EQ(std::wstring(text), L"" TALVARINE_VERSION);
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\\" returns the fixed binary block, which holds the version as numbers.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed);
    // The high word holds the major number and the low word the minor. For version 1.2.3 this is
    // 0x00010002, and the second double word is 0x00030000 because the fourth field is expected to
    // be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(TALVARINE_VERSION_MAJOR << 16 | TALVARINE_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(TALVARINE_VERSION_PATCH << 16));
}

TEST(Version, SummaryAndCatalogueNameTheScanner)
{
    CWorkFolder work(L"version");
    MakeFolder(work / L"plugins");
    // Skipped before any server starts: no server needed.
    ASSERT_TRUE(CopyInto(FixtureOf(OwnPlatform(), L"notalib.dll"), work / L"plugins\\notalib.dll"));
    const SRun run = RunScanPlugins(L"--json --catalog " + Quoted(work / L"plugins.json") + L" " +
                                    Quoted(work / L"plugins"));
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // With no callback and exceptions turned off, bad JSON gives a discarded value instead of
    // throwing. The is_object check then fails and prints the raw output.
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.out;
    // value() falls back to the empty string when "scanner" is missing, which makes the comparison
    // fail rather than throw.
    EXPECT_EQ(summary.value("scanner", ""), TALVARINE_VERSION);
    const nlohmann::json catalogue = nlohmann::json::parse(ReadBytes(work / L"plugins.json"), nullptr, false);
    ASSERT_TRUE(catalogue.is_object());
    EXPECT_EQ(catalogue.value("scanner", ""), TALVARINE_VERSION);
    // The catalogue must still hold exactly one entry, the fixture copied in.
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 1u);
}

} // namespace
