// The reader of the VST3 and CLAP records against the server's own writer,
// and against every way a line can differ from what that writer makes.

#include "client/ModuleRecordReader.h"

#include "probe/ModuleResult.h"
#include "client/WrittenRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// Refills a bus set from the list: count restarts at 0 and ends at the list's length, each entry
// goes to the next channels slot in order, and main is stored as given, so the list must fit in
// channels.
void SetBuses(SAudioBuses& buses, std::initializer_list<int32_t> channels, int32_t main)
{
    buses.count = 0;
    for (int32_t count : channels)
        buses.channels[buses.count++] = count;
    buses.main = main;
}

// Builds the VST3 result once and hands out the same static object on every call; the size check
// below returns early once classes exist, so later calls do not add the two classes again. Values
// sit at the edges of their types (-1, all 32 flag bits, INT32_MIN, INT32_MAX), and the texts need
// escaping and non-ASCII encoding, so one round trip through writer and reader tests both.
CModuleResult& Vst3Result()
{
    static CModuleResult result;
    if (result.classes.GetSize() > 0)
        return result;
    result.format = EModuleFormat::kVst3;
    result.vendor = Text(u"Vendor \"V\" \\ /");
    result.url = Text(u"https://example.com/");
    result.email = Text(u"a@example.com");
    result.flags = -1;
    CModuleClass* processor = new CModuleClass;
    processor->pluginId = Text(u"123456789ABCDEF00FEDCBA987654321");
    processor->classCategory = Text(u"Audio Module Class");
    // é takes two UTF-8 bytes, the next character lies outside the Basic Multilingual Plane and so
    // is a surrogate pair in this UTF-16 text, and tab and newline must be escaped on the line.
    processor->name = Text(u"Delay \u00e9 \U0001F3B9 \t\n");
    processor->vendor = Text(u"V");
    processor->version = Text(u"1.2.3");
    processor->category = Text(u"Fx|Delay");
    processor->sdkVersion = Text(u"VST 3.7.2");
    processor->classFlags = 0xFFFFFFFFu;
    processor->cardinality = INT32_MIN;
    // Two input buses of 2 and 1 channels with bus 1 as main: the reader's numInputs comes out as
    // 1, the main bus's channels, and the outputs {0, 8} with main 0 give numOutputs 0.
    SetBuses(processor->inputs, {2, 1}, 1);
    SetBuses(processor->outputs, {0, 8}, 0);
    processor->midiInputs = 1;
    processor->midiOutputs = INT32_MAX;
    result.classes.Add(processor);
    CModuleClass* failed = new CModuleClass;
    // A class that failed carries only its error; every other field stays at its default and must
    // read back that way.
    failed->error = Text(u"createInstance gave no component, result 0x80004002");
    result.classes.Add(failed);
    return result;
}

