#include "client/ScanStep.h"

namespace talvarine::client {

void CStepTracker::Reset()
{
    m_step = ScanStep::Starting;
    m_lastHostCall.clear();
}

void CStepTracker::OnLine(std::string_view) {}

const char* DescribeStep(ScanStep) { return ""; }

} // namespace talvarine::client
