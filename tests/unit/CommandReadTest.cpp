/*
 * Checks how CommandFromRead turns the raw bytes of one read into the command text. It cuts at the
 * first line feed or zero byte, never looks past the given count, and decodes UTF-8 into UTF-16.
 * Bytes that are not valid UTF-8 become U+FFFD. Each row pairs one read with the exact UTF-16
 * command expected, and every result must be non-null, even when it is empty.
 */
#include "app/CommandRead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SReadRow
{
    const char* what;
    std::string read;          // the bytes one read delivered
    std::u16string command;    // the command handed to the scan
};

// The replacement character, used in the rows that expect bad UTF-8 to be replaced.
const char16_t R = 0xFFFD;

TEST(CommandRead, CutsAtLineFeedOrZeroAndDecodesUtf8)
{
    // Rows that contain a zero byte use the (pointer, length) string constructor, so the bytes
    // after the zero are kept in the read. In the last row the three-byte sequence is cut short by
    // the line feed and gives one R, while "\xFF\xC3" gives two.
    const SReadRow rows[] = {
        {"path and line feed", "C:\\VST\\Synth.dll\n", u"C:\\VST\\Synth.dll"},
        {"no line feed: the whole read", "C:\\VST\\Synth.dll", u"C:\\VST\\Synth.dll"},
        {"two lines: only the first", "C:\\a.dll\nC:\\b.dll\n", u"C:\\a.dll"},
        {"carriage return stays", "C:\\a.dll\r\n", u"C:\\a.dll\r"},
        {"lone line feed is empty", "\n", u""},
        {"zero byte inside ends it", std::string("C:\\a.dll\0junk\n", 14), u"C:\\a.dll"},
        {"zero byte first", std::string("\0C:\\a.dll", 9), u""},
        {"shell id kept", "C:\\VST\\Shell.dll>7f\n", u"C:\\VST\\Shell.dll>7f"},
        {"UTF-8 decoded", "C:\\\xC3\xA9t\xC3\xA9\\\xF0\x9F\x8E\xB9.dll\n", u"C:\\\u00E9t\u00E9\\\U0001F3B9.dll"},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF\xC3\n", {u'a', R, R}},
        {"truncated sequence at the cut", "a\xE2\x82\nb", {u'a', R}},
    };
    for (const SReadRow& row : rows) {
        // The count comes from the std::string, so embedded zero bytes and text after the cut are
        // inside the bytes handed over.
        CSharedStringW command = CommandFromRead(row.read.data(), int(row.read.size()));
        ASSERT_NE(command.Get(), nullptr) << row.what;
        // The comparison uses GetLength, not the terminator, so an extra zero unit or leftover
        // bytes would show up as a mismatch.
        EXPECT_EQ(std::u16string(command.CStr(), size_t(command.GetLength())), row.command) << row.what;
    }
}

TEST(CommandRead, NeverReadsPastTheCount)
{
    // No terminator behind the bytes: the count alone bounds the read.
    const char bytes[4] = {'a', 'b', 'c', 'd'};
    // A count of 3 stops before 'd', and the array has no zero byte to stop at.
    CSharedStringW command = CommandFromRead(bytes, 3);
    EXPECT_EQ(std::u16string(command.CStr()), u"abc");
    EXPECT_EQ(std::u16string(CommandFromRead(bytes, 0).CStr()), u"");
    // A null pointer with a non-zero count gives an empty text, not a null string.
    EXPECT_EQ(std::u16string(CommandFromRead(nullptr, 5).CStr()), u"");
}

} // namespace
