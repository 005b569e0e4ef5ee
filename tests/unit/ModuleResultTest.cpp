// The VST3 and CLAP commands and record, as the server writes them.

#include "probe/FormatCommand.h"
#include "probe/ModuleResult.h"
#include "unit/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null conversion result shows up as "(null)" in failure messages, so it cannot be confused with
// an empty text.
std::string Utf8Of(const CSharedStringW& text)
{
    CSharedStringA utf8 = ToUtf8(text);
    return utf8.Get() ? utf8.Get() : "(null)";
}

// Wraps a literal in a CSharedStringW, the type that SplitFormatCommand and the result fields
// take.
CSharedStringW Text(const char16_t* text)
{
    CSharedStringW string;
    string.Assign(text);
    return string;
}

// Only the exact lower-case prefixes "vst3|" and "clap|" mark a module command. The path is
// everything after the first '|', so "clap|a|b" gives "a|b" and "vst3|" gives an empty path. Upper
// case, a space before '|', other prefixes and a bare name all return false.
TEST(FormatCommand, SplitsOnlyTheTwoForms)
{
    struct SRow
    {
        const char16_t* command;
        bool module;
        EModuleFormat format;
        const char* path;
    };
    const SRow rows[] = {
        {u"vst3|C:\\VST3\\Delay.vst3", true, EModuleFormat::kVst3, "C:\\VST3\\Delay.vst3"},
        {u"clap|C:\\CLAP\\Synth.clap", true, EModuleFormat::kClap, "C:\\CLAP\\Synth.clap"},
        {u"vst3|", true, EModuleFormat::kVst3, ""},
        {u"clap|a|b", true, EModuleFormat::kClap, "a|b"},
        // Every other text stays a VST2 command.
        {u"C:\\VST\\Effect.dll", false, EModuleFormat::kVst3, ""},
        {u"C:\\VST\\Shell.dll>00000011", false, EModuleFormat::kVst3, ""},
        {u"VST3|C:\\x.vst3", false, EModuleFormat::kVst3, ""},
        {u"vst3 |C:\\x.vst3", false, EModuleFormat::kVst3, ""},
        {u"vst|C:\\x.dll", false, EModuleFormat::kVst3, ""},
        {u"vst2|C:\\x.dll", false, EModuleFormat::kVst3, ""},
        {u"vst3", false, EModuleFormat::kVst3, ""},
        {u"", false, EModuleFormat::kVst3, ""},
    };
    for (const SRow& row : rows) {
        // Format starts as kVst3 for every row, and for the rows that do not split, the format and
        // path are never checked.
        EModuleFormat format = EModuleFormat::kVst3;
        CSharedStringW path;
        EXPECT_EQ(SplitFormatCommand(Text(row.command), format, path), row.module) << Utf8Of(Text(row.command));
        if (row.module) {
            EXPECT_EQ(format, row.format);
            EXPECT_EQ(Utf8Of(path), row.path);
        }
    }
}

// The SDK's text of a class id: INLINE_UID(l1, l2, l3, l4) prints as l1 l2 l3 l4
// in hexadecimal, whatever the byte order in memory. These are IPluginFactory's
// and FUnknown's interface ids as a COM-compatible module stores them.
TEST(Vst3ClassId, PrintsTheFourWordsAsTheSdkDoes)
{
    const uint8_t factory[16] = {0x1C, 0x81, 0x4D, 0x7A, 0x11, 0x52, 0x1F, 0x4A,
                                 0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F};
    EXPECT_EQ(Utf8Of(Vst3ClassIdText(factory)), "7A4D811C52114A1FAED9D2EE0B43BF9F");
    const uint8_t unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    EXPECT_EQ(Utf8Of(Vst3ClassIdText(unknown)), "0000000000000000C000000000000046");
    // The GUID {12345678-9ABC-DEF0-0FED-CBA987654321} as Windows lays it out.
    const uint8_t guid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                              0x0F, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21};
    // Following the GUID in the comment above: the first four bytes are read in reverse order
    // (12345678), then each of the next two pairs is reversed (9ABC, DEF0), and the last eight
    // bytes are printed in order.
    EXPECT_EQ(Utf8Of(Vst3ClassIdText(guid)), "123456789ABCDEF00FEDCBA987654321");
}

