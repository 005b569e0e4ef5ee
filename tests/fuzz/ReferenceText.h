#pragma once

// Plain, slow models of the text rules that the fuzz targets hold the server's
// code to. Written apart from the code under test, from the rules alone.

#include <cstdint>
#include <string>

namespace reference {

// The byte ranges that may follow a lead byte in a well-formed UTF-8 sequence
// (table 3-7 of the Unicode standard); false for a byte that leads none.
struct SLead
{
    int count;
    int lo[3], hi[3];
};

inline bool LeadOf(int b, SLead& lead)
{
    const int C = 0x80, D = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) lead = {1, {C}, {D}};
    else if (b == 0xE0) lead = {2, {0xA0, C}, {D, D}};
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) lead = {2, {C, C}, {D, D}};
    else if (b == 0xED) lead = {2, {C, C}, {0x9F, D}};
    else if (b == 0xF0) lead = {3, {0x90, C, C}, {D, D, D}};
    else if (b >= 0xF1 && b <= 0xF3) lead = {3, {C, C, C}, {D, D, D}};
    else if (b == 0xF4) lead = {3, {C, C, C}, {0x8F, D, D}};
    else return false;
    return true;
}

// How many bytes after the lead at `at` fit its ranges, in a row.
inline int Fitting(const std::string& s, size_t at, const SLead& lead)
{
    int k = 0;
    while (k < lead.count && at + 1 + size_t(k) < s.size()) {
        int b = static_cast<unsigned char>(s[at + 1 + size_t(k)]);
        if (b < lead.lo[k] || b > lead.hi[k])
            break;
        ++k;
    }
    return k;
}

// The length of the well-formed sequence at `at`, or 0 when there is none.
inline int WellFormedLength(const std::string& s, size_t at)
{
    int b = static_cast<unsigned char>(s[at]);
    if (b < 0x80)
        return 1;
    SLead lead;
    if (!LeadOf(b, lead))
        return 0;
    return Fitting(s, at, lead) == lead.count ? lead.count + 1 : 0;
}

// The bytes of the maximal subpart of an ill-formed sequence at `at`: the lead
// and the continuation bytes that still fitted, or the one stray byte. Each
// such subpart is one U+FFFD.
inline int MaximalSubpart(const std::string& s, size_t at)
{
    SLead lead;
    if (!LeadOf(static_cast<unsigned char>(s[at]), lead))
        return 1;
    return 1 + Fitting(s, at, lead);
}

inline bool IsValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        int n = WellFormedLength(s, i);
        if (n == 0)
            return false;
        i += size_t(n);
    }
    return true;
}

inline void AppendUtf16(std::u16string& out, uint32_t point)
{
    if (point < 0x10000) {
        out += char16_t(point);
    } else {
        point -= 0x10000;
        out += char16_t(0xD800 + (point >> 10));
        out += char16_t(0xDC00 + (point & 0x3FF));
    }
}

// UTF-8 to UTF-16, each maximal subpart of an ill-formed sequence as U+FFFD.
inline std::u16string DecodeUtf8(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        int n = WellFormedLength(s, i);
        if (n == 0) {
            out += char16_t(0xFFFD);
            i += size_t(MaximalSubpart(s, i));
            continue;
        }
        uint32_t b0 = static_cast<unsigned char>(s[i]);
        uint32_t point = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (int k = 1; k < n; ++k)
            point = (point << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        AppendUtf16(out, point);
        i += size_t(n);
    }
    return out;
}

// UTF-16 to UTF-8, each lone surrogate as U+FFFD.
inline std::string EncodeUtf8(const std::u16string& units)
{
    std::string out;
    auto put = [&](uint32_t p) {
        if (p < 0x80) {
            out += char(p);
        } else if (p < 0x800) {
            out += char(0xC0 | (p >> 6));
            out += char(0x80 | (p & 0x3F));
        } else if (p < 0x10000) {
            out += char(0xE0 | (p >> 12));
            out += char(0x80 | ((p >> 6) & 0x3F));
            out += char(0x80 | (p & 0x3F));
        } else {
            out += char(0xF0 | (p >> 18));
            out += char(0x80 | ((p >> 12) & 0x3F));
            out += char(0x80 | ((p >> 6) & 0x3F));
            out += char(0x80 | (p & 0x3F));
        }
    };
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        bool high = u >= 0xD800 && u <= 0xDBFF;
        bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            put(0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (high || low) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

// Each byte as the UTF-16 unit of the same value.
inline std::u16string Widen(const std::string& bytes)
{
    std::u16string out;
    for (unsigned char c : bytes)
        out += char16_t(c);
    return out;
}

// What the line writer sends for a message: the level, a colon and the message
// in UTF-8, every line feed but a closing one written as '\' 'n'.
inline std::string LogLine(const std::string& level, const std::u16string& message)
{
    std::string utf8 = EncodeUtf8(message);
    std::string line = level + ":";
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n' && i + 1 < utf8.size())
            line += "\\n";
        else
            line += utf8[i];
    }
    return line;
}

} // namespace reference
