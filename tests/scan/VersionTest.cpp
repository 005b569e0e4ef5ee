// The project version, from one place, wherever a person or a host reads it:
// scan-plugins --version, the summary JSON and the catalogue.

#include "scan/ScanWork.h"

#include "TalvarineVersion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace scan_test;

namespace {

TEST(Version, ScanPluginsSaysItsVersion)
{
    const SRun run = RunScanPlugins(L"--version");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, "scan-plugins " TALVARINE_VERSION "\n");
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
    const nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << run.out;
    EXPECT_EQ(summary.value("scanner", ""), TALVARINE_VERSION);
    const nlohmann::json catalogue = nlohmann::json::parse(ReadBytes(work / L"plugins.json"), nullptr, false);
    ASSERT_TRUE(catalogue.is_object());
    EXPECT_EQ(catalogue.value("scanner", ""), TALVARINE_VERSION);
    EXPECT_EQ(ReadCatalogue(work / L"plugins.json").plugins.size(), 1u);
}

} // namespace