TEST(ModuleRecordReader, ReadsBackAVst3Record)
{
    // Starts non-empty so that the check below shows the reader clears failure on success.
    std::string failure = "left over";
    std::optional<ModuleRecord> record = ReadModuleRecord(RecordLines(Vst3Result()), failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_EQ(failure, "");
    ModuleRecord expected;
    expected.format = "vst3";
    expected.platform = kPlatform;
    expected.vendor = "Vendor \"V\" \\ /";
    expected.url = "https://example.com/";
    expected.email = "a@example.com";
    expected.flags = -1;
    ModuleClass processor;
    processor.pluginId = "123456789ABCDEF00FEDCBA987654321";
    processor.classCategory = "Audio Module Class";
    // The same name as UTF-8 bytes: two for é, four for the character outside the plane, and tab
    // and newline back as themselves.
    processor.name = "Delay \xC3\xA9 \xF0\x9F\x8E\xB9 \t\n";
    processor.vendor = "V";
    processor.version = "1.2.3";
    processor.category = "Fx|Delay";
    processor.sdkVersion = "VST 3.7.2";
    processor.classFlags = 0xFFFFFFFFu;
    processor.cardinality = INT32_MIN;
    processor.numInputs = 1;
    processor.numOutputs = 0;
    processor.midiInputs = 1;
    processor.midiOutputs = INT32_MAX;
    processor.audioInputs = {2, 1};
    processor.audioOutputs = {0, 8};
    processor.mainInput = 1;
    processor.mainOutput = 0;
    ModuleClass failed;
    failed.error = "createInstance gave no component, result 0x80004002";
    // Classes come back in the order the writer wrote them.
    expected.classes = {processor, failed};
    EXPECT_EQ(*record, expected);
}

TEST(ModuleRecordReader, ReadsBackAClapRecord)
{
    CModuleResult result;
    result.format = EModuleFormat::kClap;
    // The CLAP version is set at module level here and per class below, and each must come back in
    // its own field.
    result.clapVersion = Text(u"1.1.1");
    CModuleClass* plugin = new CModuleClass;
    plugin->pluginId = Text(u"org.example.synth");
    plugin->name = Text(u"Synth");
    plugin->vendor = Text(u"Example");
    plugin->version = Text(u"2.0.0-beta");
    plugin->category = Text(u"instrument|synthesizer");
    plugin->url = Text(u"https://example.org/");
    plugin->manualUrl = Text(u"m");
    plugin->supportUrl = Text(u"s");
    // U+FFFD must pass through as its three UTF-8 bytes rather than be dropped or refused.
    plugin->description = Text(u"A synthesizer \"of sorts\"\uFFFD");
    plugin->clapVersion = Text(u"1.0.0");
    // Only outputs are set, one bus of 2 channels with main 0, so numOutputs reads as 2 while the
    // inputs stay empty and numInputs stays 0.
    SetBuses(plugin->outputs, {2}, 0);
    plugin->midiInputs = 1;
    result.classes.Add(plugin);
    CModuleClass* second = new CModuleClass;
    second->error = Text(u"No descriptor");
    result.classes.Add(second);

    std::string failure;
    std::optional<ModuleRecord> record = ReadModuleRecord(RecordLines(result), failure);
    ASSERT_TRUE(record) << failure;
    ModuleRecord expected;
    expected.format = "clap";
    expected.platform = kPlatform;
    expected.clapVersion = "1.1.1";
    ModuleClass read;
    read.pluginId = "org.example.synth";
    read.name = "Synth";
    read.vendor = "Example";
    read.version = "2.0.0-beta";
    read.category = "instrument|synthesizer";
    read.url = "https://example.org/";
    read.manualUrl = "m";
    read.supportUrl = "s";
    read.description = "A synthesizer \"of sorts\"\xEF\xBF\xBD";
    read.clapVersion = "1.0.0";
    read.numOutputs = 2;
    read.midiInputs = 1;
    read.audioOutputs = {2};
    read.mainOutput = 0;
    ModuleClass empty;
    empty.error = "No descriptor";
    expected.classes = {read, empty};
    EXPECT_EQ(*record, expected);
}

TEST(ModuleRecordReader, ReadsAModuleWithoutClasses)
{
    CModuleResult result;
    result.format = EModuleFormat::kVst3;
    // A module-level error with no classes at all still forms a readable record.
    result.error = Text(u"GetPluginFactory returned NULL");
    std::string failure;
    std::optional<ModuleRecord> record = ReadModuleRecord(RecordLines(result), failure);
    ASSERT_TRUE(record) << failure;
    EXPECT_EQ(record->error, "GetPluginFactory returned NULL");
    EXPECT_TRUE(record->classes.empty());
}

// One line of the VST3 record above changed; the reader names that line.
TEST(ModuleRecordReader, RefusesEveryOtherText)
{
    // Each row swaps one line of the good record for text, or removes it, and why labels the row
    // in failure messages.
    struct SRow
    {
        size_t line; // from 1 at "{"
        const char* text; // nullptr: the line is left out
        const char* why;
    };
    const SRow rows[] = {
        {1, "{ ", "a blank after the brace"},
        {2, "  \"format\": \"vst2\",", "a format of its own"},
        {2, "  \"format\":\"vst3\",", "no blank after the colon"},
        {3, "  \"platform\": \"arm64\",", "a platform no server is"},
        {4, "  \"vendor\": \"Vendor \"V\" \\\\ /\",", "an unescaped quotation mark"},
        {7, "  \"flags\": -01,", "a leading zero"},
        {7, "  \"flags\": 1", "no trailing comma"},
        {8, "  \"errors\": \"\",", "another key"},
        {9, "  \"plugin\": {", "a CLAP part in a VST3 record"},
        {10, "    \"cid\": \"123456789abcdef00fedcba987654321\",", "a class id in lower case"},
        {10, "    \"cid\": \"123456789ABCDEF00FEDCBA98765432\",", "a class id one digit short"},
        {17, "    \"classFlags\": -1,", "a sign on the flags"},
        {17, "    \"classFlags\": 4294967296,", "flags beyond 32 bits"},
        {19, "    \"numInputs\": 2,", "a main input that is not the main bus's channels"},
        {21, "    \"midiInputs\": -1,", "a negative count"},
        {23, "    \"audioInputs\": [2,1],", "no blank in the list"},
        {23, "    \"audioInputs\": [2, -1],", "a negative channel count"},
        {23, "    \"audioInputs\": [2, 1, ],", "a trailing comma in the list"},
        {25, "    \"mainInput\": 2,", "a main bus past the list"},
        {25, "    \"mainInput\": -2,", "a bus index below none"},
        {27, "    \"error\": \"\"", "no comma after the class's error"},
        {28, "  }", "no comma after the part"},
        {28, nullptr, "the part's end missing"},
        {49, "}  ", "a blank after the closing brace"},
        {49, nullptr, "the closing brace missing"},
    };
    const std::vector<std::string> good = RecordLines(Vst3Result());
    ASSERT_EQ(good.size(), 49u);
    for (const SRow& row : rows) {
        std::vector<std::string> lines = good;
        if (row.text)
            lines[row.line - 1] = row.text;
        else
            lines.erase(lines.begin() + long(row.line - 1));
        std::string failure;
        EXPECT_FALSE(ReadModuleRecord(lines, failure)) << row.why;
        // A check across lines names the last line of the class it read.
        const size_t named = std::string(row.why).find("main ") != std::string::npos ? 27 : row.line;
        EXPECT_EQ(failure, "unreadable record line " + std::to_string(named)) << row.why;
    }

    // An empty line after the closing brace fails at 50, one past the good record, and an empty
    // list fails at its first line.
    std::vector<std::string> extra = good;
    extra.push_back("");
    std::string failure;
    EXPECT_FALSE(ReadModuleRecord(extra, failure));
    EXPECT_EQ(failure, "unreadable record line 50");
    EXPECT_FALSE(ReadModuleRecord({}, failure));
    EXPECT_EQ(failure, "unreadable record line 1");
}

TEST(ModuleRecordReader, RefusesMoreClassesThanTheServerWrites)
{
    CModuleResult result;
    result.format = EModuleFormat::kClap;
    // Exactly kMaxModuleClasses default classes must still read back, so the limit itself is
    // allowed.
    for (int i = 0; i < kMaxModuleClasses; ++i)
        result.classes.Add(new CModuleClass);
    std::vector<std::string> lines = RecordLines(result);
    std::string failure;
    ASSERT_TRUE(ReadModuleRecord(lines, failure)) << failure;
    // Copies the 21 lines from the sixth on, which the test takes as one class part, and inserts
    // them before the record's last line, giving one part more than the limit.
    const size_t partLines = 21;
    std::vector<std::string> part(lines.begin() + 5, lines.begin() + 5 + long(partLines));
    lines.insert(lines.end() - 1, part.begin(), part.end());
    EXPECT_FALSE(ReadModuleRecord(lines, failure));
}

} // namespace
