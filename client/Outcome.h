#pragma once

// The six outcomes of a plug-in, and the words that explain a server's error
// text or exit code to a person.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvarine::client {

enum class ScanStatus { Ok, Failed, Crashed, Ended, TimedOut, Skipped };

// "ok", "failed", "crashed", "ended", "timedOut", "skipped".
const char* StatusWord(ScanStatus status);
std::optional<ScanStatus> StatusFromWord(std::string_view word);

// "Failed to load library, err=126" ->
// "Failed to load library, err=126 (a file is missing: the library itself or a library it needs)";
// other texts come back unchanged.
std::string ExplainServerError(std::string_view error);

// 3 -> "exit code 3, abort"; 0xC0000005 -> "exit code 0xC0000005, access violation"; 1 -> "exit code 1".
std::string ExitCodeText(uint32_t code);

// "access violation", "stack overflow", "C++ exception", ...; nullptr when unknown.
const char* ExceptionName(uint32_t code);

} // namespace talvarine::client
