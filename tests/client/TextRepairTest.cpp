/*
 * Tests RepairPluginText, which takes text whose bytes were each widened to one UTF-16 unit and
 * returns UTF-8. It reads the bytes as UTF-8 when the whole text is well-formed UTF-8, and as
 * Windows-1252 otherwise, while units above 0xFF pass through unchanged. Table rows, a full scan
 * of the 0x80-0x9F range and a brute-force validity check exercise it. The Unicode helpers it
 * relies on (IsValidUtf8, Utf8FromUtf16, Utf16FromUtf8, AppendUtf8) are tested against ill-formed
 * input too. Hex turns byte strings into readable hex, so a failing comparison shows exactly which
 * byte differs.
 */
#include "client/TextRepair.h"
#include "client/Unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace talvarine::client;

std::string Hex(const std::string& bytes)
{
    std::string shown;
    // Reading through unsigned char makes bytes from 0x80 up print as 80-FF rather than as
    // sign-extended values.
    for (unsigned char byte : bytes) {
        // Four chars hold two hex digits, a space and the terminating null, and snprintf is
        // bounded by sizeof part.
        char part[4];
        std::snprintf(part, sizeof part, "%02X ", byte);
        shown += part;
    }
    return shown;
}

// What the server sends for a plug-in's bytes: each byte widened to one unit.
std::u16string Widened(const std::string& bytes)
{
    std::u16string units;
    // A widened unit is always 0x00-0xFF, which is what lets the repair tell plug-in bytes apart
    // from genuine wide units.
    for (unsigned char byte : bytes)
        units += char16_t(byte);
    return units;
}

// Each row holds a label shown on failure, the widened input and the expected UTF-8 bytes.
struct SRepairRow
{
    const char* what;
    std::u16string widened;
    std::string expected;
};

