// Random damage to good inputs of the text readers: they must neither read
// outside their input (the sanitizers watch) nor throw, and their failures
// must keep their promised form. A quick stand-in for the fuzzers these pure
// functions are shaped for.

#include "client/Catalogue.h"
#include "client/RecordReader.h"
#include "client/TextRepair.h"
#include "client/Unicode.h"

#include "e2e/RecordText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

const char kInteresting[] = "\\\"/{},: -0123456789abcdefABCDEFux\t\n\x7F\x80\xC3\xFF";

// Half the time this picks one of kInteresting's bytes, otherwise any byte at all. sizeof less one
// leaves out the string's terminating NUL. The characters the readers treat specially therefore
// turn up far more often than chance would give.
char RandomByte(std::mt19937& random)
{
    return random() % 2 ? kInteresting[random() % (sizeof kInteresting - 1)] : char(random());
}

void Damage(std::mt19937& random, std::string& text)
{
    // Makes one to three edits per call, each overwriting, inserting or deleting one byte at a
    // random position. On an empty text only an insertion at position 0 can change anything, since
    // overwriting and erasing need a byte to work on.
    int changes = 1 + int(random() % 3);
    for (int i = 0; i < changes; ++i) {
        size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 3) {
        case 0:
            if (!text.empty())
                text[at] = RandomByte(random);
            break;
        case 1: text.insert(text.begin() + at, RandomByte(random)); break;
        default:
            if (!text.empty())
                text.erase(at, 1);
            break;
        }
    }
}

TEST(RandomInput, RecordReaderFailsOnlyWithALineNumber)
{
    SRecord shell;
    shell.platform = "x64";
    shell.name = "Caf\\u00c3\\u00a9 \\\"x\\\"";
    shell.category = 10;
    shell.shells = {{1, "a\\/b"}, {2, "\\ud83d\\ude00"}};
    std::vector<std::string> good;
    std::string text = RecordText(shell);
    // Splits the record text at each line feed and cuts off each line's two-character prefix,
    // which gives the lines ReadRecord takes.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        good.push_back(text.substr(at + 2, end - at - 2));
        at = end + 1;
    }

    // A fixed seed gives every run the same damage, so a failing round repeats.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> lines = good;
        Damage(random, lines[random() % lines.size()]);
        // One round in eight also drops a whole line, so records that stop early or lack a member
        // are read too.
        if (random() % 8 == 0)
            lines.erase(lines.begin() + random() % lines.size());
        std::string failure;
        std::optional<ScanRecord> record = ReadRecord(lines, failure);
        if (record) {
            EXPECT_EQ(failure, "");
            // Whatever is accepted must hold valid UTF-8 in the texts a host shows.
            EXPECT_TRUE(IsValidUtf8(record->name) && IsValidUtf8(record->vendor) && IsValidUtf8(record->version));
            continue;
        }
        // A refusal must be exactly this prefix followed by a line number. The number may be one
        // past the last line, which is where a record that runs out of lines is reported.
        const std::string prefix = "unreadable record line ";
        ASSERT_EQ(failure.substr(0, prefix.size()), prefix);
        size_t line = std::stoul(failure.substr(prefix.size()));
        EXPECT_GE(line, 1u);
        EXPECT_LE(line, lines.size() + 1);
    }
}

TEST(RandomInput, CatalogueReaderNeverThrows)
{
    Catalogue catalogue;
    CatalogueEntry entry;
    entry.path = "Z:\\VST\\Shell.dll";
    entry.platform = "x64";
    entry.file = {1, "2026-12-12T14:05:09Z", 2};
    entry.status = ScanStatus::Crashed;
    entry.reason = "r";
    ScanRecord record;
    record.platform = "x64";
    record.category = 10;
    record.hasShellsBlock = true;
    record.shells = {{1, "a"}};
    entry.record = record;
    entry.crash = CrashInfo{"d", "0xC0000005", "access violation", "m", "0x1", "main"};
    entry.firstAttempt = AttemptInfo{ScanStatus::TimedOut, "t", std::nullopt, 60, {"x"}};
    entry.log = {"info:\xC3\xA9"};
    catalogue.plugins = {entry, entry};
    // The entry fills the optional parts (a record with a shells block, crash details, a first
    // attempt, and a log line with a non-ASCII UTF-8 pair), so the damage can land in each of
    // them. Two copies of it also exercise the list.
    const std::string good = WriteCatalogueJson(catalogue);

    std::mt19937 random(9);
    for (int round = 0; round < 5000; ++round) {
        std::string text = good;
        Damage(random, text);
        Catalogue read;
        std::string failure;
        if (ReadCatalogueJson(text, read, failure)) {
            // Whatever was accepted writes out again as a catalogue that reads.
            Catalogue again;
            EXPECT_TRUE(ReadCatalogueJson(WriteCatalogueJson(read), again, failure)) << failure;
        } else {
            // A refusal must always say why.
            EXPECT_NE(failure, "");
        }
    }
}

TEST(RandomInput, RepairAlwaysGivesValidUtf8)
{
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        std::u16string widened;
        // Builds up to 11 UTF-16 units. Most are below 0x100, like widened bytes. One in eight is
        // any 16-bit unit, so surrogates and other code points arrive as well.
        size_t length = random() % 12;
        for (size_t i = 0; i < length; ++i)
            widened += char16_t(random() % 8 == 0 ? random() : random() % 0x100);
        ASSERT_TRUE(IsValidUtf8(RepairPluginText(widened)));
    }
}

} // namespace
