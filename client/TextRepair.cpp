#include "client/TextRepair.h"

#include "client/Unicode.h"

#include <cstdint>
#include <string_view>

namespace talvarine::client {

namespace {

// Windows-1252's bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
// The five bytes the code page leaves undefined become U+FFFD: a visible mark
// that something unreadable stood there, where the C1 controls Windows maps
// them to would vanish from a plug-in's name without a trace.
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, // 88-8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, // 98-9F
};

uint32_t FromCp1252(uint8_t byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte;
}

} // namespace

std::string RepairPluginText(std::u16string_view widened)
{
    // The plug-in's bytes are the units up to 0xFF. Units above can only be
    // there if the text did not come from widening; they split the bytes into
    // runs, and the text is UTF-8 only when every run is.
    bool utf8 = true;
    std::string run;
    for (size_t i = 0; i <= widened.size() && utf8; ++i) {
        if (i == widened.size() || widened[i] > 0xFF) {
            utf8 = IsValidUtf8(run);
            run.clear();
        } else {
            run += char(widened[i]);
        }
    }

    std::string out;
    out.reserve(widened.size() * 2);
    size_t i = 0;
    while (i < widened.size()) {
        size_t end = i;
        if (widened[i] <= 0xFF) {
            for (; end < widened.size() && widened[end] <= 0xFF; ++end) {
                uint8_t byte = uint8_t(widened[end]);
                if (utf8)
                    out += char(byte);
                else
                    AppendUtf8(out, FromCp1252(byte));
            }
        } else {
            while (end < widened.size() && widened[end] > 0xFF)
                ++end;
            out += Utf8FromUtf16(widened.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

} // namespace talvarine::client
