/*
 * Splits one scan-server answer line into its level and text by matching a fixed prefix, and
 * recognises the banner line that names a server's platform.
 */
#include "client/ServerLine.h"

namespace talvarine::client {

namespace {

bool TakePrefix(std::string_view& line, std::string_view prefix)
{
    // substr clamps to the line's length, so a line shorter than the prefix simply compares
    // unequal.
    if (line.substr(0, prefix.size()) != prefix)
        return false;
    line.remove_prefix(prefix.size());
    return true;
}

} // namespace

ServerLine ParseServerLine(std::string_view line)
{
    struct SLevel
    {
        std::string_view prefix;
        LineLevel level;
    };
    static const SLevel kLevels[] = {
        {"info:", LineLevel::Info},
        {"warn:", LineLevel::Warn},
        {"error:", LineLevel::Error},
        {">:", LineLevel::Record},
    };
    // Only the exact line counts: "ready:x" matches no level prefix and comes back Unknown.
    if (line == "ready:")
        return {LineLevel::Ready, {}};
    for (const SLevel& level : kLevels) {
        // A copy, so a failed match leaves `line` whole for the next prefix and for the Unknown
        // text.
        std::string_view text = line;
        if (TakePrefix(text, level.prefix))
            return {level.level, std::string(text)};
    }
    return {LineLevel::Unknown, std::string(line)};
}

std::optional<std::string> ReadBanner(std::string_view line)
{
    for (const char* platform : {"x64", "x86"}) {
        // The whole line must match, so a banner with trailing text yields nothing.
        if (line == std::string("info:Talvarine Plugin Scan Server (") + platform + ")")
            return std::string(platform);
    }
    return std::nullopt;
}

} // namespace talvarine::client
