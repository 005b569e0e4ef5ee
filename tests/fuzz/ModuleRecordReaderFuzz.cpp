// The host's reader of the VST3 and CLAP records. The first byte picks one of two runs:
//  - even: the rest is a set of record lines (texts without ">:", split at the
//    line feeds). They give either a record whose values keep the reader's
//    promises (valid UTF-8 texts, a format and a platform, class ids of 32
//    digits, main buses inside their lists and agreeing with numInputs and
//    numOutputs, as many lines as such a record has) or nothing and exactly
//    "unreadable record line N" with 1 <= N <= lines + 1.
//  - odd: the rest gives a module result; the record that the server's own
//    writer makes of it reads back to exactly those values.

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzedText.h"
#include "fuzz/RecordLines.h"
#include "fuzz/ReferenceText.h"

#include "client/ModuleRecordReader.h"
#include "probe/ModuleResult.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

using namespace talvarine::client;

namespace {

// A main index of -1 means no main bus and then no channels; any other index must fall inside the
// list and name a bus whose count equals the channel total. For example, buses {2, 6} with main 1
// pass only with channels 6, and with main -1 only with channels 0.
void CheckBuses(const std::vector<int32_t>& buses, int32_t main, int32_t channels)
{
    FUZZ_CHECK(buses.size() <= size_t(kMaxAudioBuses), "more buses than the server writes");
    for (int32_t count : buses)
        FUZZ_CHECK(count >= 0, "a negative channel count");
    if (main == -1)
        FUZZ_CHECK(channels == 0, "channels without a main bus");
    else
        FUZZ_CHECK(main >= 0 && size_t(main) < buses.size() && buses[size_t(main)] == channels,
                   "a main bus outside its list or with other channels");
}

// Both runs end here, so a record built from random lines and one written by the server must keep
// the same promises.
void CheckReadRecord(const ModuleRecord& record, size_t lineCount)
{
    const bool vst3 = record.format == "vst3";
    FUZZ_CHECK(vst3 || record.format == "clap", "format " + Shown(record.format));
    FUZZ_CHECK(record.platform == "x64" || record.platform == "x86", "platform " + Shown(record.platform));
    for (const std::string* text : {&record.vendor, &record.url, &record.email, &record.clapVersion, &record.error})
        FUZZ_CHECK(reference::IsValidUtf8(*text), "a text read as invalid UTF-8: " + Shown(*text));
    FUZZ_CHECK(record.classes.size() <= size_t(kMaxModuleClasses), "more classes than the server writes");
    for (const ModuleClass& entry : record.classes) {
        for (const std::string* text :
             {&entry.pluginId, &entry.name, &entry.vendor, &entry.version, &entry.category, &entry.classCategory,
              &entry.sdkVersion, &entry.url, &entry.manualUrl, &entry.supportUrl, &entry.description,
              &entry.clapVersion, &entry.error})
            FUZZ_CHECK(reference::IsValidUtf8(*text), "a class text read as invalid UTF-8: " + Shown(*text));
        // Only VST3 class ids are held to form: empty, or exactly 32 uppercase hex digits; a CLAP
        // id may be any valid UTF-8.
        if (vst3)
            FUZZ_CHECK(entry.pluginId.empty() || (entry.pluginId.size() == 32 &&
                                                  entry.pluginId.find_first_not_of("0123456789ABCDEF") ==
                                                      std::string::npos),
                       "class id " + Shown(entry.pluginId));
        FUZZ_CHECK(entry.midiInputs >= 0 && entry.midiOutputs >= 0, "a negative event count");
        CheckBuses(entry.audioInputs, entry.mainInput, entry.numInputs);
        CheckBuses(entry.audioOutputs, entry.mainOutput, entry.numOutputs);
    }
    // The line count must match the record's shape exactly: a VST3 record with two classes takes 9
    // + 2 * 20 = 49 lines, and a CLAP record with one class takes 6 + 21 = 27.
    const size_t moduleLines = vst3 ? 9 : 6;
    const size_t classLines = vst3 ? 20 : 21;
    const size_t expected = moduleLines + classLines * record.classes.size();
    FUZZ_CHECK(lineCount == expected,
               "a record read from " + std::to_string(lineCount) + " lines, not " + std::to_string(expected));
}

void RandomLines(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines = SplitLines(data, size);
    // The failure text starts out non-empty, so a reader that returns a record without clearing it
    // breaks the check below.
    std::string failure = "not cleared";
    std::optional<ModuleRecord> record = ReadModuleRecord(lines, failure);
    if (record) {
        FUZZ_CHECK(failure.empty(), "a record and a failure: " + failure);
        CheckReadRecord(*record, lines.size());
        return;
    }
    // With no record, the refusal text is checked against the number of lines that were read.
    CheckRefusal(failure, lines.size());
}

// ---- The server's writer, read back ----

// A text of the result and the UTF-8 the reader must give for it.
void Fill(FuzzedDataProvider& in, CSharedStringW& field, std::string& expected)
{
    std::u16string text;
    // Null and an empty block both clear `text`, so both are expected to read back as an empty
    // UTF-8 string.
    field = Held(in, text);
    expected = reference::EncodeUtf8(text);
}

void FillBuses(FuzzedDataProvider& in, SAudioBuses& buses, std::vector<int32_t>& expected, int32_t& main,
               int32_t& channels)
{
    // Each channel count may be as large as INT32_MAX, so the reader sees counts at the edge of
    // the 32-bit range.
    buses.count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < buses.count; ++i) {
        buses.channels[i] = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
        expected.push_back(buses.channels[i]);
    }
    // A list of three buses gets a main index from -1 to 2, so a bus list with no main bus also
    // occurs; an empty list always gets -1.
    buses.main = buses.count == 0 ? -1 : in.ConsumeIntegralInRange<int32_t>(-1, buses.count - 1);
    main = buses.main;
    // The expected total comes from the result's own MainChannels, so the check compares the
    // reader with the writer's rule and does not model that rule.
    channels = buses.MainChannels();
}

