#pragma once

// A scan against the last catalogue: which found files are taken from it
// without a server, which of its entries this scan answers for, and the
// catalogue to save at any moment of the scan. Nothing is lost on the way:
// an entry of a folder this scan did not name is kept as it is, an entry whose
// file is rescanned stands until its new result is in (an interrupted scan, a
// server that did not start), and only an entry whose file lies under a path
// of this scan and is gone is removed.
//
// Pure: the Win32 side folds paths as the file system compares them and says
// whether a file is gone.

#include "client/Catalogue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvarine::client {

// A path as Windows compares it (the Win32 side upper-cases it).
using PathFold = std::function<std::string(const std::string& path)>;

struct RescanSettings
{
    bool full = false;        // scan everything again
    bool retryFailed = false; // scan again the unchanged files that did not end ok
};

// One library this scan found, in the order of discovery, and what its scans gave.
struct RescanFile
{
    std::string path;     // the full long path (UTF-8): the catalogue's `path`
    PluginFormat format = PluginFormat::Vst2;
    std::string platform; // "x64"/"x86"; empty when not routed
    FileFacts facts;
    bool skipped = false; // never sent (the reason is its entry's)

    // From the last catalogue, when the file was in it.
    const CatalogueEntry* last = nullptr;
    std::vector<const CatalogueEntry*> lastSubs; // a shell's sub-plug-ins or a module's classes, in the last
                                                 // catalogue's order

    // This scan's results.
    std::optional<CatalogueEntry> entry;                   // the library's own outcome
    bool reused = false;                                   // `entry` taken from the last scan
    std::vector<ShellEntry> shells;                        // a shell's sub-plug-ins, in its order
    std::vector<std::optional<CatalogueEntry>> subEntries; // one slot per shell entry
    std::vector<bool> subsReused;
    std::vector<CatalogueEntry> classes; // a VST3 or CLAP module's, in its order; they come with `entry`
    bool classesReused = false;

    // The shell's list, each sub-plug-in without an outcome yet.
    void ListShells(std::vector<ShellEntry> listed);
    const CatalogueEntry* LastSub(uint32_t id) const;
};

// What a scan does with a routed file: the library itself (a module with all
// its classes), or some of an unchanged shell's sub-plug-ins (those an interrupted scan left out, or
// failed ones under `retryFailed`); nothing when all is taken from the last scan.
struct RescanWork
{
    bool library = false;
    std::vector<size_t> subs;
};

// What becomes of each entry of the last catalogue.
enum class LastFate
{
    Kept,     // outside this scan's paths, or under them and still there but not found: as it is
    Answered, // its file was found: this scan's result replaces it (it stands in until then)
    Gone,     // under this scan's paths and its file is gone: removed
};

// A network drive: its letter ("X:") and the share it is ("\\\\server\\share").
struct MappedDrive
{
    std::string drive;
    std::string share;
};

// The path on a mapped drive's letter when it lies in that drive's share (a
// UNC path the user could also reach as X:), else the path as it is: one name
// for one file, whichever form reached it.
std::string OnMappedDrive(const std::string& path, const std::vector<MappedDrive>& drives, const PathFold& fold);

// The reason of a plug-in the user blocked.
extern const char* const kBlockedReason;
// The reason an unblocked entry holds until the next scan gives it a new one.
extern const char* const kUnblockedReason;

// Marks (`blocked`) or lifts the block of every entry at or under one of
// `paths` (a library file names the library and its sub-plug-ins; a folder,
// every entry in it), each path given in every form known (long and 8.3),
// compared folded. A marked entry reads at once as skipped "blocked by the
// user", its last record, crash, attempts and log kept, so that a host still
// shows its name; a lifted one as skipped kUnblockedReason, so that the next
// scan loads it again even when its file is unchanged. Returns, per path,
// whether it named an entry.
std::vector<bool> SetBlocked(Catalogue& catalogue, const std::vector<std::vector<std::string>>& paths, bool blocked,
                             const PathFold& fold);

class CRescan
{
public:
    CRescan(const Catalogue& last, PathFold fold);

    // Finds the file's entries in the last catalogue, by its path or else by
    // `otherForm` (its 8.3 form, which an older catalogue may hold).
    void Match(RescanFile& file, const std::string& otherForm = std::string()) const;

    // The same size, modification time, PE timestamp and processor as the
    // last scan saw, and that scan routed it: no server need look at it again.
    bool Unchanged(const RescanFile& file, const RescanSettings& settings) const;

    // Decides a routed file's work; what is taken from the last scan is put
    // in `file` and counts as unchanged.
    RescanWork Plan(RescanFile& file, const RescanSettings& settings) const;

    // A skipped file keeps its last entry (counted unchanged) when that was
    // skipped for the same reason with the same facts.
    bool SameSkip(const RescanFile& file, const std::string& reason, const RescanSettings& settings) const;

    // A file the user blocked (its library's entry or any of its sub-plug-ins')
    // is never sent to a server, whatever the settings and whatever its file
    // became: its entries stand as blocked ones (see SetBlocked) with the
    // file's new facts, and count as unchanged while nothing about them
    // changes. True when so.
    static bool KeepBlocked(RescanFile& file);

    // The host's own data of the entry this scan's `entry` replaces, carried over.
    static void CarryHostData(const RescanFile& file, CatalogueEntry& entry);

    // The fate of each entry of the last catalogue, in its order. `roots`: the
    // paths this scan named, in every form known (long and 8.3); `gone`: asked
    // only of entries under a root that no found file answers for.
    std::vector<LastFate> Fates(const std::vector<RescanFile>& files, const std::vector<std::string>& roots,
                                const std::function<bool(const std::string& path)>& gone) const;

    // The catalogue as it stands: kept entries where they were, this scan's
    // block (each found file's new entries, else its last ones) at the place of
    // the first entry it answers for (at the end when none).
    // `changes`: each entry against the last catalogue (kept ones count as
    // unchanged); `kept`: how many entries are kept of paths this scan did
    // not find.
    Catalogue Compose(const std::vector<RescanFile>& files, const std::vector<LastFate>& fates,
                      ScanChanges* changes = nullptr, size_t* kept = nullptr) const;

    // This scan's block alone: the found files' entries, new or standing in.
    static Catalogue Found(const std::vector<RescanFile>& files);

    // Whether `path` is `root` or lies in the folder `root` (both folded).
    static bool IsUnder(const std::string& foldedPath, const std::string& foldedRoot);

private:
    const Catalogue& m_last;
    PathFold m_fold;
    std::map<std::string, size_t> m_libraries;           // folded path: the first library entry
    std::map<std::string, std::vector<size_t>> m_subs;    // folded path: sub-plug-in or class entries, in order
};

} // namespace talvarine::client
