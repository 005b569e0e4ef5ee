/*
 * Builds the end-of-scan report from a Catalogue and the SummaryFacts the caller gathered:
 * SummaryText for people, SummaryJson for programs, and ExitCodeFor for the process result. Both
 * reports recount the catalogue's entries through the Count helpers, walking statuses in kStatuses
 * order and formats in kAllFormats order, so their sections come out in the same order. EntryName
 * and SpokenFormat also serve the progress line, so plug-ins and formats are named the same way in
 * both. Nothing is cached, and every call reads the catalogue afresh.
 */
#include "scan-plugins/Summary.h"
#include "TalvarineVersion.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

namespace scan_plugins {

using talvarine::client::Catalogue;
using talvarine::client::CatalogueEntry;
using talvarine::client::FormatName;
using talvarine::client::kAllFormats;
using talvarine::client::PluginFormat;
using talvarine::client::ScanStatus;
using talvarine::client::StatusWord;

namespace {

// Fixes the order of statuses in the text and in the JSON counts; a status left out here gets no
// count in either report.
const ScanStatus kStatuses[] = {ScanStatus::Ok,    ScanStatus::Failed,   ScanStatus::Crashed,
                                ScanStatus::Ended, ScanStatus::TimedOut, ScanStatus::Skipped};

// The count as people say it: "timed out" rather than the catalogue's "timedOut".
const char* SpokenStatus(ScanStatus status)
{
    return status == ScanStatus::TimedOut ? "timed out" : StatusWord(status);
}

// Each call walks every entry; the comparison adds as 0 or 1.
size_t Count(const Catalogue& catalogue, ScanStatus status)
{
    size_t count = 0;
    for (const CatalogueEntry& entry : catalogue.plugins)
        count += entry.status == status;
    return count;
}

// With no status given, counts all entries of the format; with one, only the entries that also
// have that status.
size_t Count(const Catalogue& catalogue, PluginFormat format, std::optional<ScanStatus> status = std::nullopt)
{
    size_t count = 0;
    for (const CatalogueEntry& entry : catalogue.plugins)
        count += entry.format == format && (!status || entry.status == *status);
    return count;
}


// Rounds to whole seconds: 42.4 gives "42 s", 59.6 rounds to 60 and gives "1 min 00 s", and 125
// gives "2 min 05 s".
std::string Duration(double seconds)
{
    const long long whole = std::llround(seconds);
    char text[32];
    if (whole < 60)
        snprintf(text, sizeof(text), "%lld s", whole);
    else
        snprintf(text, sizeof(text), "%lld min %02lld s", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string SpokenFormat(PluginFormat format)
{
    // Upper-cases the format name byte by byte; the cast to unsigned char keeps toupper defined
    // for bytes above 127.
    std::string name = FormatName(format);
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string EntryName(const CatalogueEntry& entry)
{
    // An entry with a plugin id is named by that id, even when it also has a sub-plug-in id.
    if (entry.pluginId) {
        std::string name = entry.path + " [" + *entry.pluginId + "]";
        if (entry.plugin && !entry.plugin->name.empty())
            name += " (" + entry.plugin->name + ")";
        return name;
    }
    // With neither id, the name is the bare path.
    if (!entry.subPluginId)
        return entry.path;
    char id[16];
    // The sub-plug-in id becomes eight upper-case hex digits after '>': 46 gives ">0000002E".
    snprintf(id, sizeof(id), ">%08X", static_cast<unsigned>(*entry.subPluginId));
    std::string name = entry.path + id;
    if (entry.record && !entry.record->name.empty())
        name += " (" + entry.record->name + ")";
    return name;
}

std::string SummaryText(const Catalogue& catalogue, const SummaryFacts& facts)
{
    std::string text;
    const size_t total = catalogue.plugins.size();
    // For example "Scanned 3 plug-ins in 12 s: 2 ok, 1 skipped."; a cancelled scan begins with
    // "Interrupted after" instead.
    text += (facts.cancelled ? "Interrupted after " : "Scanned ") + std::to_string(total) + " plug-in" +
            (total == 1 ? "" : "s") + " in " + Duration(facts.seconds) + ":";
    bool first = true;
    for (ScanStatus status : kStatuses) {
        const size_t count = Count(catalogue, status);
        // Ok is always listed, even as 0, so the sentence never ends in a bare colon; the other
        // statuses appear only when they occur.
        if (!count && status != ScanStatus::Ok)
            continue;
        text += (first ? " " : ", ") + std::to_string(count) + " " + SpokenStatus(status);
        first = false;
    }
    text += ".\n";
    // Each format's entries: a VST3 or CLAP module has one, and one per class or plug-in in it.
    std::string formats;
    for (PluginFormat format : kAllFormats) {
        // Formats with no entries are left out of the text, unlike the JSON.
        const size_t count = Count(catalogue, format);
        if (!count)
            continue;
        const size_t ok = Count(catalogue, format, ScanStatus::Ok);
        formats += (formats.empty() ? "By format: " : "; ") + SpokenFormat(format) + " " + std::to_string(count) +
                   " (" + std::to_string(ok) + " ok)";
    }
    if (!formats.empty())
        text += formats + ".\n";
    const talvarine::client::ScanChanges& changes = facts.changes;
    size_t failed = 0;
    // This "not ok" count leaves out skipped entries, by the same rule ExitCodeFor uses.
    for (const CatalogueEntry& entry : catalogue.plugins)
        failed += entry.status != ScanStatus::Ok && entry.status != ScanStatus::Skipped;
    text += "Since the last scan: " + std::to_string(changes.added) + " new, " + std::to_string(changes.updated) +
            " updated, " + std::to_string(changes.unchanged) + " unchanged, " + std::to_string(changes.removed) +
            " removed; " + std::to_string(failed) + " not ok.\n";
    // Written only when some entries were kept; a count of 1 gives "entry", any other count gives
    // "entries".
    if (facts.kept)
        text += "Kept as they were: " + std::to_string(facts.kept) + " entr" + (facts.kept == 1 ? "y" : "ies") +
                " of other paths (counted unchanged).\n";

    bool header = false;
    for (const CatalogueEntry& entry : catalogue.plugins) {
        // The table lists every entry that is not Ok, skipped ones included, under one header
        // written before the first such entry.
        if (entry.status == ScanStatus::Ok)
            continue;
        if (!header) {
            text += "\nNot ok:\n";
            header = true;
        }
        char status[16];
        // Two spaces, a 10-column status and a space make 13 columns, which the 13-space indent of
        // the reason line matches, so each reason starts under its name.
        snprintf(status, sizeof(status), "  %-10s ", SpokenStatus(entry.status));
        text += status + EntryName(entry) + "\n";
        text += "             " + entry.reason;
        // The first attempt's status is added only for retried entries that still carry it.
        if (entry.attempts > 1 && entry.firstAttempt)
            text += std::string(" (also on the first attempt: ") + SpokenStatus(entry.firstAttempt->status) + ")";
        text += "\n";
    }
    for (const std::string& warning : facts.warnings)
        text += "\nwarning: " + warning + "\n";
    text += "\n";
    if (facts.catalogueWritten)
        text += "Catalogue: " + facts.catalogueFile + "\n";
    else
        text += "The catalogue " + facts.catalogueFile + " was NOT written.\n";
    return text;
}

std::string SummaryJson(const Catalogue& catalogue, const SummaryFacts& facts)
{
    // ordered_json keeps keys in insertion order, so the output reads in the order they are set
    // here.
    nlohmann::ordered_json summary;
    summary["scanner"] = TALVARINE_VERSION;
    summary["catalog"] = facts.catalogueFile;
    summary["catalogWritten"] = facts.catalogueWritten;
    summary["interrupted"] = facts.cancelled;
    // Rounded to milliseconds: 12.34567 becomes 12.346.
    summary["seconds"] = std::round(facts.seconds * 1000) / 1000;
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    // Each of the six statuses gets a key, zero counts included, so a reader can rely on all of
    // them being present.
    for (ScanStatus status : kStatuses)
        counts[StatusWord(status)] = Count(catalogue, status);
    summary["counts"] = counts;
    nlohmann::ordered_json formats = nlohmann::ordered_json::object();
    // Every format appears, even one with no entries, with its entry count and one count per
    // status.
    for (PluginFormat format : kAllFormats) {
        nlohmann::ordered_json byStatus = nlohmann::ordered_json::object();
        byStatus["entries"] = Count(catalogue, format);
        for (ScanStatus status : kStatuses)
            byStatus[StatusWord(status)] = Count(catalogue, format, status);
        formats[FormatName(format)] = byStatus;
    }
    summary["formats"] = formats;
    summary["changes"] = {{"new", facts.changes.added},
                          {"updated", facts.changes.updated},
                          {"unchanged", facts.changes.unchanged},
                          {"removed", facts.changes.removed}};
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const CatalogueEntry& entry : catalogue.plugins) {
        // Skipped entries are listed as problems here too; only Ok ones are left out.
        if (entry.status == ScanStatus::Ok)
            continue;
        nlohmann::ordered_json problem;
        problem["path"] = entry.path;
        problem["format"] = FormatName(entry.format);
        if (entry.pluginId)
            problem["pluginId"] = *entry.pluginId;
        if (entry.subPluginId) {
            char id[16];
            // The same eight hex digits as EntryName, without the '>'.
            snprintf(id, sizeof(id), "%08X", static_cast<unsigned>(*entry.subPluginId));
            problem["subPluginId"] = id;
        }
        problem["status"] = StatusWord(entry.status);
        problem["reason"] = entry.reason;
        problem["attempts"] = entry.attempts;
        problems.push_back(problem);
    }
    summary["problems"] = problems;
    summary["kept"] = facts.kept;
    summary["warnings"] = facts.warnings;
    // Paths and reasons hold whatever bytes the file system and plug-ins gave.
    return summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int ExitCodeFor(const Catalogue& catalogue, const std::vector<std::string>& warnings)
{
    // A warning gives 1 even when every entry is ok; otherwise the first entry that is neither Ok
    // nor Skipped decides, and an empty catalogue gives 0.
    if (!warnings.empty())
        return 1;
    for (const CatalogueEntry& entry : catalogue.plugins) {
        if (entry.status != ScanStatus::Ok && entry.status != ScanStatus::Skipped)
            return 1;
    }
    return 0;
}

} // namespace scan_plugins