void WrittenByTheServer(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    CModuleResult result;
    ModuleRecord expected;
    const bool vst3 = in.ConsumeBool();
    result.format = vst3 ? EModuleFormat::kVst3 : EModuleFormat::kClap;
    expected.format = vst3 ? "vst3" : "clap";
    // The platform follows the pointer size of this build: 8-byte pointers expect "x64", anything
    // else "x86".
    expected.platform = sizeof(void*) == 8 ? "x64" : "x86";
    if (vst3) {
        Fill(in, result.vendor, expected.vendor);
        Fill(in, result.url, expected.url);
        Fill(in, result.email, expected.email);
        expected.flags = result.flags = in.ConsumeIntegral<int32_t>();
    } else {
        Fill(in, result.clapVersion, expected.clapVersion);
    }
    Fill(in, result.error, expected.error);
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < count; ++i) {
        CModuleClass* entry = new CModuleClass;
        ModuleClass read;
        if (vst3) {
            // Sixteen bytes are always consumed, but only about half the classes turn them into an
            // id text; otherwise pluginId stays as constructed, and the expected id is whatever
            // ToUtf8 makes of it.
            uint8_t id[16];
            for (uint8_t& byte : id)
                byte = in.ConsumeIntegral<uint8_t>();
            if (in.ConsumeBool())
                entry->pluginId = Vst3ClassIdText(id);
            CSharedStringA utf8 = ToUtf8(entry->pluginId);
            read.pluginId = utf8.CStr();
            Fill(in, entry->classCategory, read.classCategory);
            Fill(in, entry->sdkVersion, read.sdkVersion);
            read.classFlags = entry->classFlags = in.ConsumeIntegral<uint32_t>();
            read.cardinality = entry->cardinality = in.ConsumeIntegral<int32_t>();
        } else {
            Fill(in, entry->pluginId, read.pluginId);
            Fill(in, entry->url, read.url);
            Fill(in, entry->manualUrl, read.manualUrl);
            Fill(in, entry->supportUrl, read.supportUrl);
            Fill(in, entry->description, read.description);
            Fill(in, entry->clapVersion, read.clapVersion);
        }
        Fill(in, entry->name, read.name);
        Fill(in, entry->vendor, read.vendor);
        Fill(in, entry->version, read.version);
        Fill(in, entry->category, read.category);
        FillBuses(in, entry->inputs, read.audioInputs, read.mainInput, read.numInputs);
        FillBuses(in, entry->outputs, read.audioOutputs, read.mainOutput, read.numOutputs);
        read.midiInputs = entry->midiInputs = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
        read.midiOutputs = entry->midiOutputs = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
        Fill(in, entry->error, read.error);
        // When Add refuses a class, this code deletes it and leaves it out of the expected record;
        // an accepted class is left to result.classes.
        if (!result.classes.Add(entry)) {
            delete entry;
            continue;
        }
        expected.classes.push_back(read);
    }

    // The lines come from the server's own writer, so refusing them or reading back other values
    // is a broken property, not a refusal to check.
    std::vector<std::string> lines = WrittenRecordLines(result);
    std::string failure;
    std::optional<ModuleRecord> record = ReadModuleRecord(lines, failure);
    FUZZ_CHECK(record, "the server's own record refused: " + failure);
    FUZZ_CHECK(*record == expected, "the record read back other values");
    CheckReadRecord(*record, lines.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no first byte to choose a run with.
    if (size == 0)
        return 0;
    // Only the parity of the first byte matters, and the rest of the bytes go to the chosen run:
    // 0x02 reads random lines, 0x03 round-trips the writer.
    if (data[0] % 2 == 0)
        RandomLines(data + 1, size - 1);
    else
        WrittenByTheServer(data + 1, size - 1);
    return 0;
}
