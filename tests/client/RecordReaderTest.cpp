/*
 * Tests ReadRecord against record texts that RecordText writes from an SRecord. Lines turns such a
 * text into the ">:" lines the answer reader hands over, Plain and Shell build a plain record and
 * a shell record, and Read chains these steps. Good records must give back every field, with
 * escapes undone and plug-in texts repaired to UTF-8. Every malformed line or misshapen record
 * must be refused with a failure naming the 1-based record line at fault. When a record runs out
 * of lines, that line is the one after its last.
 */
#include "client/RecordReader.h"

#include "e2e/RecordText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// The record's ">:" texts, as the answer reader hands them over.
std::vector<std::string> Lines(const std::string& recordText)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < recordText.size()) {
        size_t end = recordText.find('\n', at);
        std::string line = recordText.substr(at, end - at);
        // Every line must carry the ">:" prefix; it is checked here and then stripped.
        EXPECT_EQ(line.substr(0, 2), ">:");
        lines.push_back(line.substr(2));
        at = end + 1;
    }
    return lines;
}

SRecord Plain()
{
    SRecord r;
    r.id = 0x46787431;
    r.name = "Fixture Synth";
    r.vendor = "Fixture Vendor";
    r.product = "via VSTPluginMain";
    r.version = "1.2.3.4";
    r.numInputs = 2;
    r.numOutputs = 2;
    r.wantsMidi = true;
    r.audio64 = true;
    r.category = 2;
    r.platform = "x64";
    return r;
}

SRecord Shell()
{
    SRecord r = Plain();
    r.category = 10;
    // 0xFFFFFFFE tests the high end of the eight-digit hex ids. The escaped solidus "\\/" must
    // come back as a plain "/".
    r.shells = {{0x11, "First"}, {0xFFFFFFFE, "Second \\/ one"}};
    return r;
}

std::optional<ScanRecord> Read(const SRecord& r, std::string& failure)
{
    return ReadRecord(Lines(RecordText(r)), failure);
}

