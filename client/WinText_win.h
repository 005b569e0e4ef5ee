#pragma once

// Text at the Win32 boundary: the client's API speaks UTF-8, Win32 speaks UTF-16.

#include <windows.h>

#include <string>

namespace talvarine::client {

// Invalid input becomes U+FFFD, never an empty or cut text.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& text);

// The system's own text for an error code on one line, with the code:
// "The system cannot find the file specified (error 2)".
std::string SystemMessage(DWORD code);

} // namespace talvarine::client
