/*
 * Converts plug-in formats to and from their lower-case names, and builds format sets either from
 * every format in kAllFormats or from a comma-separated list. FormatFromName works by comparing
 * against FormatName, so the two can never disagree.
 */
#include "client/PluginFormat.h"

#include <cctype>

namespace talvarine::client {

const char* FormatName(PluginFormat format)
{
    switch (format) {
    case PluginFormat::Vst2:
        return "vst2";
    case PluginFormat::Vst3:
        return "vst3";
    case PluginFormat::Clap:
        return "clap";
    }
    // Reached only for a value outside the three enumerators; such a value reads as "vst2".
    return "vst2";
}

std::optional<PluginFormat> FormatFromName(std::string_view name)
{
    for (PluginFormat format : kAllFormats) {
        // Exact and case-sensitive: "VST3" finds nothing here, which is why Parse lowers the case
        // first.
        if (name == FormatName(format))
            return format;
    }
    return std::nullopt;
}

CFormatSet CFormatSet::All()
{
    CFormatSet all;
    for (PluginFormat format : kAllFormats)
        all.Add(format);
    return all;
}

bool CFormatSet::Parse(std::string_view list, CFormatSet& out, std::string& failure)
{
    CFormatSet formats;
    size_t begin = 0;
    for (;;) {
        // Each comma ends a word, so "vst2,,clap", an empty list or a trailing comma gives an
        // empty word, which fails as a missing name.
        const size_t comma = list.find(',', begin);
        std::string_view word = list.substr(begin, comma == std::string_view::npos ? std::string_view::npos
                                                                                    : comma - begin);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
            word.remove_suffix(1);
        std::string lower(word);
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::optional<PluginFormat> format = FormatFromName(lower);
        if (!format) {
            // Quotes the trimmed word in its own case, e.g. "unknown format 'Vst4'".
            failure = lower.empty() ? std::string("a format name is missing")
                                    : "unknown format '" + std::string(word) + "'";
            failure += " (the formats are vst2, vst3 and clap)";
            return false;
        }
        // Adding a format twice sets the same bit, so "vst3,vst3" is accepted.
        formats.Add(*format);
        if (comma == std::string_view::npos)
            break;
        begin = comma + 1;
    }
    // `out` changes only on success; a failed parse leaves it as it was.
    out = formats;
    return true;
}

} // namespace talvarine::client
