/*
 * Compares the files a scan finds with the last saved catalogue and builds the catalogue to save.
 * The constructor indexes the last catalogue by folded path, with libraries in m_libraries and
 * their parts in m_subs. Match links each RescanFile to its last entries, then KeepBlocked,
 * SameSkip or Plan decide what is taken over and write the results into the file's slots. Fates
 * marks each last entry, and Compose or Found assemble the result through Block. The file slots
 * point into the last catalogue, which CRescan holds by reference, so it must outlive both.
 */
#include "client/Rescan.h"

#include <set>
#include <tuple>
#include <utility>

namespace talvarine::client {

namespace {

bool SameFacts(const FileFacts& a, const FileFacts& b)
{
    return a.size == b.size && a.modified == b.modified && a.peTimestamp == b.peTimestamp;
}

// An entry's identity: its folded path and, for a sub-plug-in, a class or a
// plug-in of a module, its id.
using SKey = std::tuple<std::string, std::optional<uint32_t>, std::optional<std::string>>;

// A library entry has both ids empty, so two entries compare equal only with the same folded path
// and the same ids.
SKey KeyOf(std::string folded, const CatalogueEntry& entry)
{
    return SKey(std::move(folded), entry.subPluginId, entry.pluginId);
}

bool IsPart(const CatalogueEntry& entry)
{
    return entry.subPluginId || entry.pluginId;
}

// The entry a blocked plug-in stands as: what the last scan knew of it, skipped.
CatalogueEntry BlockedEntry(const CatalogueEntry& last)
{
    CatalogueEntry entry = last;
    entry.status = ScanStatus::Skipped;
    entry.reason = kBlockedReason;
    entry.blocked = true;
    return entry;
}

} // namespace

const char* const kBlockedReason = "blocked by the user";
const char* const kUnblockedReason = "unblocked by the user: scanned again at the next scan";

std::vector<bool> SetBlocked(Catalogue& catalogue, const std::vector<std::vector<std::string>>& paths, bool blocked,
                             const PathFold& fold)
{
    std::vector<std::vector<std::string>> folded(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        for (const std::string& form : paths[i]) {
            if (!form.empty())
                folded[i].push_back(fold(form));
        }
    }
    std::vector<bool> named(paths.size(), false);
    // Every entry is tested against every form of every path, so one entry can mark several paths
    // as named. Blocking again re-applies BlockedEntry; lifting touches only entries still blocked
    // and leaves the others' status as it was.
    for (CatalogueEntry& entry : catalogue.plugins) {
        const std::string key = fold(entry.path);
        bool hit = false;
        for (size_t i = 0; i < folded.size(); ++i) {
            for (const std::string& form : folded[i]) {
                if (CRescan::IsUnder(key, form)) {
                    named[i] = true;
                    hit = true;
                }
            }
        }
        if (!hit)
            continue;
        if (blocked) {
            entry = BlockedEntry(entry);
        } else if (entry.blocked) {
            entry.blocked = false;
            entry.status = ScanStatus::Skipped;
            entry.reason = kUnblockedReason;
        }
    }
    return named;
}

void RescanFile::ListShells(std::vector<ShellEntry> listed)
{
    shells = std::move(listed);
    // All slots are cleared, which keeps subEntries and subsReused as long as shells.
    subEntries.assign(shells.size(), std::nullopt);
    subsReused.assign(shells.size(), false);
}

const CatalogueEntry* RescanFile::LastSub(uint32_t id) const
{
    for (const CatalogueEntry* sub : lastSubs) {
        if (sub->subPluginId == id)
            return sub;
    }
    return nullptr;
}

CRescan::CRescan(const Catalogue& last, PathFold fold) : m_last(last), m_fold(std::move(fold))
{
    // The first of each where a person left two.
    for (size_t i = 0; i < m_last.plugins.size(); ++i) {
        const CatalogueEntry& entry = m_last.plugins[i];
        if (IsPart(entry))
            m_subs[m_fold(entry.path)].push_back(i);
        else
            m_libraries.emplace(m_fold(entry.path), i);
    }
}

// The long path is tried before otherForm, and the first form with a library entry wins; when
// neither has one the file is left as it was.
void CRescan::Match(RescanFile& file, const std::string& otherForm) const
{
    const std::string* forms[] = {&file.path, &otherForm};
    for (const std::string* form : forms) {
        if (form->empty())
            continue;
        const std::string key = m_fold(*form);
        const auto library = m_libraries.find(key);
        if (library == m_libraries.end())
            continue;
        file.last = &m_last.plugins[library->second];
        file.lastSubs.clear();
        std::set<SKey> seen;
        const auto subs = m_subs.find(key);
        if (subs != m_subs.end()) {
            for (size_t index : subs->second) {
                const CatalogueEntry& sub = m_last.plugins[index];
                // All these entries share the folded path, so an empty path dedups on ids alone:
                // of two with the same id, the first in catalogue order is linked.
                if (seen.insert(KeyOf(std::string(), sub)).second)
                    file.lastSubs.push_back(&sub);
            }
        }
        return;
    }
}

bool CRescan::Unchanged(const RescanFile& file, const RescanSettings& settings) const
{
    // Any of these counts the file as changed: a full scan, no last entry, a skipped last entry,
    // this file skipped, or a changed format, platform or facts.
    return !settings.full && file.last && file.last->status != ScanStatus::Skipped && !file.skipped &&
           file.last->format == file.format && file.last->platform == file.platform &&
           SameFacts(file.last->file, file.facts);
}

RescanWork CRescan::Plan(RescanFile& file, const RescanSettings& settings) const
{
    RescanWork work;
    // What the last scan found for an unchanged file stands; a plug-in that
    // did not end ok is tried again only when asked to.
    const auto keeps = [&](const CatalogueEntry* entry) {
        return entry && (entry->status == ScanStatus::Ok || !settings.retryFailed);
    };
    // An unchanged library whose last status was not Ok is rescanned only under retryFailed.
    if (!Unchanged(file, settings) || !keeps(file.last)) {
        work.library = true;
        return work;
    }
    // One class not kept sends the whole module back; lastSubs entries without a pluginId are
    // passed over here.
    if (file.format != PluginFormat::Vst2) {
        // A module is scanned whole: a class that failed is tried again with it.
        std::vector<CatalogueEntry> classes;
        for (const CatalogueEntry* last : file.lastSubs) {
            if (!last->pluginId)
                continue;
            if (!keeps(last)) {
                work.library = true;
                return work;
            }
            classes.push_back(*last);
        }
        file.entry = *file.last;
        file.reused = true;
        file.classes = std::move(classes);
        file.classesReused = true;
        return work;
    }
    file.entry = *file.last;
    file.reused = true;
    // A shell's sub-plug-ins follow their shell: those missing (an interrupted
    // scan) are scanned, the others kept.
    if (file.last->status == ScanStatus::Ok && file.last->record) {
        file.ListShells(file.last->record->shells);
        for (size_t sub = 0; sub < file.shells.size(); ++sub) {
            const CatalogueEntry* kept = file.LastSub(file.shells[sub].id);
            if (keeps(kept)) {
                file.subEntries[sub] = *kept;
                file.subsReused[sub] = true;
            } else {
                work.subs.push_back(sub);
            }
        }
    }
    return work;
}

bool CRescan::SameSkip(const RescanFile& file, const std::string& reason, const RescanSettings& settings) const
{
    // Unlike Unchanged, this checks neither format nor platform, and the reason must match
    // exactly.
    return !settings.full && file.last && file.last->status == ScanStatus::Skipped && file.last->reason == reason &&
           SameFacts(file.last->file, file.facts);
}

bool CRescan::KeepBlocked(RescanFile& file)
{
    bool blocked = file.last && file.last->blocked;
    for (const CatalogueEntry* sub : file.lastSubs)
        blocked = blocked || sub->blocked;
    if (!blocked)
        return false;
    // Unchanged: the same blocked entry the last scan wrote.
    const auto same = [&](const CatalogueEntry& last) {
        return last.blocked && last.status == ScanStatus::Skipped && last.reason == kBlockedReason &&
               last.platform == file.platform && SameFacts(last.file, file.facts);
    };
    const auto stand = [&](const CatalogueEntry& last) {
        CatalogueEntry entry = BlockedEntry(last);
        entry.path = file.path;
        entry.platform = file.platform;
        entry.file = file.facts;
        return entry;
    };
    if (file.last) {
        file.entry = stand(*file.last);
        // The entry always takes the new facts and platform but counts as reused only when the
        // last one already had them, so a blocked file whose size changed is written again.
        file.reused = same(*file.last);
    } else {
        // Only its sub-plug-ins were in the last catalogue (a person removed the library's entry).
        file.entry = CatalogueEntry();
        file.entry->path = file.path;
        file.entry->platform = file.platform;
        file.entry->file = file.facts;
        file.entry->status = ScanStatus::Skipped;
        file.entry->reason = kBlockedReason;
        file.entry->blocked = true;
    }
    // The shell list is rebuilt from the last sub entries in their order, one slot each; a sub
    // entry without a record gets an empty name.
    std::vector<ShellEntry> shells;
    for (const CatalogueEntry* sub : file.lastSubs)
        shells.push_back({*sub->subPluginId, sub->record ? sub->record->name : std::string()});
    file.ListShells(std::move(shells));
    for (size_t i = 0; i < file.lastSubs.size(); ++i) {
        file.subEntries[i] = stand(*file.lastSubs[i]);
        file.subsReused[i] = same(*file.lastSubs[i]);
    }
    return true;
}

void CRescan::CarryHostData(const RescanFile& file, CatalogueEntry& entry)
{
    // A sub-plug-in takes host data from the last entry with its id, and anything else from the
    // library's last entry; with no such entry, entry.host is left as it came.
    const CatalogueEntry* last = entry.subPluginId ? file.LastSub(*entry.subPluginId) : file.last;
    if (last)
        entry.host = last->host;
}

std::string OnMappedDrive(const std::string& path, const std::vector<MappedDrive>& drives, const PathFold& fold)
{
    // Only paths starting with two backslashes can lie on a share; others return unchanged.
    if (path.compare(0, 2, "\\\\") != 0)
        return path;
    const std::string folded = fold(path);
    for (const MappedDrive& drive : drives) {
        std::string share = drive.share;
        while (share.size() > 2 && (share.back() == '\\' || share.back() == '/'))
            share.pop_back();
        if (share.size() > 2 && drive.drive.size() == 2 && CRescan::IsUnder(folded, fold(share)))
            return drive.drive + (path.size() > share.size() ? path.substr(share.size()) : "\\");
    }
    return path;
}

bool CRescan::IsUnder(const std::string& path, const std::string& root)
{
    // With root C:\PLUGINS, C:\PLUGINS\A.DLL is under it but C:\PLUGINSX.DLL is not, since the
    // next character must be a separator; a root ending in a separator accepts any path that
    // starts with it.
    if (root.empty() || path.size() < root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    if (path.size() == root.size())
        return true;
    const char last = root.back();
    return last == '\\' || last == '/' || path[root.size()] == '\\' || path[root.size()] == '/';
}

std::vector<LastFate> CRescan::Fates(const std::vector<RescanFile>& files, const std::vector<std::string>& roots,
                                     const std::function<bool(const std::string&)>& gone) const
{
    // Both the found path and its matched last entry's path are marked, so an entry stored under
    // an 8.3 form counts as answered when its file is found by its long path.
    std::set<std::string> answered;
    for (const RescanFile& file : files) {
        answered.insert(m_fold(file.path));
        if (file.last)
            answered.insert(m_fold(file.last->path));
    }
    std::vector<std::string> folded;
    for (const std::string& root : roots) {
        if (!root.empty())
            folded.push_back(m_fold(root));
    }
    std::vector<LastFate> fates;
    fates.reserve(m_last.plugins.size());
    for (const CatalogueEntry& entry : m_last.plugins) {
        const std::string key = m_fold(entry.path);
        LastFate fate = LastFate::Kept;
        // Answered wins over the roots; gone is asked only of unanswered entries under a root,
        // once each.
        if (answered.count(key)) {
            fate = LastFate::Answered;
        } else {
            for (const std::string& root : folded) {
                if (IsUnder(key, root)) {
                    fate = gone(entry.path) ? LastFate::Gone : LastFate::Kept;
                    break;
                }
            }
        }
        fates.push_back(fate);
    }
    return fates;
}

namespace {

// Each entry of the found files with whether this scan's server gave it.
std::vector<std::pair<const CatalogueEntry*, bool>> Block(const std::vector<RescanFile>& files)
{
    std::vector<std::pair<const CatalogueEntry*, bool>> block;
    // A file with a new entry gives that entry, its classes and its shell slots, with an empty
    // slot falling back to the last sub-plug-in of that id. A file without one gives its last
    // entries, all marked not fresh.
    for (const RescanFile& file : files) {
        if (file.entry)
            block.emplace_back(&*file.entry, !file.reused);
        else if (file.last)
            block.emplace_back(file.last, false);
        if (file.entry) {
            for (const CatalogueEntry& one : file.classes)
                block.emplace_back(&one, !file.classesReused);
            for (size_t i = 0; i < file.shells.size(); ++i) {
                if (file.subEntries[i])
                    block.emplace_back(&*file.subEntries[i], !file.subsReused[i]);
                else if (const CatalogueEntry* last = file.LastSub(file.shells[i].id))
                    block.emplace_back(last, false);
            }
        } else {
            for (const CatalogueEntry* last : file.lastSubs)
                block.emplace_back(last, false);
        }
    }
    return block;
}

} // namespace

Catalogue CRescan::Found(const std::vector<RescanFile>& files)
{
    Catalogue catalogue;
    for (const auto& one : Block(files))
        catalogue.plugins.push_back(*one.first);
    return catalogue;
}

Catalogue CRescan::Compose(const std::vector<RescanFile>& files, const std::vector<LastFate>& fates,
                           ScanChanges* changes, size_t* kept) const
{
    const std::vector<std::pair<const CatalogueEntry*, bool>> block = Block(files);
    if (kept)
        *kept = 0;
    std::vector<std::pair<const CatalogueEntry*, bool>> all;
    all.reserve(block.size() + m_last.plugins.size());
    bool placed = false;
    // The block goes in once, at the first entry not Kept, and Answered and Gone entries are left
    // out: fates Kept, Answered, Kept, Gone give last 0, the block, then last 2. Missing fates
    // count as Kept.
    for (size_t i = 0; i < m_last.plugins.size(); ++i) {
        const LastFate fate = i < fates.size() ? fates[i] : LastFate::Kept;
        if (fate == LastFate::Kept) {
            all.emplace_back(&m_last.plugins[i], false);
            if (kept)
                ++*kept;
        } else if (!placed) {
            all.insert(all.end(), block.begin(), block.end());
            placed = true;
        }
    }
    if (!placed)
        all.insert(all.end(), block.begin(), block.end());

    Catalogue catalogue;
    catalogue.plugins.reserve(all.size());
    for (const auto& one : all)
        catalogue.plugins.push_back(*one.first);
    if (changes) {
        *changes = ScanChanges();
        std::set<SKey> before, now;
        for (const CatalogueEntry& entry : m_last.plugins)
            before.insert(KeyOf(m_fold(entry.path), entry));
        for (const auto& [entry, fresh] : all) {
            SKey key = KeyOf(m_fold(entry->path), *entry);
            if (!fresh)
                ++changes->unchanged;
            else if (before.count(key))
                ++changes->updated;
            else
                ++changes->added;
            now.insert(std::move(key));
        }
        for (const SKey& key : before)
            changes->removed += !now.count(key);
    }
    return catalogue;
}

} // namespace talvarine::client
