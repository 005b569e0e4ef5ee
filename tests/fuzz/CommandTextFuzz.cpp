// One read of the command pipe, as the host (or anything that got hold of the
// pipe) wrote it, through everything the server does with it before the
// library is loaded: the cut at the first line feed or zero byte, UTF-8 to
// UTF-16, the split into path and sub-plug-in id, and the "Scanning plugin"
// line that shows it.
//  - The command is the decoded bytes before the cut, no more; valid UTF-8
//    comes back byte for byte, and it never holds a line feed.
//  - The path is the text before the first '>', the id the last eight hex
//    digits after it; without '>' the path is the command itself.
//  - The log line is one line.
// The read sits in a block of its exact size with no terminator behind it.

#include "app/CommandRead.h"
#include "app/LogLine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"
#include "probe/ScanCommandText.h"
#include "unit/OutputCapture.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

std::u16string Units(const CSharedStringW& text) { return std::u16string(text.CStr(), size_t(text.GetLength())); }

int32_t ReferenceId(const std::u16string& afterMark)
{
    uint32_t id = 0;
    for (char16_t c : afterMark) {
        int digit = c >= u'0' && c <= u'9' ? c - u'0'
                  : c >= u'a' && c <= u'f' ? c - u'a' + 10
                  : c >= u'A' && c <= u'F' ? c - u'A' + 10
                  : -1;
        if (digit < 0)
            break;
        id = id * 16 + uint32_t(digit); // wraps: the earlier digits fall off the top
    }
    return int32_t(id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One read delivers at most kCommandReadSize bytes.
    size = std::min(size, size_t(kCommandReadSize));
    std::unique_ptr<char[]> read(new char[size ? size : 1]);
    std::memcpy(read.get(), data, size);
    std::string bytes(read.get(), size);

    CSharedStringW command = CommandFromRead(read.get(), int(size));
    FUZZ_CHECK(command.Get(), "no command for " + Shown(bytes));
    std::string cut = bytes.substr(0, bytes.find_first_of(std::string("\n\0", 2)));
    std::u16string units = Units(command);
    FUZZ_CHECK(units == reference::DecodeUtf8(cut), Shown(bytes) + " gave the command " + Shown(units));
    FUZZ_CHECK(units.find(u'\n') == std::u16string::npos, "line feed in the command");
    if (reference::IsValidUtf8(cut)) {
        CSharedStringA back = ToUtf8(command);
        FUZZ_CHECK(std::string(back.CStr()) == cut, "round trip of " + Shown(cut));
    }

    CSharedStringW path;
    int32_t id = 12345;
    SplitScanCommand(command, path, id);
    size_t mark = units.find(u'>');
    if (mark == std::u16string::npos) {
        FUZZ_CHECK(path.Get() == command.Get(), "a command without '>' is its own path");
        FUZZ_CHECK(id == 0, "id without '>'");
    } else {
        FUZZ_CHECK(Units(path) == units.substr(0, mark), "path of " + Shown(units));
        FUZZ_CHECK(id == ReferenceId(units.substr(mark + 1)), "id of " + Shown(units));
    }

    COutputCapture capture;
    LogInfo(u"Scanning plugin: '%s'\n", command);
    std::string line = capture.Take();
    std::string expected = reference::LogLine("info", u"Scanning plugin: '" + units + u"'\n");
    FUZZ_CHECK(line == expected, "log line " + Shown(line));
    FUZZ_CHECK(std::count(line.begin(), line.end(), '\n') == 1 && line.back() == '\n', "one line");
    return 0;
}
