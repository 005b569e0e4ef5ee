/*
 * Checks the client's outcome texts through tables of input and expected output: scan statuses to
 * words and back, load-error texts with a reason appended for known codes, process exit codes
 * spelled out, and exception codes to names. Each loop streams its input into the failure message,
 * so a failing row names itself.
 */
#include "client/Outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace talvarine::client;

TEST(Outcome, StatusWordsGoBothWays)
{
    // Each status has one exact word, and StatusFromWord must map every word back to the same
    // status.
    const std::pair<ScanStatus, const char*> words[] = {
        {ScanStatus::Ok, "ok"},       {ScanStatus::Failed, "failed"},     {ScanStatus::Crashed, "crashed"},
        {ScanStatus::Ended, "ended"}, {ScanStatus::TimedOut, "timedOut"}, {ScanStatus::Skipped, "skipped"},
    };
    for (const auto& word : words) {
        EXPECT_STREQ(StatusWord(word.first), word.second);
        EXPECT_EQ(StatusFromWord(word.second), word.first) << word.second;
    }
    // Matching is exact: empty text, other case, an inner or trailing blank and a shortened word
    // all give no status.
    for (const char* other : {"", "OK", "timedout", "timed out", "ok ", "crash"})
        EXPECT_EQ(StatusFromWord(other), std::nullopt) << other;
}

struct SErrorRow
{
    const char* error;
    const char* explained;
};

TEST(Outcome, ExplainsLoadErrors)
{
    // A reason in parentheses is added only when the text ends in err= followed by a whole code
    // from the known set; the negative row is a code given as a signed value, while an empty,
    // signed-only, suffixed, blank-led or overlong number leaves the text as it was.
    const SErrorRow rows[] = {
        {"Failed to load library, err=126",
         "Failed to load library, err=126 (a file is missing: the library itself or a library it needs)"},
        {"Failed to load library, err=193",
         "Failed to load library, err=193 (not a library for this processor, or a damaged file)"},
        {"Failed to load library, err=5", "Failed to load library, err=5 (access denied: the file is locked or may not be read)"},
        {"Failed to load library, err=2", "Failed to load library, err=2 (the file was not found)"},
        {"Failed to load library, err=3", "Failed to load library, err=3 (the folder was not found)"},
        {"Failed to load library, err=87", "Failed to load library, err=87 (the path is not valid)"},
        {"Failed to load library, err=1114", "Failed to load library, err=1114 (its start-up code (DllMain) failed)"},
        {"Failed to load library, err=998",
         "Failed to load library, err=998 (its start-up code made an invalid memory access)"},
        {"Failed to load library, err=14001",
         "Failed to load library, err=14001 (a runtime it needs (a side-by-side assembly such as a Visual C++ runtime) is missing)"},
        {"Failed to load library, err=-1073741515",
         "Failed to load library, err=-1073741515 (a library it needs is missing)"},
        // Unknown codes and other texts stay as they are.
        {"Failed to load library, err=4242", "Failed to load library, err=4242"},
        {"Failed to load library, err=0", "Failed to load library, err=0"},
        {"Failed to load library, err=", "Failed to load library, err="},
        {"Failed to load library, err=126x", "Failed to load library, err=126x"},
        {"Failed to load library, err= 126", "Failed to load library, err= 126"},
        {"Failed to load library, err=99999999999", "Failed to load library, err=99999999999"},
        {"Failed to load library, err=-", "Failed to load library, err=-"},
        {"Bad magic", "Bad magic"},
        {"Entry point not found, not a VST plugin", "Entry point not found, not a VST plugin"},
        {"", ""},
    };
    for (const SErrorRow& row : rows)
        EXPECT_EQ(ExplainServerError(row.error), row.explained) << row.error;
}

struct SExitRow
{
    uint32_t code;
    const char* text;
};

TEST(Outcome, ExitCodesInWords)
{
    // Small codes print in decimal, 0xFFFFFFFF and 0xFFFFFFFE print as -1 and -2, and codes with a
    // name print in hex followed by that name; 3 and 9 get words of their own, and the two unnamed
    // large codes still print in hex.
    const SExitRow rows[] = {
        {0, "exit code 0"},
        {1, "exit code 1"},
        {3, "exit code 3, abort"},
        {9, "exit code 9, the scan server's crash code"},
        {255, "exit code 255"},
        {0xFFFFFFFF, "exit code -1"},
        {0xFFFFFFFE, "exit code -2"},
        {0xC0000005, "exit code 0xC0000005, access violation"},
        {0xC00000FD, "exit code 0xC00000FD, stack overflow"},
        {0xC0000409, "exit code 0xC0000409, fail-fast (stack buffer overrun or __fastfail)"},
        {0xC0000374, "exit code 0xC0000374, heap corruption"},
        {0xE06D7363, "exit code 0xE06D7363, C++ exception"},
        {0x40010004, "exit code 0x40010004"},
        {0xC0001234, "exit code 0xC0001234"},
    };
    for (const SExitRow& row : rows)
        EXPECT_EQ(ExitCodeText(row.code), row.text) << row.code;
}

TEST(Outcome, ExceptionNames)
{
    // Known codes give a fixed name and others give nullptr; 3 has no name here, so the word abort
    // for exit code 3 does not come from ExceptionName.
    EXPECT_STREQ(ExceptionName(0xC0000005), "access violation");
    EXPECT_STREQ(ExceptionName(0xC00000FD), "stack overflow");
    EXPECT_STREQ(ExceptionName(0xC000001D), "illegal instruction");
    EXPECT_STREQ(ExceptionName(0xE06D7363), "C++ exception");
    EXPECT_STREQ(ExceptionName(0xC0000094), "integer division by zero");
    EXPECT_STREQ(ExceptionName(0x80000003), "breakpoint");
    EXPECT_STREQ(ExceptionName(0xC0000096), "privileged instruction");
    // Unknown codes, zero included, give nullptr rather than an empty string.
    EXPECT_EQ(ExceptionName(0), nullptr);
    EXPECT_EQ(ExceptionName(3), nullptr);
    EXPECT_EQ(ExceptionName(0xC0001234), nullptr);
}

} // namespace
