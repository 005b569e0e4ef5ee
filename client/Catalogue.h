#pragma once

// The catalogue of a scan: one entry per library and per sub-plug-in (VST2),
// one per module and per class or plug-in in it (VST3, CLAP), and its JSON
// form {"version": 2, "plugins": [...]}.

#include "client/ModuleRecord.h"
#include "client/Outcome.h"
#include "client/PluginFormat.h"
#include "client/ScanRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvarine::client {

// The format this program writes, and the newest it reads. Version 1 (VST2
// only, without `format`) is read too, and written back as this one.
constexpr int kCatalogueVersion = 2;

struct FileFacts
{
    uint64_t size = 0;
    std::string modified; // ISO 8601 UTC "2026-12-12T14:05:09Z"; empty when unknown
    uint32_t peTimestamp = 0;
};

struct CrashInfo
{
    std::string dump;   // the dump file's path
    std::string code;   // "0xC0000005"
    std::string what;   // "access violation"
    std::string module; // "Foo.dll"
    std::string offset; // "0x1A2B"
    std::string thread; // "main" or "plug-in thread 1234"
    std::string caller = {}; // "Foo.dll+0x1A2B": who called the system module that faulted; empty when none
};

struct AttemptInfo
{
    ScanStatus status = ScanStatus::Failed;
    std::string reason;
    std::optional<CrashInfo> crash;
    double seconds = 0;
    std::vector<std::string> log;
};

struct CatalogueEntry
{
    std::string path;                    // the Windows path given to the server (without ">id")
    PluginFormat format = PluginFormat::Vst2;
    std::optional<uint32_t> subPluginId; // VST2 sub-plug-ins only
    // VST3 and CLAP: a class's or plug-in's entry (after its module's), with
    // its id (VST3: 32 hexadecimal digits; CLAP: the descriptor's id).
    std::optional<std::string> pluginId;
    std::string platform;                // "x64" / "x86" from the PE header; empty when not an image
    FileFacts file;
    ScanStatus status = ScanStatus::Skipped;
    std::string reason; // empty when ok
    std::optional<ScanRecord> record;   // VST2
    std::optional<ModuleRecord> module; // a VST3 or CLAP module's own entry: its facts, without its classes
    std::optional<ModuleClass> plugin;  // a VST3 class's or CLAP plug-in's entry
    std::optional<CrashInfo> crash;
    int attempts = 0;                        // times sent to a server (0 for skipped)
    std::optional<AttemptInfo> firstAttempt; // when retried: what the first attempt gave
    double seconds = 0;
    std::vector<std::string> log;   // the lines as received, of the final attempt
    std::vector<std::string> notes; // what the host did meanwhile: "closed dialog 'Register Foo'"
    // The user's "never load this one again": the scan skips it, "blocked by the user".
    bool blocked = false;
    // The host's own data for this entry, any JSON value as its text (empty:
    // none): carried over every rescan, never interpreted.
    std::string host;
};

struct Catalogue
{
    std::vector<CatalogueEntry> plugins;
    int version = kCatalogueVersion; // the format version of the file it was read from
};

// The entries of this scan's catalogue against the last one's.
struct ScanChanges
{
    size_t added = 0;     // no entry before
    size_t updated = 0;   // scanned again: the file changed (or scanned afresh when asked to)
    size_t unchanged = 0; // taken from the catalogue without a server, or kept: of another folder, or waiting
                          // for its scan (an interrupted scan, a server that did not start)
    size_t removed = 0;   // entries of files (or sub-plug-ins) that are gone
};

// The largest catalogue file read; the writer refuses to write a larger one,
// so that what it writes can always be read back.
constexpr uint64_t kMaxCatalogueBytes = 512ull * 1024 * 1024;

// A log as an entry keeps it: its first kLogHeadLines lines and last
// kLogTailLines, with one line between that says how many were left out, and
// each line cut to kMaxLogLineBytes (at a character's start, "..." added).
// About 8 KiB at most, so that 10,000 entries stay far below the read limit
// (a typical log is a dozen short lines).
constexpr size_t kLogHeadLines = 24;
constexpr size_t kLogTailLines = 12;
constexpr size_t kMaxLogLineBytes = 200;
std::vector<std::string> BoundedLog(std::vector<std::string> log);

// Pretty, keys in a fixed order, valid UTF-8 (ill-formed bytes become U+FFFD).
std::string WriteCatalogueJson(const Catalogue& catalogue);

// Strict: the text must be JSON with exactly the keys and types the writer
// writes (a person may have edited it), or those of version 1. On failure `out` is left alone and
// `failure` says where and what ("plugins[3].status: ..."). Never throws.
// `newerVersion`, when given, is set to the file's version when the file is
// refused because a newer format wrote it (0 otherwise).
bool ReadCatalogueJson(std::string_view text, Catalogue& out, std::string& failure, int64_t* newerVersion = nullptr);

// "2026-12-12T14:05:09Z" from a FILETIME's 100 ns ticks since 1601; empty past the year 9999.
std::string IsoUtcFromFileTime(uint64_t fileTime100nsSince1601);

} // namespace talvarine::client
