#pragma once

// What scan-plugins prints at the end: the counts per outcome and a table of
// every plug-in that did not end ok, as text for people or as JSON.

#include "client/Catalogue.h"

#include <string>
#include <vector>

namespace scan_plugins {

struct SummaryFacts
{
    std::string catalogueFile; // UTF-8
    bool catalogueWritten = false;
    bool cancelled = false;
    double seconds = 0;
    std::vector<std::string> warnings;
    talvarine::client::ScanChanges changes;
    size_t kept = 0; // entries of other paths, kept as they were
};

// "VST2", "VST3", "CLAP": as people write them.
std::string SpokenFormat(talvarine::client::PluginFormat format);

// The entry's name as a person reads it in one line: "path", "path>0000002E",
// or a VST3 class or CLAP plug-in "path [id] (name)".
std::string EntryName(const talvarine::client::CatalogueEntry& entry);

std::string SummaryText(const talvarine::client::Catalogue& catalogue, const SummaryFacts& facts);
std::string SummaryJson(const talvarine::client::Catalogue& catalogue, const SummaryFacts& facts);

// 0: every plug-in ok or skipped and no warning; 1: any failed, crashed,
// ended or timed out, or a warning (a plug-in may have been missed).
int ExitCodeFor(const talvarine::client::Catalogue& catalogue, const std::vector<std::string>& warnings);

} // namespace scan_plugins
