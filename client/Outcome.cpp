#include "client/Outcome.h"

namespace talvarine::client {

const char* StatusWord(ScanStatus) { return ""; }
std::optional<ScanStatus> StatusFromWord(std::string_view) { return std::nullopt; }
std::string ExplainServerError(std::string_view error) { return std::string(error); }
std::string ExitCodeText(uint32_t) { return {}; }
const char* ExceptionName(uint32_t) { return nullptr; }

} // namespace talvarine::client
