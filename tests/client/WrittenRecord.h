#pragma once

// What the reader tests take from the server's own record writer.

#include "base/SharedString.h"
#include "unit/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const char* const kPlatform = sizeof(void*) == 8 ? "x64" : "x86";

inline CSharedStringW Text(const std::u16string& text)
{
    CSharedStringW string;
    string.Assign(text.c_str());
    return string;
}

// The record lines a server's result writes, as the host reads them: the
// texts of its ">:" report lines.
template <typename TResult>
std::vector<std::string> RecordLines(const TResult& result)
{
    COutputCapture capture;
    result.WriteReport();
    const std::string bytes = capture.Take();
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find('\n', at);
        EXPECT_NE(end, std::string::npos);
        const std::string line = bytes.substr(at, end - at);
        EXPECT_EQ(line.substr(0, 2), ">:");
        lines.push_back(line.substr(2));
        at = end + 1;
    }
    return lines;
}
