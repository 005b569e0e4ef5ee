/*
 * Converts between UTF-8 and UTF-16 without any platform call. SequenceAt decodes one UTF-8
 * sequence by the well-formed byte ranges and reports how many bytes to replace when the sequence
 * is bad; AppendUtf8 encodes one code point. The two conversions replace bad input with U+FFFD,
 * while IsValidUtf8 uses the same decoder and fails at the first bad sequence.
 */
#include "client/Unicode.h"

namespace talvarine::client {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the well-formed sequence at `at`, or 0 when the bytes there do
// not begin one; then `subpart` is the length of the maximal ill-formed
// subpart (at least 1) that becomes one U+FFFD. Table 3-7 of the Unicode
// standard: the second byte's range depends on the lead byte.
size_t SequenceAt(std::string_view bytes, size_t at, uint32_t& point, size_t& subpart)
{
    auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
    uint8_t lead = byte(at);
    subpart = 1;
    // ASCII is a whole sequence by itself.
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        // C0, C1, F5 to FF and stray continuation bytes never lead a sequence: each becomes its
        // own U+FFFD.
        return 0;
    }
    // Only the second byte has a narrowed range; later ones take 80 to BF. subpart counts the lead
    // and each continuation accepted so far, so E2 82 41 fails at 41 with subpart 2: E2 82 becomes
    // one U+FFFD and 41 is decoded next.
    for (size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end of input fails with the bytes it did have as its subpart.
        if (at + i >= bytes.size())
            return 0;
        uint8_t next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        point = (point << 6) | (next & 0x3F);
        subpart = i + 1;
    }
    return length;
}

} // namespace

void AppendUtf8(std::string& out, uint32_t point)
{
    // Any value that cannot be encoded, such as a surrogate or a point above U+10FFFF, is written
    // as U+FFFD instead.
    if (point > 0x10FFFF || IsHighSurrogate(point) || IsLowSurrogate(point))
        point = kReplacement;
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        // U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, bits 6 to 11 are 0x02, and the low six bits
        // are 0x2C.
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xF0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3F));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
}

std::string Utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        // A pair needs the low surrogate right after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600.
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, unit); // a lone surrogate becomes U+FFFD there
        }
    }
    return out;
}

std::u16string Utf16FromUtf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        uint32_t point = 0;
        size_t subpart = 1;
        size_t length = SequenceAt(bytes, at, point, subpart);
        if (!length) {
            out += char16_t(kReplacement);
            // subpart is at least 1, so the loop always moves forward.
            at += subpart;
            continue;
        }
        // U+1F600 less 0x10000 is 0xF600: its top ten bits 0x3D give D83D and its low ten bits
        // 0x200 give DE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            out += char16_t(0xD800 | (point >> 10));
            out += char16_t(0xDC00 | (point & 0x3FF));
        } else {
            out += char16_t(point);
        }
        at += length;
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    // Empty input is valid.
    for (size_t at = 0; at < bytes.size();) {
        uint32_t point = 0;
        size_t subpart = 1;
        size_t length = SequenceAt(bytes, at, point, subpart);
        if (!length)
            return false;
        at += length;
    }
    return true;
}

} // namespace talvarine::client
