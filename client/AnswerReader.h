#pragma once

// Gathers the lines of one command's answer: the log, the record block and the
// error line, up to the ready marker that follows the record.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvarine::client {

struct CommandAnswer
{
    std::vector<std::string> log;         // every line as received (without "\n"), record lines included; bounded
    std::vector<std::string> recordLines; // texts of the ">:" lines of the last record block, "{" .. "}"
    std::optional<std::string> errorText; // text of the last "error:" line before the record, if any
    bool complete = false;                // the ready marker after the record arrived
};

class CAnswerReader
{
public:
    // A plug-in that never stops talking (a shell listing sub-plug-ins forever)
    // must not eat the host's memory: the log keeps its first and last lines and
    // one line in between that says how many were dropped.
    static constexpr size_t kDefaultLogHead = 4000;
    static constexpr size_t kDefaultLogTail = 1000;
    // More record lines than any shell has sub-plug-ins; the rest are dropped,
    // which leaves the record unreadable instead of the host out of memory.
    static constexpr size_t kMaxRecordLines = 200000;

    CAnswerReader(size_t logHead = kDefaultLogHead, size_t logTail = kDefaultLogTail);

    // One line without its "\n".
    void OnLine(std::string_view line);
    bool Complete() const { return m_answers.front().answer.complete; }
    // The answer so far, complete or not (a server that died mid-command), and
    // a fresh start. Lines that came after the ready marker begin the next
    // answer, read like any other: however many arrive before Take(), each is
    // kept in that answer's log or counted in its line of lines not kept.
    CommandAnswer Take();

private:
    // One answer as it is being read.
    struct SAnswerState
    {
        CommandAnswer answer;
        std::vector<std::string> tail; // ring of the last lines once the head is full
        size_t tailNext = 0;
        size_t dropped = 0;
        bool inRecord = false;
        bool recordClosed = false;
    };

    void Keep(SAnswerState& state, std::string_view line) const;
    void Feed(SAnswerState& state, std::string_view line) const;

    size_t m_logHead;
    size_t m_logTail;
    // The answer that Take() gives first, and behind it the answers that
    // lines after its ready marker opened; a line goes to the last one.
    std::deque<SAnswerState> m_answers;
};

} // namespace talvarine::client
