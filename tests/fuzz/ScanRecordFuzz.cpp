// The result record of random scan results: any id, counts, flags and
// category, texts of any UTF-16 units (controls, quotation marks, solidus,
// backslash, lone surrogates...), any number of shells. It is what the host
// parses, so a plug-in's texts must never be able to bend it.
//  - JsonEscape leaves only printable ASCII, and unescaping it gives the text back.
//  - The record is exactly the fixed lines with the escaped values: ">:{" first,
//    ">:}" last, the shells block only for category 10, one line per call, no
//    byte outside printable ASCII but the line feed that ends each line.

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzedText.h"
#include "probe/ScanResult.h"
#include "unit/OutputCapture.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>

namespace {

std::string Escaped(const std::u16string& text)
{
    std::string out;
    for (char16_t u : text) {
        switch (u) {
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        case u'"': out += "\\\""; break;
        case u'/': out += "\\/"; break;
        case u'\\': out += "\\\\"; break;
        default:
            if (u >= 0x20 && u <= 0x7E) {
                out += char(u);
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(u));
                out += escape;
            }
        }
    }
    return out;
}

// The text that a JSON reader gets back from an escaped value.
bool Unescape(const std::string& value, std::u16string& text)
{
    text.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            if (value[i] == '"')
                return false; // would end the value early
            text += char16_t(static_cast<unsigned char>(value[i]));
            continue;
        }
        // A lone backslash closing the value has nothing to escape and is refused.
        if (++i == value.size())
            return false;
        switch (value[i]) {
        case 'b': text += u'\b'; break;
        case 't': text += u'\t'; break;
        case 'n': text += u'\n'; break;
        case 'f': text += u'\f'; break;
        case 'r': text += u'\r'; break;
        case '"': text += u'"'; break;
        case '/': text += u'/'; break;
        case '\\': text += u'\\'; break;
        case 'u': {
            if (i + 4 >= value.size())
                return false;
            unsigned unit = 0;
            for (int k = 1; k <= 4; ++k) {
                char c = value[i + size_t(k)];
                // Only lowercase digits are accepted, matching %04x in Escaped; an uppercase form
                // would not round-trip.
                int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0)
                    return false;
                unit = unit * 16 + unsigned(digit);
            }
            text += char16_t(unit);
            // This skips the digits, and the loop's ++i steps past the last one.
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// The escaped value must be non-null and printable ASCII unit by unit. It must also equal the
// model's output and unescape to exactly the original units.
void CheckEscape(const std::u16string& text, const CSharedStringW& held)
{
    CSharedStringW escaped = JsonEscape(held);
    FUZZ_CHECK(escaped.Get(), "JsonEscape gave null");
    std::string value;
    for (const char16_t* u = escaped.CStr(); *u; ++u) {
        FUZZ_CHECK(*u >= 0x20 && *u <= 0x7E, "unit outside printable ASCII in " + Shown(text));
        value += char(*u);
    }
    FUZZ_CHECK(value == Escaped(text), Shown(text) + " escaped as " + value);
    std::u16string back;
    FUZZ_CHECK(Unescape(value, back) && back == text, "unescaping " + value);
}

// The id's 32 bits as eight uppercase hex digits, so -1 gives "FFFFFFFF".
std::string Hex8(int32_t id)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", unsigned(uint32_t(id)));
    return text;
}

