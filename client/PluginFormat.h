#pragma once

// The plug-in formats the scanner knows, and their names in catalogues,
// command lines and JSON options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvarine::client {

enum class PluginFormat
{
    Vst2,
    Vst3,
    Clap,
};

constexpr PluginFormat kAllFormats[] = {PluginFormat::Vst2, PluginFormat::Vst3, PluginFormat::Clap};

// "vst2", "vst3", "clap".
const char* FormatName(PluginFormat format);
std::optional<PluginFormat> FormatFromName(std::string_view name);

// A set of formats, as `--formats vst3,clap` names it.
class CFormatSet
{
public:
    static CFormatSet All();
    static CFormatSet None() { return CFormatSet(); }

    bool Has(PluginFormat format) const { return (m_bits >> unsigned(format)) & 1u; }
    void Add(PluginFormat format) { m_bits |= 1u << unsigned(format); }
    bool Empty() const { return m_bits == 0; }
    bool operator==(const CFormatSet& other) const { return m_bits == other.m_bits; }

    // Names separated by commas, blanks around them allowed, any case:
    // "vst2, CLAP". False with `failure` for an unknown or missing name.
    static bool Parse(std::string_view list, CFormatSet& out, std::string& failure);

private:
    unsigned m_bits = 0;
};

} // namespace talvarine::client
