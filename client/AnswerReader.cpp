#include "client/AnswerReader.h"

namespace talvarine::client {

CAnswerReader::CAnswerReader(size_t logHead, size_t logTail) : m_logHead(logHead), m_logTail(logTail) {}

void CAnswerReader::OnLine(std::string_view line) { m_answer.log.emplace_back(line); }

CommandAnswer CAnswerReader::Take()
{
    CommandAnswer answer = std::move(m_answer);
    m_answer = CommandAnswer();
    return answer;
}

} // namespace talvarine::client