TEST(RecordReader, ReadsEveryFieldOfAPlainRecord)
{
    SRecord r = Plain();
    r.sendsMidi = true;
    r.synthEdit = true;
    // The failure starts out non-empty, to show that a successful read clears it.
    std::string failure = "stale";
    std::optional<ScanRecord> record = Read(r, failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(record->id, 0x46787431u);
    EXPECT_EQ(record->name, "Fixture Synth");
    EXPECT_EQ(record->vendor, "Fixture Vendor");
    EXPECT_EQ(record->product, "via VSTPluginMain");
    EXPECT_EQ(record->version, "1.2.3.4");
    EXPECT_EQ(record->error, "");
    EXPECT_EQ(record->numInputs, 2);
    EXPECT_EQ(record->numOutputs, 2);
    EXPECT_TRUE(record->wantsMidi);
    EXPECT_TRUE(record->sendsMidi);
    EXPECT_EQ(record->platform, "x64");
    EXPECT_TRUE(record->audio64);
    EXPECT_EQ(record->category, 2);
    EXPECT_TRUE(record->synthEdit);
    EXPECT_FALSE(record->hasShellsBlock);
    EXPECT_TRUE(record->shells.empty());
}

TEST(RecordReader, ReadsTheRecordOfAScanThatFailedBeforeTheProbe)
{
    SRecord r;
    r.platform = "x86";
    // A library that never loaded has only its platform and error in the record. Every other field
    // must keep ScanRecord's default, and for category that default is -1.
    r.error = "Failed to load library, err=126";
    std::string failure;
    std::optional<ScanRecord> record = Read(r, failure);
    ASSERT_TRUE(record) << failure;
    ScanRecord expected;
    expected.platform = "x86";
    expected.error = "Failed to load library, err=126";
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(record->category, -1);
}

TEST(RecordReader, ReadsNegativeAndExtremeNumbers)
{
    SRecord r = Plain();
    r.id = 0xFFFFFFFF;
    // INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit an int
    // before the minus applies.
    r.numInputs = -2147483647 - 1;
    r.numOutputs = 2147483647;
    r.category = -1;
    std::string failure;
    std::optional<ScanRecord> record = Read(r, failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_EQ(record->id, 0xFFFFFFFFu);
    EXPECT_EQ(record->numInputs, INT32_MIN);
    EXPECT_EQ(record->numOutputs, INT32_MAX);
    EXPECT_EQ(record->category, -1);
}

TEST(RecordReader, ReadsTheShellsBlockInOrder)
{
    std::string failure;
    std::optional<ScanRecord> record = Read(Shell(), failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_TRUE(record->hasShellsBlock);
    EXPECT_EQ(record->shells, (std::vector<ShellEntry>{{0x11, "First"}, {0xFFFFFFFE, "Second / one"}}));
}

TEST(RecordReader, ReadsAnEmptyShellsBlock)
{
    SRecord r = Shell();
    // An emptied list still leaves category 10 and its block, so hasShellsBlock is what tells an
    // empty shell from a plain plug-in.
    r.shells.clear();
    std::string failure;
    std::optional<ScanRecord> record = Read(r, failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_TRUE(record->hasShellsBlock);
    EXPECT_TRUE(record->shells.empty());
}

struct SEscapeRow
{
    const char* what;
    const char* escaped; // as it stands in the record
    const char* name;    // what the host gets, UTF-8
};

TEST(RecordReader, UndoesEveryEscapeAndRepairsPluginTexts)
{
    const SEscapeRow rows[] = {
        {"empty", "", ""},
        {"backspace", "\\b", "\b"},
        {"tab", "\\t", "\t"},
        {"line feed", "\\n", "\n"},
        {"form feed", "\\f", "\f"},
        {"carriage return", "\\r", "\r"},
        {"quotation mark", "\\\"", "\""},
        {"solidus", "\\/", "/"},
        {"backslash", "\\\\", "\\"},
        {"vertical tab", "\\u000b", "\x0B"},
        {"unit 0x01", "\\u0001", "\x01"},
        {"unit 0x1f", "\\u001f", "\x1F"},
        {"delete", "\\u007f", "\x7F"},
        {"e acute alone is a Windows-1252 byte", "Caf\\u00e9", "Caf\xC3\xA9"},
        {"UTF-8 bytes of e acute", "Caf\\u00c3\\u00a9", "Caf\xC3\xA9"},
        {"euro sign of Windows-1252", "\\u0080", "\xE2\x82\xAC"},
        {"surrogate pair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"lone surrogate", "a\\ud83d", "a\xEF\xBF\xBD"},
        {"all printable ASCII but the escaped",
         " !#$%&'()*+,-.0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~",
         " !#$%&'()*+,-.0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
        {"escapes among text", "C:\\\\VST\\/\\\"A\\\"\\tB", "C:\\VST/\"A\"\tB"},
    };
    for (const SEscapeRow& row : rows) {
        SRecord r = Shell();
        // The same escaped text goes into all three plug-in texts and into a shell name, so each
        // of them must be unescaped and repaired in the same way.
        r.name = r.vendor = r.product = row.escaped;
        r.shells = {{7, row.escaped}};
        std::string failure;
        std::optional<ScanRecord> record = Read(r, failure);
        ASSERT_TRUE(record) << row.what << ": " << failure;
        EXPECT_EQ(record->name, row.name) << row.what;
        EXPECT_EQ(record->vendor, row.name) << row.what;
        EXPECT_EQ(record->product, row.name) << row.what;
        EXPECT_EQ(record->shells.at(0).name, row.name) << row.what;
    }
}

// The server's own texts (version resource, error) are UTF-16, not widened bytes.
TEST(RecordReader, ServerTextsAreDecodedAsUtf16)
{
    SRecord r = Plain();
    r.version = "1.0\\u00e9\\ud83d\\ude00";
    r.error = "\\u20ac";
    std::string failure;
    std::optional<ScanRecord> record = Read(r, failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_EQ(record->version, "1.0\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(record->error, "\xE2\x82\xAC");
}

struct SMalformedRow
{
    const char* what;
    size_t line;         // 1-based line of the record to replace
    std::string text;    // its new text
    size_t expectedLine; // the line the failure names
};

// Each row changes one line of a shell record with two sub-plug-ins:
// 1 "{", 2 id, 3 name, ..., 15 synthEdit, 16 shells, 17-18 entries, 19 "  },", 20 "}".
TEST(RecordReader, RefusesEveryMalformedLine)
{
    const SMalformedRow rows[] = {
        // Keys.
        {"wrong key", 3, "  \"nome\":      \"x\",", 3},
        {"key of another line", 4, "  \"name\":      \"x\",", 4},
        {"key in another case", 2, "  \"ID\":        \"46787431\",", 2},
        {"key without quotes", 11, "  sendsMidi: false,", 11},
        // Blanks.
        {"one blank too few before a value", 2, "  \"id\":       \"46787431\",", 2},
        {"one blank too many before a value", 3, "  \"name\":       \"Fixture Synth\",", 3},
        {"a blank after numOutputs' colon", 9, "  \"numOutputs\": 2,", 9},
        {"wantsMidi in the column of the others", 10, "  \"wantsMidi\": true,", 10},
        {"tab for blanks", 8, "  \"numInputs\":\t2,", 8},
        {"three leading blanks", 5, "   \"product\":   \"via VSTPluginMain\",", 5},
        {"one leading blank", 15, " \"synthEdit\": false,", 15},
        {"shell entry with seven blanks", 17, "       \"00000011\": \"First\",", 17},
        {"shell entry with two blanks after the colon", 18, "        \"FFFFFFFE\":  \"Second\",", 18},
        {"shells line with two blanks", 16, "  \"shells\":  {", 16},
        {"blank before the comma", 6, "  \"version\":   \"1.2.3.4\" ,", 6},
        {"blank after the comma", 7, "  \"error\":     \"\", ", 7},
        {"blank after the brace", 1, "{ ", 1},
        {"closing brace indented", 20, " }", 20},
        // Trailing commas.
        {"no comma after the last member", 15, "  \"synthEdit\": false", 15},
        {"no comma after a middle member", 8, "  \"numInputs\": 2", 8},
        {"no comma after the last shell", 18, "        \"FFFFFFFE\": \"Second \\/ one\"", 18},
        {"no comma after the shells block", 19, "  }", 19},
        {"two commas", 13, "  \"audio64\":   true,,", 13},
        {"comma after the record", 20, "},", 20},
        // Hexadecimal ids.
        {"lower-case hex", 2, "  \"id\":        \"4678743a\",", 2},
        {"seven digits", 2, "  \"id\":        \"4678743\",", 2},
        {"nine digits", 2, "  \"id\":        \"467874311\",", 2},
        {"prefix 0x", 2, "  \"id\":        \"0x467874\",", 2},
        {"not a digit", 2, "  \"id\":        \"4678743G\",", 2},
        {"unquoted id", 2, "  \"id\":        46787431,", 2},
        {"bad shell id", 17, "        \"0000001g\": \"First\",", 17},
        {"short shell id", 18, "        \"FFFFFFE\": \"Second \\/ one\",", 18},
        // Booleans.
        {"capitalised bool", 10, "  \"wantsMidi\":  True,", 10},
        {"bool as number", 11, "  \"sendsMidi\": 0,", 11},
        {"quoted bool", 13, "  \"audio64\":   \"true\",", 13},
        {"bool cut short", 15, "  \"synthEdit\": fals,", 15},
        {"bool with more", 15, "  \"synthEdit\": falsey,", 15},
        // Numbers.
        {"plus sign", 8, "  \"numInputs\": +2,", 8},
        {"leading zero", 8, "  \"numInputs\": 02,", 8},
        {"minus zero", 9, "  \"numOutputs\":-0,", 9},
        {"above 32 bits", 9, "  \"numOutputs\":2147483648,", 9},
        {"below 32 bits", 8, "  \"numInputs\": -2147483649,", 8},
        {"far above 32 bits", 8, "  \"numInputs\": 99999999999999999999999,", 8},
        {"no digits", 14, "  \"category\":  ,", 14},
        {"minus alone", 14, "  \"category\":  -,", 14},
        {"fraction", 14, "  \"category\":  10.0,", 14},
        {"quoted number", 8, "  \"numInputs\": \"2\",", 8},
        // Platform.
        {"other platform", 12, "  \"platform\":  \"arm64\",", 12},
        {"platform in upper case", 12, "  \"platform\":  \"X64\",", 12},
        {"unquoted platform", 12, "  \"platform\":  x64,", 12},
        // Escapes.
        {"unknown escape", 3, "  \"name\":      \"\\x41\",", 3},
        {"escaped apostrophe", 3, "  \"name\":      \"\\'\",", 3},
        {"upper-case \\u digits", 3, "  \"name\":      \"\\u00E9\",", 3},
        {"\\u with three digits", 3, "  \"name\":      \"\\u0e9\",", 3},
        {"\\u cut off by the quote", 4, "  \"vendor\":    \"\\u00e\",", 4},
        {"\\u of a printable character", 3, "  \"name\":      \"\\u0041\",", 3},
        {"\\u of a character with a short escape", 3, "  \"name\":      \"\\u000a\",", 3},
        {"\\u of the solidus", 3, "  \"name\":      \"\\u002f\",", 3},
        {"\\u0000", 3, "  \"name\":      \"\\u0000\",", 3},
        {"backslash before the closing quote", 5, "  \"product\":   \"abc\\\",", 5},
        {"escape in a shell name", 17, "        \"00000011\": \"\\q\",", 17},
        // Raw bytes the server always escapes.
        {"raw tab", 3, "  \"name\":      \"a\tb\",", 3},
        {"raw control byte", 3, std::string("  \"name\":      \"a\x01") + "b\",", 3},
        {"raw delete", 4, "  \"vendor\":    \"\x7F\",", 4},
        {"raw byte above 0x7F", 4, "  \"vendor\":    \"Caf\xC3\xA9\",", 4},
        {"raw solidus", 6, "  \"version\":   \"1/2\",", 6},
        {"raw quotation mark", 3, "  \"name\":      \"a\"b\",", 3},
        {"raw NUL", 7, std::string("  \"error\":     \"a\0b\",", 21), 7},
        {"raw control byte in a shell name", 18, "        \"FFFFFFFE\": \"a\rb\",", 18},
        {"unterminated text", 3, "  \"name\":      \"Fixture Synth,", 3},
        {"text without quotes", 3, "  \"name\":      Fixture Synth,", 3},
        // Stray text.
        {"text after the comma", 2, "  \"id\":        \"46787431\",x", 2},
        {"text before the key", 3, "x \"name\":      \"Fixture Synth\",", 3},
        {"empty member line", 8, "", 8},
        {"line of another member", 9, "  \"numInputs\": 2,", 9},
        {"record opened twice", 2, "{", 2},
        {"something else first", 1, "[", 1},
        {"empty first line", 1, "", 1},
        {"record closed early", 12, "}", 12},
        {"shells closed by the record's brace", 19, "}", 19},
        {"repeated shell id", 18, "        \"00000011\": \"Again\",", 18},
        {"shell entry of another shape", 17, "        \"00000011\": 5,", 17},
        {"shell entry without name", 17, "        \"00000011\",", 17},
    };
    // The untouched record must read first, so that each refusal below comes from the one changed
    // line alone.
    const std::vector<std::string> good = Lines(RecordText(Shell()));
    ASSERT_EQ(good.size(), 20u);
    {
        std::string failure;
        ASSERT_TRUE(ReadRecord(good, failure)) << failure;
    }
    for (const SMalformedRow& row : rows) {
        std::vector<std::string> lines = good;
        ASSERT_LT(row.line - 1, lines.size()) << row.what;
        lines[row.line - 1] = row.text;
        std::string failure;
        EXPECT_EQ(ReadRecord(lines, failure), std::nullopt) << row.what;
        EXPECT_EQ(failure, "unreadable record line " + std::to_string(row.expectedLine)) << row.what;
    }
}

struct SShapeRow
{
    const char* what;
    std::vector<std::string> lines;
    size_t expectedLine;
};

TEST(RecordReader, RefusesRecordsOfTheWrongShape)
{
    const std::vector<std::string> shell = Lines(RecordText(Shell()));
    const std::vector<std::string> plain = Lines(RecordText(Plain()));
    // without, with and firstLines work on copies, so each row starts from the same good lines.
    // The positions given are 1-based, and with inserts before the line it is given.
    auto without = [](std::vector<std::string> lines, size_t line) {
        lines.erase(lines.begin() + (line - 1));
        return lines;
    };
    auto with = [](std::vector<std::string> lines, size_t before, const std::string& text) {
        lines.insert(lines.begin() + (before - 1), text);
        return lines;
    };
    auto firstLines = [](const std::vector<std::string>& lines, size_t count) {
        return std::vector<std::string>(lines.begin(), lines.begin() + count);
    };
    std::vector<std::string> shellWithoutBlock = Lines(RecordText(Plain()));
    shellWithoutBlock[13] = "  \"category\":  10,";
    std::vector<std::string> blockWithoutShell = shell;
    blockWithoutShell[13] = "  \"category\":  2,";

    const SShapeRow rows[] = {
        {"no lines", {}, 1},
        {"missing closing brace", without(plain, 16), 16},
        {"only the opening brace", firstLines(plain, 1), 2},
        {"cut after some members", firstLines(plain, 7), 8},
        {"missing member line", without(plain, 5), 5},
        {"repeated member line", with(plain, 5, plain[3]), 5},
        {"extra line after the record", with(plain, 17, ""), 17},
        {"second closing brace", with(plain, 17, "}"), 17},
        {"two records", with(with(plain, 17, "{"), 18, "}"), 17},
        {"extra member", with(plain, 15, "  \"extra\":     1,"), 15},
        {"category 10 without the shells block", shellWithoutBlock, 16},
        {"shells block with another category", blockWithoutShell, 16},
        {"shells block never closed", without(shell, 19), 19},
        {"shells block cut off", firstLines(shell, 18), 19},
        {"blank line in the shells block", with(shell, 18, ""), 18},
    };
    for (const SShapeRow& row : rows) {
        std::string failure;
        EXPECT_EQ(ReadRecord(row.lines, failure), std::nullopt) << row.what;
        EXPECT_EQ(failure, "unreadable record line " + std::to_string(row.expectedLine)) << row.what;
    }
}

} // namespace