TEST(TextRepair, DecodesThePluginBytesAsAMusicianReadsThem)
{
    const SRepairRow rows[] = {
        {"empty", u"", ""},
        {"ASCII", Widened("Fixture Synth 2"), "Fixture Synth 2"},
        {"control bytes stay", Widened("a\tb\x01"), "a\tb\x01"},
        // UTF-8 names, as a modern plug-in writes them.
        {"UTF-8 two-byte", Widened("Caf\xC3\xA9"), "Caf\xC3\xA9"},
        {"UTF-8 three-byte", Widened("\xE2\x82\xAC 5"), "\xE2\x82\xAC 5"},
        {"UTF-8 four-byte", Widened("\xF0\x9F\x8E\xB9 Keys"), "\xF0\x9F\x8E\xB9 Keys"},
        {"UTF-8 Japanese", Widened("\xE3\x82\xB7\xE3\x83\xB3\xE3\x82\xBB"), "\xE3\x82\xB7\xE3\x83\xB3\xE3\x82\xBB"},
        {"UTF-8 highest code point", Widened("\xF4\x8F\xBF\xBF"), "\xF4\x8F\xBF\xBF"},
        // Windows-1252 names, as older plug-ins write them.
        {"Latin-1 e acute", Widened("Caf\xE9"), "Caf\xC3\xA9"},
        {"euro sign 0x80", Widened("\x80"), "\xE2\x82\xAC"},
        {"trade mark 0x99", Widened("Synth\x99"), "Synth\xE2\x84\xA2"},
        {"dashes and quotes", Widened("\x93Pad\x94 \x96 \x97"), "\xE2\x80\x9CPad\xE2\x80\x9D \xE2\x80\x93 \xE2\x80\x94"},
        {"Y diaeresis 0x9F", Widened("\x9F"), "\xC5\xB8"},
        {"no-break space 0xA0", Widened("\xA0"), "\xC2\xA0"},
        {"y diaeresis 0xFF", Widened("\xFF"), "\xC3\xBF"},
        {"undefined 0x81", Widened("a\x81z"), "a\xEF\xBF\xBDz"},
        {"all five undefined bytes", Widened("\x81\x8D\x8F\x90\x9D"),
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Mixed: one byte that is not UTF-8 makes the whole text Windows-1252.
        {"UTF-8 and a Latin-1 byte", Widened("Caf\xC3\xA9 \xE9"), "Caf\xC3\x83\xC2\xA9 \xC3\xA9"},
        // Ill-formed UTF-8 is read as Windows-1252.
        {"overlong slash", Widened("\xC0\xAF"), "\xC3\x80\xC2\xAF"},
        {"overlong three-byte", Widened("\xE0\x80\xAF"), "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
        {"encoded surrogate", Widened("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"above U+10FFFF", Widened("\xF4\x90\x80\x80"), "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC"},
        {"sequence cut at the end", Widened("ab\xE2\x82"), "ab\xC3\xA2\xE2\x80\x9A"},
        {"lone continuation byte", Widened("\x80x"), "\xE2\x82\xACx"},
        {"lead byte 0xF5", Widened("\xF5\x80\x80\x80"), "\xC3\xB5\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        // Units above 0xFF do not come from widening: kept as they are.
        {"unit above 0xFF", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone surrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        {"bytes around a wide unit, UTF-8", u"\u00C3\u00A9\u20AC\u00C3\u00A9", "\xC3\xA9\xE2\x82\xAC\xC3\xA9"},
        {"bytes around a wide unit, Windows-1252", u"\u00E9\u20AC\u0080", "\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC"},
    };
    // EXPECT rather than ASSERT, so every failing row is reported, each tagged with its label.
    for (const SRepairRow& row : rows)
        EXPECT_EQ(Hex(RepairPluginText(row.widened)), Hex(row.expected)) << row.what;
}

// Every byte 0x80-0x9F against the code page's table.
TEST(TextRepair, Windows1252HighControlRange)
{
    // The table is indexed by byte - 0x80. Its five 0xFFFD entries are the bytes the code page
    // leaves undefined, matching the "all five undefined bytes" row.
    const char16_t expected[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    };
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
        // A single byte of 0x80 or more is never valid UTF-8 alone, so every iteration takes the
        // Windows-1252 path.
        std::string repaired = RepairPluginText(std::u16string(1, char16_t(byte)));
        // The expected bytes come from Utf8FromUtf16, so this check also depends on that
        // conversion being right.
        EXPECT_EQ(Hex(repaired), Hex(Utf8FromUtf16(std::u16string(1, expected[byte - 0x80])))) << byte;
    }
}

TEST(TextRepair, ResultIsAlwaysValidUtf8)
{
    // This loops over 255 × 256 = 65,280 inputs. ASSERT stops at the first failure, so a broken
    // decoder does not flood the log.
    for (unsigned first = 1; first <= 0xFF; ++first) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            // The trailing 0x80 is a continuation byte, so many pairs end mid-sequence. For
            // example, 0xC3 0xA9 followed by 0x80 becomes ill-formed and takes the Windows-1252
            // path.
            std::u16string widened{char16_t(first), char16_t(second), char16_t(0x80)};
            std::string repaired = RepairPluginText(widened);
            ASSERT_TRUE(IsValidUtf8(repaired)) << first << " " << second;
            // Three input units must never repair to nothing.
            ASSERT_FALSE(repaired.empty());
        }
    }
}

// ---- UTF-8 and UTF-16 ----

struct SValidRow
{
    const char* what;
    std::string bytes;
    bool valid;
};

TEST(Unicode, IsValidUtf8FollowsTheStandard)
{
    // The false rows sit on the standard's boundaries. C0 and C1 leads are always overlong, E0
    // needs a second byte from A0, ED with A0 or above encodes a surrogate, F0 needs a second byte
    // from 90, F4 from 90 is above U+10FFFF, and F5 and above never lead.
    const SValidRow rows[] = {
        {"empty", "", true},
        {"ASCII", "abc", true},
        {"two-byte", "\xC2\x80", true},
        {"three-byte", "\xEF\xBF\xBF", true},
        {"four-byte", "\xF0\x90\x80\x80", true},
        {"highest", "\xF4\x8F\xBF\xBF", true},
        {"lead C0", "\xC0\x80", false},
        {"lead C1", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lead FF", "\xFF", false},
        {"continuation alone", "\x80", false},
        {"cut two-byte", "\xC3", false},
        {"cut four-byte", "\xF0\x9F\x98", false},
        {"ASCII where a continuation belongs", "\xC3" "A", false},
    };
    for (const SValidRow& row : rows)
        EXPECT_EQ(IsValidUtf8(row.bytes), row.valid) << row.what;
}

TEST(Unicode, ConversionsReplaceWhatIsIllFormed)
{
    EXPECT_EQ(Utf8FromUtf16(u"C:\\VST\\Caf\u00E9\U0001F600.dll"), "C:\\VST\\Caf\xC3\xA9\xF0\x9F\x98\x80.dll");
    // A high surrogate followed by 'b', and a low surrogate at the end, are each unpaired and each
    // become one U+FFFD.
    EXPECT_EQ(Utf8FromUtf16(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
              "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // A low surrogate before a high one is not a pair, so each is replaced on its own.
    EXPECT_EQ(Utf8FromUtf16(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), "\xEF\xBF\xBD\xEF\xBF\xBD");

    EXPECT_EQ(Utf16FromUtf8("C:\\VST\\Caf\xC3\xA9\xF0\x9F\x98\x80.dll"), u"C:\\VST\\Caf\u00E9\U0001F600.dll");
    // One U+FFFD per maximal ill-formed subpart.
    EXPECT_EQ(Utf16FromUtf8("a\xE2\x82" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x98"), u"\uFFFD");
    // C0 can start no sequence, so C0 and AF each get their own U+FFFD.
    EXPECT_EQ(Utf16FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
    // ED cannot be followed by A0, so all three bytes are replaced separately.
    EXPECT_EQ(Utf16FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(Utf16FromUtf8("\x80\xFF"), u"\uFFFD\uFFFD");

    std::string out;
    // A surrogate code point and one above 0x10FFFF each append U+FFFD, while 0x10FFFF itself is
    // encoded as four bytes.
    AppendUtf8(out, 0xD800);
    AppendUtf8(out, 0x110000);
    AppendUtf8(out, 0x10FFFF);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

} // namespace