TEST(ModuleRecord, Vst3RecordIsFixedText)
{
    CModuleResult result;
    result.format = EModuleFormat::kVst3;
    // Quotes in the vendor name must come out escaped as \" in the record.
    result.vendor = Text(u"Vendor \"V\"");
    result.flags = 16;
    CModuleClass* processor = new CModuleClass;
    processor->pluginId = Text(u"123456789ABCDEF00FEDCBA987654321");
    processor->classCategory = Text(u"Audio Module Class");
    processor->name = Text(u"Delay \u00e9");
    processor->category = Text(u"Fx|Delay");
    // The record prints classFlags as unsigned, so 0x80000001 becomes 2147483649 and not a
    // negative number. 0x7FFFFFFF gives 2147483647.
    processor->classFlags = 0x80000001u;
    processor->cardinality = 0x7FFFFFFF;
    // The expected record lists every bus as [2, 1] but gives numInputs 2, the channel count of
    // the main bus 0, not the sum 3. The same holds for the outputs.
    processor->inputs.count = 2;
    processor->inputs.channels[0] = 2;
    processor->inputs.channels[1] = 1;
    processor->inputs.main = 0;
    processor->outputs.count = 1;
    processor->outputs.channels[0] = 2;
    processor->outputs.main = 0;
    processor->midiInputs = 1;
    result.classes.Add(processor);
    CModuleClass* failed = new CModuleClass;
    // A class that only has an error still gets a full block: empty texts, zero counts, empty bus
    // lists, and -1 for both main buses.
    failed->error = Text(u"getClassInfo failed, result 0x80070057");
    result.classes.Add(failed);

    // The capture collects what WriteReport prints, and every printed line starts with ">:".
    COutputCapture capture;
    result.WriteReport();
    // The platform field follows the pointer size of the build running the test.
    const std::string platform = sizeof(void*) == 8 ? "x64" : "x86";
    // The text is compared character for character. Each member, including the last one in a
    // block, ends with a comma. Each class is written as its own "class" key, in the order it was
    // added.
    EXPECT_EQ(capture.Take(), ">:{\n"
                              ">:  \"format\": \"vst3\",\n"
                              ">:  \"platform\": \"" + platform + "\",\n"
                              ">:  \"vendor\": \"Vendor \\\"V\\\"\",\n"
                              ">:  \"url\": \"\",\n"
                              ">:  \"email\": \"\",\n"
                              ">:  \"flags\": 16,\n"
                              ">:  \"error\": \"\",\n"
                              ">:  \"class\": {\n"
                              ">:    \"cid\": \"123456789ABCDEF00FEDCBA987654321\",\n"
                              ">:    \"classCategory\": \"Audio Module Class\",\n"
                              ">:    \"name\": \"Delay \\u00e9\",\n"
                              ">:    \"vendor\": \"\",\n"
                              ">:    \"version\": \"\",\n"
                              ">:    \"category\": \"Fx|Delay\",\n"
                              ">:    \"sdkVersion\": \"\",\n"
                              ">:    \"classFlags\": 2147483649,\n"
                              ">:    \"cardinality\": 2147483647,\n"
                              ">:    \"numInputs\": 2,\n"
                              ">:    \"numOutputs\": 2,\n"
                              ">:    \"midiInputs\": 1,\n"
                              ">:    \"midiOutputs\": 0,\n"
                              ">:    \"audioInputs\": [2, 1],\n"
                              ">:    \"audioOutputs\": [2],\n"
                              ">:    \"mainInput\": 0,\n"
                              ">:    \"mainOutput\": 0,\n"
                              ">:    \"error\": \"\",\n"
                              ">:  },\n"
                              ">:  \"class\": {\n"
                              ">:    \"cid\": \"\",\n"
                              ">:    \"classCategory\": \"\",\n"
                              ">:    \"name\": \"\",\n"
                              ">:    \"vendor\": \"\",\n"
                              ">:    \"version\": \"\",\n"
                              ">:    \"category\": \"\",\n"
                              ">:    \"sdkVersion\": \"\",\n"
                              ">:    \"classFlags\": 0,\n"
                              ">:    \"cardinality\": 0,\n"
                              ">:    \"numInputs\": 0,\n"
                              ">:    \"numOutputs\": 0,\n"
                              ">:    \"midiInputs\": 0,\n"
                              ">:    \"midiOutputs\": 0,\n"
                              ">:    \"audioInputs\": [],\n"
                              ">:    \"audioOutputs\": [],\n"
                              ">:    \"mainInput\": -1,\n"
                              ">:    \"mainOutput\": -1,\n"
                              ">:    \"error\": \"getClassInfo failed, result 0x80070057\",\n"
                              ">:  },\n"
                              ">:}\n");
}

TEST(ModuleRecord, ClapRecordWithoutPluginsIsTheModulePartOnly)
{
    CModuleResult result;
    result.format = EModuleFormat::kClap;
    // The third number is printed as the full unsigned 32-bit value, 4294967295, in both the
    // version field and the error text.
    result.clapVersion = ClapVersionText(2, 0, 4294967295u);
    result.error = Text(u"Unknown CLAP version 2.0.4294967295");
    COutputCapture capture;
    result.WriteReport();
    const std::string platform = sizeof(void*) == 8 ? "x64" : "x86";
    // A CLAP result with no plugins writes only the module part: format, platform, clapVersion and
    // error. There are no vendor, url or flags members and no class blocks.
    EXPECT_EQ(capture.Take(), ">:{\n"
                              ">:  \"format\": \"clap\",\n"
                              ">:  \"platform\": \"" + platform + "\",\n"
                              ">:  \"clapVersion\": \"2.0.4294967295\",\n"
                              ">:  \"error\": \"Unknown CLAP version 2.0.4294967295\",\n"
                              ">:}\n");
}

} // namespace
