/*
 * Checks the plug-in format helpers in both directions. Every format's name must map back to that
 * format. CFormatSet::Parse must turn a comma-separated list into a set, or refuse it. On refusal
 * it leaves the set as it was and writes a failure that names the accepted formats.
 */
#include "client/PluginFormat.h"

#include <gtest/gtest.h>

using namespace talvarine::client;

namespace {

TEST(PluginFormatTest, NamesGoBothWays)
{
    // The loop runs over kAllFormats, so every format listed there gets the round trip without a
    // change to this test.
    for (PluginFormat format : kAllFormats)
        EXPECT_EQ(FormatFromName(FormatName(format)), format);
    EXPECT_FALSE(FormatFromName("VST3")); // names are written in lower case
    EXPECT_FALSE(FormatFromName("au"));
    EXPECT_FALSE(FormatFromName(""));
}

TEST(PluginFormatTest, ListsParse)
{
    struct SCase
    {
        const char* what;
        const char* list;
        bool ok;
        bool vst2, vst3, clap;
    };
    // Each row gives the formats expected in the set; on a refusal the three flags are not read.
    // For example, in "blanks and case" the list " CLAP , Vst2 " is trimmed and matched without
    // regard to case, which gives vst2 and clap but not vst3.
    const SCase cases[] = {
        {"one", "vst3", true, false, true, false},
        {"all three", "vst2,vst3,clap", true, true, true, true},
        {"blanks and case", " CLAP , Vst2 ", true, true, false, true},
        {"a name twice", "clap,clap", true, false, false, true},
        {"unknown name", "vst2,au", false, false, false, false},
        {"empty", "", false, false, false, false},
        {"empty name between commas", "vst2,,clap", false, false, false, false},
        {"trailing comma", "vst2,", false, false, false, false},
    };
    for (const SCase& row : cases) {
        // The set starts full, so a refused list can be told apart from one that cleared the set.
        CFormatSet formats = CFormatSet::All();
        std::string failure;
        EXPECT_EQ(CFormatSet::Parse(row.list, formats, failure), row.ok) << row.what;
        if (!row.ok) {
            EXPECT_EQ(formats, CFormatSet::All()) << row.what << ": left alone on failure";
            EXPECT_NE(failure.find("vst2, vst3 and clap"), std::string::npos) << row.what << ": " << failure;
            continue;
        }
        EXPECT_EQ(formats.Has(PluginFormat::Vst2), row.vst2) << row.what;
        EXPECT_EQ(formats.Has(PluginFormat::Vst3), row.vst3) << row.what;
        EXPECT_EQ(formats.Has(PluginFormat::Clap), row.clap) << row.what;
    }
}

} // namespace
