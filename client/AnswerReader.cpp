#include "client/AnswerReader.h"

#include "client/ServerLine.h"

namespace talvarine::client {

CAnswerReader::CAnswerReader(size_t logHead, size_t logTail) : m_logHead(logHead), m_logTail(logTail) {}

void CAnswerReader::OnLine(std::string_view line)
{
    if (m_answer.complete) {
        // The server said nothing yet for the next command, but a plug-in
        // thread may still call the host callback: its lines open the next log.
        if (m_early.size() < m_logHead + m_logTail)
            m_early.emplace_back(line);
        return;
    }
    Feed(line);
}

void CAnswerReader::Feed(std::string_view line)
{
    ServerLine parsed = ParseServerLine(line);
    // Only the ready marker after the record's last line ends the answer. The
    // server writes plug-in texts unescaped into its log lines, so a name with
    // a line feed can put a "ready:" or ">:{" line of its own before the real
    // record, which always comes last.
    if (parsed.level == LineLevel::Ready && m_recordClosed) {
        m_answer.complete = true;
        return;
    }
    Keep(line);
    if (parsed.level == LineLevel::Record) {
        if (parsed.text == "{") {
            m_inRecord = true;
            m_recordClosed = false;
            m_answer.recordLines.clear();
        }
        if (m_inRecord) {
            if (m_answer.recordLines.size() < kMaxRecordLines)
                m_answer.recordLines.push_back(std::move(parsed.text));
            if (line == ">:}") {
                m_inRecord = false;
                m_recordClosed = true;
            }
        }
    } else if (parsed.level == LineLevel::Error && !m_inRecord && !m_recordClosed) {
        m_answer.errorText = std::move(parsed.text);
    }
}

void CAnswerReader::Keep(std::string_view line)
{
    if (m_answer.log.size() < m_logHead) {
        m_answer.log.emplace_back(line);
        return;
    }
    if (m_tail.size() < m_logTail) {
        m_tail.emplace_back(line);
        return;
    }
    ++m_dropped;
    if (m_logTail == 0)
        return;
    m_tail[m_tailNext] = std::string(line);
    m_tailNext = (m_tailNext + 1) % m_logTail;
}

CommandAnswer CAnswerReader::Take()
{
    CommandAnswer answer = std::move(m_answer);
    if (m_dropped)
        answer.log.push_back("... " + std::to_string(m_dropped) + " lines not kept");
    for (size_t i = 0; i < m_tail.size(); ++i)
        answer.log.push_back(std::move(m_tail[(m_tailNext + i) % m_tail.size()]));

    std::vector<std::string> early = std::move(m_early);
    m_answer = CommandAnswer();
    m_tail.clear();
    m_tailNext = 0;
    m_dropped = 0;
    m_inRecord = false;
    m_recordClosed = false;
    m_early.clear();
    for (const std::string& line : early)
        OnLine(line);
    return answer;
}

} // namespace talvarine::client
