#pragma once

// What the fuzz targets of the two record readers share: the record's lines
// from random bytes and from the server's own writer, and the one form a
// refusal may take.

#include "fuzz/FuzzCheck.h"
#include "unit/OutputCapture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes cut at every line feed, the last piece kept too.
inline std::vector<std::string> SplitLines(const uint8_t* data, size_t size)
{
    std::vector<std::string> lines;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\n') {
            lines.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    return lines;
}

// A refused record says "unreadable record line N", N from 1 to one past the last line.
inline void CheckRefusal(const std::string& failure, size_t lineCount)
{
    const std::string prefix = "unreadable record line ";
    FUZZ_CHECK(failure.compare(0, prefix.size(), prefix) == 0, "failure " + Shown(failure));
    const std::string number = failure.substr(prefix.size());
    FUZZ_CHECK(!number.empty() && number.size() <= 10 && number[0] != '0' &&
                   number.find_first_not_of("0123456789") == std::string::npos,
               "failure " + Shown(failure));
    const unsigned long long line = std::stoull(number);
    FUZZ_CHECK(line >= 1 && line <= lineCount + 1,
               "failure " + failure + " for " + std::to_string(lineCount) + " lines");
}

// The record lines a server's result writes, as the host reads them: the
// texts of its ">:" report lines.
template <typename TResult>
std::vector<std::string> WrittenRecordLines(const TResult& result)
{
    COutputCapture capture;
    result.WriteReport();
    const std::string bytes = capture.Take();
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        FUZZ_CHECK(end != std::string::npos && bytes.compare(at, 2, ">:") == 0, "the writer's record line");
        lines.push_back(bytes.substr(at + 2, end - at - 2));
        at = end + 1;
    }
    return lines;
}
