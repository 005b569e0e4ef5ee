// The conversions between the widths, both ways, on any bytes: UTF-8 from the
// host's commands, UTF-16 from plug-ins and the system, 8-bit plug-in texts.
//  - FromUtf8 gives each maximal subpart of an ill-formed sequence as one U+FFFD
//    and never more units than bytes; valid text comes back byte for byte.
//  - ToUtf8 always gives valid UTF-8 within 3 bytes per unit, a lone surrogate
//    as U+FFFD; decoding it again gives the units with that repair only.
//  - Widen maps each byte to the unit of the same value.
// Every input sits in a heap block of its exact size, so a read past the
// terminator is an AddressSanitizer report.

#include "base/SharedString.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"

#include <cstring>
#include <memory>

namespace {

std::u16string Units(const CSharedStringW& text) { return std::u16string(text.CStr(), size_t(text.GetLength())); }
std::string Bytes(const CSharedStringA& text) { return std::string(text.CStr(), size_t(text.GetLength())); }

void CheckDecode(const std::string& bytes)
{
    std::unique_ptr<char[]> text(new char[bytes.size() + 1]);
    std::memcpy(text.get(), bytes.data(), bytes.size());
    text[bytes.size()] = 0;

    CSharedStringW decoded = FromUtf8(text.get());
    FUZZ_CHECK(decoded.Get(), "FromUtf8 gave null for " + Shown(bytes));
    std::u16string units = Units(decoded);
    FUZZ_CHECK(units.size() <= bytes.size(), "more units than bytes for " + Shown(bytes));
    FUZZ_CHECK(decoded.GetCapacity() == int(bytes.size()) + 1, "capacity for " + Shown(bytes));
    std::u16string expected = reference::DecodeUtf8(bytes);
    FUZZ_CHECK(units == expected, Shown(bytes) + " decoded as " + Shown(units) + ", not " + Shown(expected));

    if (reference::IsValidUtf8(bytes)) {
        FUZZ_CHECK(Bytes(ToUtf8(decoded)) == bytes, "round trip of valid " + Shown(bytes));
    } else {
        FUZZ_CHECK(units.find(char16_t(0xFFFD)) != std::u16string::npos, "no U+FFFD for " + Shown(bytes));
    }

    CSharedStringW widened = Widen(text.get());
    FUZZ_CHECK(Units(widened) == reference::Widen(bytes), "Widen of " + Shown(bytes));
}

void CheckEncode(const std::u16string& input)
{
    std::unique_ptr<char16_t[]> text(new char16_t[input.size() + 1]);
    std::memcpy(text.get(), input.data(), input.size() * sizeof(char16_t));
    text[input.size()] = 0;

    CSharedStringA encoded = ToUtf8(text.get());
    FUZZ_CHECK(encoded.Get(), "ToUtf8 gave null for " + Shown(input));
    std::string bytes = Bytes(encoded);
    FUZZ_CHECK(encoded.GetCapacity() == 3 * (int(input.size()) + 1), "capacity for " + Shown(input));
    FUZZ_CHECK(bytes.size() <= 3 * input.size(), "more than 3 bytes a unit for " + Shown(input));
    FUZZ_CHECK(reference::IsValidUtf8(bytes), "invalid UTF-8 " + Shown(bytes) + " from " + Shown(input));
    FUZZ_CHECK(bytes == reference::EncodeUtf8(input), Shown(input) + " encoded as " + Shown(bytes));

    // Decoding again gives the input with each lone surrogate repaired.
    std::u16string repaired = input;
    for (size_t i = 0; i < repaired.size(); ++i) {
        char16_t u = repaired[i];
        bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 &&
                    repaired[i + 1] <= 0xDFFF;
        if (pair)
            ++i;
        else if (u >= 0xD800 && u <= 0xDFFF)
            repaired[i] = 0xFFFD;
    }
    FUZZ_CHECK(Units(FromUtf8(encoded)) == repaired, "UTF-16 round trip of " + Shown(input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes once as UTF-8 (up to a zero byte, as the C text they
    // arrive as) and once as little-endian UTF-16 units (up to a zero unit).
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes = bytes.substr(0, bytes.find('\0'));
    CheckDecode(bytes);

    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
        if (!unit)
            break;
        units += unit;
    }
    CheckEncode(units);
    return 0;
}
