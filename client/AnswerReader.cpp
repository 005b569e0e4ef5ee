#include "client/AnswerReader.h"

#include "client/ServerLine.h"

namespace talvarine::client {

CAnswerReader::CAnswerReader(size_t logHead, size_t logTail) : m_logHead(logHead), m_logTail(logTail)
{
    m_answers.emplace_back();
}

void CAnswerReader::OnLine(std::string_view line)
{
    // The server said nothing yet for the next command, but a plug-in thread
    // may still call the host callback: its lines open the next answer.
    if (m_answers.back().answer.complete)
        m_answers.emplace_back();
    Feed(m_answers.back(), line);
}

void CAnswerReader::Feed(SAnswerState& state, std::string_view line) const
{
    ServerLine parsed = ParseServerLine(line);
    // Only the ready marker after the record's last line ends the answer. The
    // server writes plug-in texts unescaped into its log lines, so a name with
    // a line feed can put a "ready:" or ">:{" line of its own before the real
    // record, which always comes last.
    if (parsed.level == LineLevel::Ready && state.recordClosed) {
        state.answer.complete = true;
        return;
    }
    Keep(state, line);
    if (parsed.level == LineLevel::Record) {
        if (parsed.text == "{") {
            state.inRecord = true;
            state.recordClosed = false;
            state.answer.recordLines.clear();
        }
        if (state.inRecord) {
            if (state.answer.recordLines.size() < kMaxRecordLines)
                state.answer.recordLines.push_back(std::move(parsed.text));
            if (line == ">:}") {
                state.inRecord = false;
                state.recordClosed = true;
            }
        }
    } else if (parsed.level == LineLevel::Error && !state.inRecord && !state.recordClosed) {
        state.answer.errorText = std::move(parsed.text);
    }
}

void CAnswerReader::Keep(SAnswerState& state, std::string_view line) const
{
    if (state.answer.log.size() < m_logHead) {
        state.answer.log.emplace_back(line);
        return;
    }
    if (state.tail.size() < m_logTail) {
        state.tail.emplace_back(line);
        return;
    }
    ++state.dropped;
    if (m_logTail == 0)
        return;
    state.tail[state.tailNext] = std::string(line);
    state.tailNext = (state.tailNext + 1) % m_logTail;
}

CommandAnswer CAnswerReader::Take()
{
    SAnswerState state = std::move(m_answers.front());
    m_answers.pop_front();
    if (m_answers.empty())
        m_answers.emplace_back();

    CommandAnswer answer = std::move(state.answer);
    if (state.dropped)
        answer.log.push_back("... " + std::to_string(state.dropped) + " lines not kept");
    for (size_t i = 0; i < state.tail.size(); ++i)
        answer.log.push_back(std::move(state.tail[(state.tailNext + i) % state.tail.size()]));
    return answer;
}

} // namespace talvarine::client
