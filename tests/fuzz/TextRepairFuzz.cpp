// The repair of a plug-in text that the server widened byte by byte. The first
// byte picks how the rest is read:
//  - even: as the plug-in's bytes, widened as the server does. Well-formed
//    UTF-8 comes back unchanged; anything else is read as Windows-1252, one
//    character per byte.
//  - odd: as UTF-16 units of any value (a text that did not come from widening).
// Whatever the units, the result is valid UTF-8.

#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"

#include "client/TextRepair.h"

#include <string>

using namespace talvarine::client;

namespace {

// The code points of valid UTF-8 text.
size_t CodePoints(const std::string& utf8)
{
    size_t count = 0;
    for (unsigned char c : utf8)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::u16string units;
    std::string bytes;
    if (data[0] % 2 == 0) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
        units = reference::Widen(bytes);
    } else {
        for (size_t i = 1; i + 1 < size; i += 2)
            units += char16_t(data[i] | (data[i + 1] << 8));
    }

    std::string repaired = RepairPluginText(units);
    FUZZ_CHECK(reference::IsValidUtf8(repaired), Shown(units) + " repaired to invalid UTF-8 " + Shown(repaired));
    if (data[0] % 2 != 0)
        return 0;
    if (reference::IsValidUtf8(bytes)) {
        FUZZ_CHECK(repaired == bytes, "valid UTF-8 " + Shown(bytes) + " repaired to " + Shown(repaired));
    } else {
        FUZZ_CHECK(CodePoints(repaired) == bytes.size(),
                   "Windows-1252 " + Shown(bytes) + " repaired to " + Shown(repaired));
        for (unsigned char c : bytes) {
            // Latin-1 outside the 0x80-0x9F block is the byte's own code point.
            if (c >= 0xA0) {
                std::string own;
                own += char(0xC0 | (c >> 6));
                own += char(0x80 | (c & 0x3F));
                FUZZ_CHECK(repaired.find(own) != std::string::npos, "byte lost in " + Shown(repaired));
            }
        }
    }
    return 0;
}
