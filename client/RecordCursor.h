#pragma once

// The reading of one record line as the server writes it, shared by the strict
// record readers: every key, blank, number and escape has one spelling.

#include <cstdint>
#include <string>
#include <string_view>

namespace talvarine::client {

// Reads one line from left to right; each step either matches and moves on or
// leaves the cursor alone and says no. The server's writer is the grammar:
// only what it can produce is accepted, so every text has one reading.
class CCursor
{
public:
    explicit CCursor(std::string_view line) : m_rest(line) {}

    bool AtEnd() const { return m_rest.empty(); }

    bool Literal(std::string_view text)
    {
        if (m_rest.substr(0, text.size()) != text)
            return false;
        m_rest.remove_prefix(text.size());
        return true;
    }

    // "%.8X": exactly eight upper-case hexadecimal digits.
    bool Hex8(uint32_t& value)
    {
        if (m_rest.size() < 8)
            return false;
        uint32_t read = 0;
        for (size_t i = 0; i < 8; ++i) {
            int digit = UpperHexDigit(m_rest[i]);
            if (digit < 0)
                return false;
            read = (read << 4) | uint32_t(digit);
        }
        value = read;
        m_rest.remove_prefix(8);
        return true;
    }

    // "%u": decimal digits without leading zeros, within 32 bits.
    bool UInt32(uint32_t& value)
    {
        if (m_rest.empty() || m_rest[0] == '-')
            return false;
        size_t at = 0;
        uint64_t read = 0;
        while (at < m_rest.size() && m_rest[at] >= '0' && m_rest[at] <= '9') {
            read = read * 10 + uint64_t(m_rest[at] - '0');
            if (read > UINT32_MAX)
                return false;
            ++at;
        }
        if (at == 0 || (at > 1 && m_rest[0] == '0'))
            return false;
        value = uint32_t(read);
        m_rest.remove_prefix(at);
        return true;
    }

    // "%i": an optional minus and decimal digits without leading zeros, within 32 bits.
    bool Int32(int32_t& value)
    {
        size_t at = 0;
        bool negative = at < m_rest.size() && m_rest[at] == '-';
        if (negative)
            ++at;
        size_t first = at;
        int64_t magnitude = 0;
        while (at < m_rest.size() && m_rest[at] >= '0' && m_rest[at] <= '9') {
            magnitude = magnitude * 10 + (m_rest[at] - '0');
            if (magnitude > int64_t(INT32_MAX) + 1)
                return false;
            ++at;
        }
        size_t digits = at - first;
        if (digits == 0 || (digits > 1 && m_rest[first] == '0') || (negative && magnitude == 0))
            return false;
        int64_t signedValue = negative ? -magnitude : magnitude;
        if (signedValue > INT32_MAX)
            return false;
        value = int32_t(signedValue);
        m_rest.remove_prefix(at);
        return true;
    }

    bool Bool(bool& value)
    {
        if (Literal("true"))
            value = true;
        else if (Literal("false"))
            value = false;
        else
            return false;
        return true;
    }

    // A quoted text exactly as the server escapes it, back to its UTF-16 units.
    bool Quoted(std::u16string& units)
    {
        std::string_view rest = m_rest;
        if (rest.empty() || rest[0] != '"')
            return false;
        rest.remove_prefix(1);
        std::u16string read;
        for (;;) {
            if (rest.empty())
                return false;
            char c = rest[0];
            if (c == '"')
                break;
            if (c == '\\') {
                size_t used = 0;
                char16_t unit = 0;
                if (!Escape(rest, unit, used))
                    return false;
                read += unit;
                rest.remove_prefix(used);
                continue;
            }
            if (c < 0x20 || c > 0x7E || c == '/')
                return false; // the server escapes these (and never writes a byte above 0x7E)
            read += char16_t(c);
            rest.remove_prefix(1);
        }
        rest.remove_prefix(1);
        units = std::move(read);
        m_rest = rest;
        return true;
    }

private:
    static int UpperHexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    static int LowerHexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // The unit a short escape stands for, 0 when the character has none.
    static char16_t ShortEscape(char c)
    {
        switch (c) {
        case 'b': return 0x08;
        case 't': return 0x09;
        case 'n': return 0x0A;
        case 'f': return 0x0C;
        case 'r': return 0x0D;
        case '"': return u'"';
        case '/': return u'/';
        case '\\': return u'\\';
        default: return 0;
        }
    }

    static bool HasShortForm(char16_t unit)
    {
        return unit == 0x08 || unit == 0x09 || unit == 0x0A || unit == 0x0C || unit == 0x0D || unit == u'"' ||
               unit == u'/' || unit == u'\\';
    }

    // `text` starts at a backslash. A "\u" escape has four lower-case digits
    // and is only written for a unit that has no shorter form.
    static bool Escape(std::string_view text, char16_t& unit, size_t& used)
    {
        if (text.size() < 2)
            return false;
        if (char16_t shortUnit = ShortEscape(text[1])) {
            unit = shortUnit;
            used = 2;
            return true;
        }
        if (text[1] != 'u' || text.size() < 6)
            return false;
        uint32_t value = 0;
        for (size_t i = 2; i < 6; ++i) {
            int digit = LowerHexDigit(text[i]);
            if (digit < 0)
                return false;
            value = (value << 4) | uint32_t(digit);
        }
        if (value == 0 || HasShortForm(char16_t(value)) || (value >= 0x20 && value <= 0x7E))
            return false;
        unit = char16_t(value);
        used = 6;
        return true;
    }

    std::string_view m_rest;
};

} // namespace talvarine::client