const char* Word(bool flag) { return flag ? "true" : "false"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    CScanResult result;
    std::u16string name, vendor, product, version, error;
    result.id = in.ConsumeIntegral<int32_t>();
    result.name = Held(in, name);
    result.vendor = Held(in, vendor);
    result.product = Held(in, product);
    result.version = Held(in, version);
    result.error = Held(in, error);
    result.numInputs = in.ConsumeIntegral<int32_t>();
    result.numOutputs = in.ConsumeIntegral<int32_t>();
    result.wantsMidi = in.ConsumeBool();
    result.sendsMidi = in.ConsumeBool();
    result.audio64 = in.ConsumeBool();
    result.synthEdit = in.ConsumeBool();
    // Half the inputs force category 10 so the shells block is reached often. Otherwise any int32
    // is taken, which may also be 10.
    result.category = in.ConsumeBool() ? 10 : in.ConsumeIntegral<int32_t>();
    std::vector<std::pair<int32_t, std::u16string>> shells;
    int shellCount = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < shellCount; ++i) {
        CShellInfo* shell = new CShellInfo;
        shell->id = in.ConsumeIntegral<int32_t>();
        std::u16string shellName;
        shell->name = Held(in, shellName);
        // Only a shell the list refuses is deleted here. An accepted one is not deleted, and it
        // joins the expected list in the order added.
        if (!result.shells.Add(shell)) {
            delete shell;
            continue;
        }
        shells.emplace_back(shell->id, shellName);
    }

    // Product and version are not checked here; they are covered only by the record comparison
    // below.
    CheckEscape(name, result.name);
    CheckEscape(vendor, result.vendor);
    CheckEscape(error, result.error);

    // The writer's exact spacing is repeated character by character, so any change to the record's
    // layout must be made here too.
    std::string expected = ">:{\n";
    expected += ">:  \"id\":        \"" + Hex8(result.id) + "\",\n";
    expected += ">:  \"name\":      \"" + Escaped(name) + "\",\n";
    expected += ">:  \"vendor\":    \"" + Escaped(vendor) + "\",\n";
    expected += ">:  \"product\":   \"" + Escaped(product) + "\",\n";
    expected += ">:  \"version\":   \"" + Escaped(version) + "\",\n";
    expected += ">:  \"error\":     \"" + Escaped(error) + "\",\n";
    expected += ">:  \"numInputs\": " + std::to_string(result.numInputs) + ",\n";
    expected += ">:  \"numOutputs\":" + std::to_string(result.numOutputs) + ",\n";
    expected += std::string(">:  \"wantsMidi\":  ") + Word(result.wantsMidi) + ",\n";
    expected += std::string(">:  \"sendsMidi\": ") + Word(result.sendsMidi) + ",\n";
    // The platform follows this build's pointer width: 8 bytes give "x64".
    expected += std::string(">:  \"platform\":  \"") + (sizeof(void*) == 8 ? "x64" : "x86") + "\",\n";
    expected += std::string(">:  \"audio64\":   ") + Word(result.audio64) + ",\n";
    expected += ">:  \"category\":  " + std::to_string(result.category) + ",\n";
    expected += std::string(">:  \"synthEdit\": ") + Word(result.synthEdit) + ",\n";
    // These are the opening brace, fourteen field lines and the closing brace.
    size_t lines = 16;
    // The block appears for category 10 even with no shells, and never for any other category.
    // Three shells give 16 + 2 + 3 = 21 lines.
    if (result.category == 10) {
        expected += ">:  \"shells\": {\n";
        for (const auto& shell : shells)
            expected += ">:        \"" + Hex8(shell.first) + "\": \"" + Escaped(shell.second) + "\",\n";
        expected += ">:  },\n";
        lines += 2 + shells.size();
    }
    expected += ">:}\n";

    COutputCapture capture;
    result.WriteReport();
    std::string record = capture.Take();
    FUZZ_CHECK(record == expected, "record\n" + record + "not\n" + expected);

    // The same, said as the host reads it: whole lines, each a report line.
    size_t count = 0;
    // These rules are checked on the bytes themselves rather than through the expected string.
    for (size_t start = 0; start < record.size(); ++count) {
        size_t end = record.find('\n', start);
        // A record whose last line lacks its line feed fails here instead of going uncounted.
        FUZZ_CHECK(end != std::string::npos, "a record line without its line feed");
        FUZZ_CHECK(record.compare(start, 2, ">:") == 0, "a record line without the report level");
        // Where char is signed, bytes from 0x80 up are negative and fail the lower bound.
        for (size_t i = start; i < end; ++i)
            FUZZ_CHECK(record[i] >= 0x20 && record[i] <= 0x7E, "a byte outside printable ASCII in the record");
        start = end + 1;
    }
    FUZZ_CHECK(count == lines, "record of " + std::to_string(count) + " lines, not " + std::to_string(lines));
    return 0;
}
