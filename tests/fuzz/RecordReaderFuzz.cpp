// The host's reader of the server's record. The first byte picks one of two runs:
//  - even: the rest is a set of record lines (texts without ">:", split at the
//    line feeds), as a plug-in that disturbed its server might leave them. They
//    give either a record whose values keep the reader's promises (valid UTF-8
//    texts, a platform, the shells block exactly for category 10, no id twice,
//    as many lines as such a record has) or nothing and exactly
//    "unreadable record line N" with 1 <= N <= lines + 1.
//  - odd: the rest gives the fields of a scan result; the record that the
//    server's own writer makes of it reads back to exactly those values, its
//    plug-in texts repaired and its server texts as UTF-8.

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzedText.h"
#include "fuzz/RecordLines.h"
#include "fuzz/ReferenceText.h"

#include "client/RecordReader.h"
#include "client/TextRepair.h"
#include "probe/ScanResult.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>
#include <vector>

using namespace talvarine::client;

namespace {

constexpr int32_t kShellCategory = 10;

void CheckReadRecord(const ScanRecord& record, size_t lineCount)
{
    for (const std::string* text : {&record.name, &record.vendor, &record.product, &record.version, &record.error})
        FUZZ_CHECK(reference::IsValidUtf8(*text), "a text read as invalid UTF-8: " + Shown(*text));
    FUZZ_CHECK(record.platform == "x64" || record.platform == "x86", "platform " + Shown(record.platform));
    FUZZ_CHECK(record.hasShellsBlock == (record.category == kShellCategory), "shells block against the category");
    FUZZ_CHECK(record.hasShellsBlock || record.shells.empty(), "sub-plug-ins without a shells block");
    std::set<uint32_t> ids;
    for (const ShellEntry& shell : record.shells) {
        FUZZ_CHECK(ids.insert(shell.id).second, "a sub-plug-in id read twice");
        FUZZ_CHECK(reference::IsValidUtf8(shell.name), "a sub-plug-in name read as invalid UTF-8");
    }
    size_t expected = 16 + (record.hasShellsBlock ? 2 + record.shells.size() : 0);
    FUZZ_CHECK(lineCount == expected,
               "a record read from " + std::to_string(lineCount) + " lines, not " + std::to_string(expected));
}

void RandomLines(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines = SplitLines(data, size);
    std::string failure = "not cleared";
    std::optional<ScanRecord> record = ReadRecord(lines, failure);
    if (record) {
        FUZZ_CHECK(failure.empty(), "a record and a failure: " + failure);
        CheckReadRecord(*record, lines.size());
        return;
    }
    CheckRefusal(failure, lines.size());
}

// ---- The server's writer, read back ----

void WrittenByTheServer(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    CScanResult result;
    ScanRecord expected;
    std::u16string text;
    result.id = in.ConsumeIntegral<int32_t>();
    expected.id = uint32_t(result.id);
    result.name = Held(in, text);
    expected.name = RepairPluginText(text);
    result.vendor = Held(in, text);
    expected.vendor = RepairPluginText(text);
    result.product = Held(in, text);
    expected.product = RepairPluginText(text);
    result.version = Held(in, text);
    expected.version = reference::EncodeUtf8(text);
    result.error = Held(in, text);
    expected.error = reference::EncodeUtf8(text);
    expected.numInputs = result.numInputs = in.ConsumeIntegral<int32_t>();
    expected.numOutputs = result.numOutputs = in.ConsumeIntegral<int32_t>();
    expected.wantsMidi = result.wantsMidi = in.ConsumeBool();
    expected.sendsMidi = result.sendsMidi = in.ConsumeBool();
    expected.audio64 = result.audio64 = in.ConsumeBool();
    expected.synthEdit = result.synthEdit = in.ConsumeBool();
    expected.category = result.category = in.ConsumeBool() ? kShellCategory : in.ConsumeIntegral<int32_t>();
    expected.platform = sizeof(void*) == 8 ? "x64" : "x86";
    expected.hasShellsBlock = result.category == kShellCategory;
    // The server skips an id it has listed already ("duplicate, ignoring").
    std::set<int32_t> ids;
    int shellCount = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < shellCount; ++i) {
        CShellInfo* shell = new CShellInfo;
        shell->id = in.ConsumeIntegral<int32_t>();
        shell->name = Held(in, text);
        if (!ids.insert(shell->id).second || !result.shells.Add(shell)) {
            delete shell;
            continue;
        }
        if (expected.hasShellsBlock)
            expected.shells.push_back({uint32_t(shell->id), RepairPluginText(text)});
    }

    std::vector<std::string> lines = WrittenRecordLines(result);
    std::string failure;
    std::optional<ScanRecord> record = ReadRecord(lines, failure);
    FUZZ_CHECK(record, "the server's own record refused: " + failure);
    FUZZ_CHECK(*record == expected, "the record read back other values: name " + Shown(record->name) + " vendor " +
                                        Shown(record->vendor) + " product " + Shown(record->product) + " version " +
                                        Shown(record->version) + " error " + Shown(record->error));
    CheckReadRecord(*record, lines.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        RandomLines(data + 1, size - 1);
    else
        WrittenByTheServer(data + 1, size - 1);
    return 0;
}
