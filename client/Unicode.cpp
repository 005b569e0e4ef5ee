#include "client/Unicode.h"

namespace talvarine::client {

std::string Utf8FromUtf16(std::u16string_view) { return {}; }
std::u16string Utf16FromUtf8(std::string_view) { return {}; }
bool IsValidUtf8(std::string_view) { return false; }
void AppendUtf8(std::string&, uint32_t) {}

} // namespace talvarine::client
