// The reader against the server's own record writer: whatever a scan result
// holds, the host reads back exactly the values the server put in it.

#include "client/RecordReader.h"

#include "probe/ScanResult.h"
#include "client/WrittenRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// The scan result holds shell ids as signed 32-bit values. The reader returns the same bits
// unsigned, so -1 comes back as 0xFFFFFFFF.
CShellInfo* Shell(int32_t id, const std::u16string& name)
{
    CShellInfo* shell = new CShellInfo;
    shell->id = id;
    shell->name = Text(name);
    return shell;
}

TEST(RecordRoundTrip, ReadsBackWhatTheServerWrote)
{
    CScanResult result;
    // int32_t(0x80000001u) makes a negative id, whose 32 bits must read back unchanged as
    // 0x80000001.
    result.id = int32_t(0x80000001u);
    // The name holds each kind of character the writer must escape: quotation mark, solidus,
    // backslash, tab, a control unit and delete.
    result.name = Text(u"Synth \"One\"/\\\t\x01\x7F");
    result.vendor = Text(u"Caf\u00C3\u00A9"); // UTF-8 bytes, widened
    // 0x99 as a Windows-1252 byte is the trade mark sign, so the product reads back as C3 A9, a
    // blank, then E2 84 A2.
    result.product = Text(u"Caf\u00E9 \u0099");  // Windows-1252 bytes, widened
    result.version = Text(u"1.0.0.7");
    result.error = Text(u"Bad magic");
    result.numInputs = -5;
    result.numOutputs = INT32_MAX;
    result.wantsMidi = true;
    result.audio64 = true;
    result.category = 10;
    // The three widened units are the UTF-8 bytes of an em dash, so they come back as those same
    // three bytes.
    result.shells.Add(Shell(0x2E, u"Sub \u00E2\u0080\u0094 one"));
    result.shells.Add(Shell(-1, u""));

    std::string failure;
    std::optional<ScanRecord> record = ReadRecord(RecordLines(result), failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_EQ(record->id, 0x80000001u);
    EXPECT_EQ(record->name, "Synth \"One\"/\\\t\x01\x7F");
    EXPECT_EQ(record->vendor, "Caf\xC3\xA9");
    EXPECT_EQ(record->product, "Caf\xC3\xA9 \xE2\x84\xA2");
    EXPECT_EQ(record->version, "1.0.0.7");
    EXPECT_EQ(record->error, "Bad magic");
    EXPECT_EQ(record->numInputs, -5);
    EXPECT_EQ(record->numOutputs, INT32_MAX);
    EXPECT_TRUE(record->wantsMidi);
    EXPECT_FALSE(record->sendsMidi);
    // result never sets a platform here; the reader returns kPlatform.
    EXPECT_EQ(record->platform, kPlatform);
    EXPECT_TRUE(record->audio64);
    EXPECT_EQ(record->category, 10);
    EXPECT_FALSE(record->synthEdit);
    EXPECT_TRUE(record->hasShellsBlock);
    EXPECT_EQ(record->shells, (std::vector<ShellEntry>{{0x2E, "Sub \xE2\x80\x94 one"}, {0xFFFFFFFF, ""}}));
}

TEST(RecordRoundTrip, EveryByteOfAPluginNameComesBack)
{
    // Each byte 0x01-0xFF alone: ASCII as itself, the rest as Windows-1252.
    for (char16_t byte = 1; byte <= 0xFF; ++byte) {
        CScanResult result;
        result.name = Text(std::u16string(1, byte));
        std::string failure;
        std::optional<ScanRecord> record = ReadRecord(RecordLines(result), failure);
        // Every single byte must be readable. Above 0x7F the test only asks for a non-empty name,
        // since the exact UTF-8 comes from the repair.
        ASSERT_TRUE(record) << "byte " << int(byte) << ": " << failure;
        if (byte < 0x80)
            EXPECT_EQ(record->name, std::string(1, char(byte))) << int(byte);
        else
            EXPECT_FALSE(record->name.empty()) << int(byte);
    }
}

TEST(RecordRoundTrip, ReadsTheFreshRecordAndTheEmptyShell)
{
    CScanResult fresh;
    std::string failure;
    // A default CScanResult must read back as a default ScanRecord whose platform is kPlatform.
    std::optional<ScanRecord> record = ReadRecord(RecordLines(fresh), failure);
    ASSERT_TRUE(record) << failure;
    ScanRecord expected;
    expected.platform = kPlatform;
    EXPECT_EQ(*record, expected);

    CScanResult shell;
    // Category 10 alone, with no shells added, must give a record with an empty shells block.
    shell.category = 10;
    record = ReadRecord(RecordLines(shell), failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_TRUE(record->hasShellsBlock);
    EXPECT_TRUE(record->shells.empty());
}

} // namespace
