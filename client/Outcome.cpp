/*
 * Maps scan statuses to their words and back, and turns a server's load-error text or a process's
 * exit code into text with a readable meaning appended. Meanings come from two tables searched in
 * order: system error codes that LoadLibraryExW leaves, and exception codes. Any text that does
 * not parse, or a code found in neither table, is returned without a meaning.
 */
#include "client/Outcome.h"

#include <cstdio>
#include <iterator>

namespace talvarine::client {

namespace {

struct SStatusWord
{
    ScanStatus status;
    const char* word;
};

// StatusWord and StatusFromWord both search this table, so an entry added here is written and read
// back alike.
const SStatusWord kStatusWords[] = {
    {ScanStatus::Ok, "ok"},           {ScanStatus::Failed, "failed"},     {ScanStatus::Crashed, "crashed"},
    {ScanStatus::Ended, "ended"},     {ScanStatus::TimedOut, "timedOut"}, {ScanStatus::Skipped, "skipped"},
};

struct SCodeText
{
    uint32_t code;
    const char* text;
};

// The system error codes that LoadLibraryExW leaves for plug-in libraries, in
// the words of what a musician can do about them.
const SCodeText kLoadErrors[] = {
    {2, "the file was not found"},
    {3, "the folder was not found"},
    {5, "access denied: the file is locked or may not be read"},
    {8, "not enough memory"},
    {14, "not enough memory"},
    {32, "the file is in use by another program"},
    {87, "the path is not valid"},
    {123, "the path is not a valid file name"},
    {126, "a file is missing: the library itself or a library it needs"},
    {127, "a library it needs lacks a function it uses (another version of that library is installed)"},
    {182, "a library it needs lacks a function it uses by number"},
    {193, "not a library for this processor, or a damaged file"},
    {206, "the path is too long"},
    {216, "built for another processor"},
    {225, "blocked by the antivirus program"},
    {226, "removed by the antivirus program"},
    {577, "Windows could not verify its digital signature"},
    {998, "its start-up code made an invalid memory access"},
    {1114, "its start-up code (DllMain) failed"},
    {1157, "a library it needs is missing"},
    {1260, "blocked by a system policy"},
    {1392, "the file is damaged"},
    {1455, "not enough memory"},
    {4551, "blocked by the system's application control"},
    {14001, "a runtime it needs (a side-by-side assembly such as a Visual C++ runtime) is missing"},
};

// Exception codes (NTSTATUS) a plug-in's crash or a process end can carry.
const SCodeText kExceptions[] = {
    {0x80000002, "datatype misalignment"},
    {0x80000003, "breakpoint"},
    {0x80000004, "single step"},
    {0xC0000005, "access violation"},
    {0xC0000006, "in-page error"},
    {0xC0000008, "invalid handle"},
    {0xC0000017, "out of memory"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "noncontinuable exception"},
    {0xC0000026, "invalid disposition"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008D, "floating-point denormal operand"},
    {0xC000008E, "floating-point division by zero"},
    {0xC000008F, "floating-point inexact result"},
    {0xC0000090, "floating-point invalid operation"},
    {0xC0000091, "floating-point overflow"},
    {0xC0000092, "floating-point stack check"},
    {0xC0000093, "floating-point underflow"},
    {0xC0000094, "integer division by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000135, "a library it needs is missing"},
    {0xC0000139, "a function it imports is missing"},
    {0xC0000142, "a library's start-up code failed"},
    {0xC000013A, "ended by Ctrl+C"},
    {0xC0000194, "possible deadlock"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "fail-fast (stack buffer overrun or __fastfail)"},
    {0xC0000417, "invalid parameter to a C runtime function"},
    {0xC000041D, "unhandled exception in a user callback"},
    {0xC0000602, "fail-fast exception"},
    {0xE06D7363, "C++ exception"},
};

// A linear search: the first entry with the code wins, and null comes back when there is none.
const char* Find(const SCodeText* table, size_t count, uint32_t code)
{
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code)
            return table[i].text;
    }
    return nullptr;
}

} // namespace

const char* StatusWord(ScanStatus status)
{
    for (const SStatusWord& entry : kStatusWords) {
        if (entry.status == status)
            return entry.word;
    }
    // A status missing from the table is written as "failed".
    return "failed";
}

std::optional<ScanStatus> StatusFromWord(std::string_view word)
{
    for (const SStatusWord& entry : kStatusWords) {
        if (word == entry.word)
            return entry.status;
    }
    // Matching is exact and case-sensitive: "OK" gives nothing.
    return std::nullopt;
}

std::string ExplainServerError(std::string_view error)
{
    // "Failed to load library, err=%i" with GetLastError's value as a signed decimal.
    constexpr std::string_view kPrefix = "Failed to load library, err=";
    // Any other error text is returned as it stands.
    if (error.substr(0, kPrefix.size()) != kPrefix)
        return std::string(error);
    std::string_view number = error.substr(kPrefix.size());
    bool negative = !number.empty() && number[0] == '-';
    std::string_view digits = number.substr(negative ? 1 : 0);
    // More than ten digits cannot be a 32-bit value, and the cap also keeps the accumulation in
    // the loop well below 64-bit overflow.
    if (digits.empty() || digits.size() > 10)
        return std::string(error);
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::string(error);
        value = value * 10 + uint64_t(c - '0');
    }
    // The range of a signed 32-bit int: down to -2147483648 and up to 2147483647.
    if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return std::string(error);
    // A negative value wraps modulo 2^32 to the unsigned code with the same bits: "-1073741515"
    // gives 0xC0000135, which the exception table calls a missing library.
    uint32_t code = negative ? uint32_t(0 - value) : uint32_t(value);
    const char* meaning = Find(kLoadErrors, std::size(kLoadErrors), code);
    // The load-error table is searched first, then the exception codes.
    if (!meaning)
        meaning = Find(kExceptions, std::size(kExceptions), code);
    if (!meaning)
        return std::string(error);
    // Example: "Failed to load library, err=126" becomes the same text followed by " (a file is
    // missing: the library itself or a library it needs)".
    return std::string(error) + " (" + meaning + ")";
}

std::string ExitCodeText(uint32_t code)
{
    char number[32];
    // The number takes one of three forms by range: the top 256 values print as negative numbers
    // (0xFFFFFFFF as -1), values from 0x10000 up in eight hex digits (0xC0000005), and smaller
    // ones in decimal.
    if (code >= 0xFFFFFF00u) // exit(-1) and its kin
        std::snprintf(number, sizeof number, "exit code %d", int(int32_t(code)));
    else if (code >= 0x10000)
        std::snprintf(number, sizeof number, "exit code 0x%08X", unsigned(code));
    else
        std::snprintf(number, sizeof number, "exit code %u", unsigned(code));
    const char* meaning = nullptr;
    switch (code) {
    case 3: meaning = "abort"; break; // the C runtime's abort()
    case 9: meaning = "the scan server's crash code"; break;
    // Any other code is named only when it is an exception code, giving "exit code 0xC0000005,
    // access violation"; an unknown code gets the number alone.
    default: meaning = ExceptionName(code); break;
    }
    return meaning ? std::string(number) + ", " + meaning : std::string(number);
}

// Null when the code is not in the exception table.
const char* ExceptionName(uint32_t code) { return Find(kExceptions, std::size(kExceptions), code); }

} // namespace talvarine::client
