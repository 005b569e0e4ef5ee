#pragma once

// Gathers the lines of one command's answer: the log, the record block and the
// error line, up to the ready marker that follows the record.

#include <cstddef>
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
    bool Complete() const { return m_answer.complete; }
    // The answer so far, complete or not (a server that died mid-command), and
    // a fresh start. Lines that came after the ready marker begin the next answer.
    CommandAnswer Take();

private:
    void Keep(std::string_view line);
    void Feed(std::string_view line);

    size_t m_logHead;
    size_t m_logTail;
    CommandAnswer m_answer;
    std::vector<std::string> m_tail; // ring of the last lines once the head is full
    size_t m_tailNext = 0;
    size_t m_dropped = 0;
    bool m_inRecord = false;
    bool m_recordClosed = false;
    std::vector<std::string> m_early; // lines after the ready marker, before Take()
};

} // namespace talvarine::client
