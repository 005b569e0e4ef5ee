#pragma once

// One line of a scan server's answer stream, split into its level and text.

#include <optional>
#include <string>
#include <string_view>

namespace talvarine::client {

enum class LineLevel { Ready, Info, Warn, Error, Record, Unknown };

struct ServerLine
{
    LineLevel level = LineLevel::Unknown;
    std::string text; // without the level word, its colon and the line feed; the whole line when Unknown
};

// "ready:" -> Ready; "info:x" -> Info "x"; "warn:", "error:", ">:" likewise;
// anything else (a plug-in text that carried a line feed, say) -> Unknown.
ServerLine ParseServerLine(std::string_view lineWithoutNewline);

// The platform ("x64" or "x86") that a server names in its banner line
// "info:Talvarine Plugin Scan Server (x64)"; nothing for any other line.
std::optional<std::string> ReadBanner(std::string_view lineWithoutNewline);

} // namespace talvarine::client
