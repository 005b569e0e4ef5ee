// The server's answer stream as the host reads it: any lines, in any order,
// with Take() at any point, against a plain model of the rules.
//  - Each line splits into its level and text, and the two give the line back.
//  - An answer is complete only at a "ready:" that follows the closing ">:}"
//    of the last record block opened; any other "ready:" is a log line.
//  - The record lines are those of the last block; the error text is the last
//    "error:" line before the first block.
//  - Take() loses nothing: each line is in the log of the answer it belongs to
//    (lines after the ready marker open the next one), or counted in the one
//    line that says how many were not kept; the log keeps its first and last
//    lines and is never longer than head + 1 + tail.

#include "fuzz/FuzzCheck.h"

#include "client/AnswerReader.h"
#include "client/ServerLine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <deque>
#include <string>
#include <vector>

using namespace talvarine::client;

namespace {

const char* const kLines[] = {
    "ready:",
    ">:{",
    ">:}",
    ">:  \"id\":        \"00000000\",",
    ">:  \"shells\": {",
    "error:Failed to load library, err=126",
    "error:",
    "info:Loading library...",
    "warn:Unhandled audioMaster opCode - 5",
    "info:Talvarine Plugin Scan Server (x64)",
    "info:Talvarine Plugin Scan Server (x86)",
    "ready: ",
    ">:{ ",
    ">:",
    ">",
    "",
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void CheckParse(const std::string& line)
{
    ServerLine parsed = ParseServerLine(line);
    const char* prefix = nullptr;
    switch (parsed.level) {
    case LineLevel::Ready: FUZZ_CHECK(line == "ready:" && parsed.text.empty(), "ready " + Shown(line)); return;
    case LineLevel::Info: prefix = "info:"; break;
    case LineLevel::Warn: prefix = "warn:"; break;
    case LineLevel::Error: prefix = "error:"; break;
    case LineLevel::Record: prefix = ">:"; break;
    case LineLevel::Unknown:
        FUZZ_CHECK(parsed.text == line, "unknown line not kept whole: " + Shown(line));
        for (const char* level : {"info:", "warn:", "error:", ">:"})
            FUZZ_CHECK(!StartsWith(line, level) && line != "ready:", "a level missed in " + Shown(line));
        return;
    }
    FUZZ_CHECK(line == prefix + parsed.text, Shown(line) + " split as " + prefix + " and " + Shown(parsed.text));

    std::optional<std::string> platform = ReadBanner(line);
    if (platform)
        FUZZ_CHECK(line == "info:Talvarine Plugin Scan Server (" + *platform + ")" &&
                       (*platform == "x64" || *platform == "x86"),
                   "banner " + Shown(line));
}

// ---- The model ----

struct SModel
{
    size_t head, tail;
    std::vector<std::string> lines; // of the open answer, in order, the completing "ready:" left out
    bool complete = false;
    std::vector<std::string> early; // after the ready marker, before Take()

    // Whether a record block was opened by ">:{" and its last opening then
    // closed by ">:}"; followed line by line, so that a run stays linear.
    bool recordOpen = false, recordClosed = false;

    void OnLine(const std::string& line)
    {
        if (complete) {
            early.push_back(line);
            return;
        }
        if (line == "ready:" && recordClosed) {
            complete = true;
            return;
        }
        lines.push_back(line);
        if (line == ">:{") {
            recordOpen = true;
            recordClosed = false;
        } else if (line == ">:}" && recordOpen) {
            recordOpen = false;
            recordClosed = true;
        }
    }

    CommandAnswer Take()
    {
        CommandAnswer answer;
        answer.complete = complete;
        if (lines.size() <= head + tail) {
            answer.log = lines;
        } else {
            answer.log.assign(lines.begin(), lines.begin() + long(head));
            answer.log.push_back("... " + std::to_string(lines.size() - head - tail) + " lines not kept");
            answer.log.insert(answer.log.end(), lines.end() - long(tail), lines.end());
        }
        size_t lastOpen = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == ">:{")
                lastOpen = i;
        }
        for (size_t i = lastOpen; i < lines.size(); ++i) {
            if (!StartsWith(lines[i], ">:"))
                continue;
            answer.recordLines.push_back(lines[i].substr(2));
            if (lines[i] == ">:}")
                break;
        }
        for (size_t i = 0; i < lines.size() && lines[i] != ">:{"; ++i) {
            if (StartsWith(lines[i], "error:"))
                answer.errorText = lines[i].substr(6);
        }

        std::vector<std::string> next = std::move(early);
        lines.clear();
        early.clear();
        complete = false;
        recordOpen = recordClosed = false;
        for (const std::string& line : next)
            OnLine(line);
        return answer;
    }
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string joined;
    for (const std::string& line : lines)
        joined += "  " + Shown(line) + "\n";
    return joined;
}

void CheckTake(CAnswerReader& reader, SModel& model)
{
    CommandAnswer got = reader.Take();
    CommandAnswer expected = model.Take();
    FUZZ_CHECK(got.complete == expected.complete, "complete");
    FUZZ_CHECK(got.log.size() <= model.head + 1 + model.tail, "a log longer than its bound");
    FUZZ_CHECK(got.log == expected.log, "log\n" + Joined(got.log) + "not\n" + Joined(expected.log));
    FUZZ_CHECK(got.recordLines == expected.recordLines,
               "record lines\n" + Joined(got.recordLines) + "not\n" + Joined(expected.recordLines));
    FUZZ_CHECK(got.errorText == expected.errorText, "error text");
    FUZZ_CHECK(reader.Complete() == model.complete, "complete after Take");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    SModel model;
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        model.head = CAnswerReader::kDefaultLogHead;
        model.tail = CAnswerReader::kDefaultLogTail;
    } else {
        model.head = in.ConsumeIntegralInRange<size_t>(0, 5);
        model.tail = in.ConsumeIntegralInRange<size_t>(0, 4);
    }
    CAnswerReader reader(model.head, model.tail);
    while (in.remaining_bytes()) {
        int op = in.ConsumeIntegralInRange<int>(0, 15);
        if (op == 0) {
            CheckTake(reader, model);
            continue;
        }
        std::string line = op < 10 ? kLines[in.ConsumeIntegralInRange<size_t>(0, sizeof kLines / sizeof kLines[0] - 1)]
                                   : in.ConsumeRandomLengthString(40);
        CheckParse(line);
        reader.OnLine(line);
        model.OnLine(line);
        FUZZ_CHECK(reader.Complete() == model.complete, "complete after " + Shown(line));
    }
    CheckTake(reader, model);
    CheckTake(reader, model); // the lines that came after the last ready marker
    return 0;
}
