#pragma once

// UTF-8 <-> UTF-16 for the host side, the same in every build and natively.

#include <cstdint>
#include <string>
#include <string_view>

namespace talvarine::client {

// A lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
// Each maximal ill-formed subpart becomes one U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

} // namespace talvarine::client
