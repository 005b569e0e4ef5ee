#pragma once

// Plug-in texts come back from the server widened byte by byte (byte b became
// U+00bb). This turns them back into the plug-in's bytes and decodes those as a
// musician would read them.

#include <string>
#include <string_view>

namespace talvarine::client {

// Valid UTF-8 bytes are read as UTF-8, anything else as Windows-1252 (the code
// page of nearly every plug-in that is not UTF-8). Units above 0xFF cannot come
// from widening and are kept as they are. The result is always valid UTF-8.
std::string RepairPluginText(std::u16string_view widened);

} // namespace talvarine::client
