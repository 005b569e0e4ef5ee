/*
 * Marks or unmarks as blocked the catalogue entries that a list of plug-in paths names, then
 * writes the catalogue back. The file is first checked to exist, and only then is the catalogue
 * lock taken, the file read, and each path turned into three spellings. Those spellings go, with a
 * case-folding function, to SetBlocked, which returns one flag per path. A path that names no
 * entry stops the call before WriteCatalogueFile, so the file is written only when every path
 * matched, and any thrown std::exception becomes the one-line failure.
 */
#include "client/BlockList_win.h"

#include "client/CatalogueFile_win.h"
#include "client/FolderWalk_win.h"
#include "client/Rescan.h"
#include "client/WinText_win.h"

#include <windows.h>

#include <exception>

namespace talvarine::client {

namespace {

// Upper-cases a UTF-8 path through UTF-16 with CharUpperBuffW, which works in place on the given
// count of units; SetBlocked receives it as its folding function.
std::string Folded(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    if (!wide.empty())
        CharUpperBuffW(&wide[0], DWORD(wide.size()));
    return Utf8FromWide(wide);
}

} // namespace

bool SetBlockedInFile(const std::wstring& catalogueFile, const std::vector<std::wstring>& paths, bool blocked,
                      std::string& failure)
{
    try {
        if (paths.empty()) {
            failure = "no plug-in path to " + std::string(blocked ? "block" : "unblock");
            return false;
        }
        const std::wstring file = FullPath(catalogueFile);
        // Built once because two different checks below report a missing catalogue with the same
        // words.
        const std::string missing = "the catalogue " + Utf8FromWide(file) + " does not exist: scan the plug-ins first";
        // Before the lock, which would make the folders of a mistyped path.
        if (GetFileAttributesW(ExtendedPath(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            // Only a not-found error gives the missing-catalogue message here; any other error
            // falls through to the lock and the read, which report their own reason.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                failure = missing;
                return false;
            }
        }
        // The lock stays in scope through the read, the matching and the write.
        CCatalogueLock lock;
        if (!lock.Take(file, failure))
            return false;
        Catalogue catalogue;
        bool exists = false;
        if (!ReadCatalogueFile(file, catalogue, exists, failure)) {
            // The reader's own reason is kept, and the note says the file was not written.
            failure += ": it is left as it is";
            return false;
        }
        // A read that reports no file gives the same message as the check made before the lock.
        if (!exists) {
            failure = missing;
            return false;
        }
        // Every form a scan may have written: the one name, the 8.3 form, and the path as given.
        std::vector<std::vector<std::string>> forms;
        for (const std::wstring& path : paths) {
            // One empty path rejects the whole call rather than being skipped, so nothing is
            // written.
            if (path.empty()) {
                failure = "an empty plug-in path";
                return false;
            }
            const std::wstring full = CanonicalPath(path);
            forms.push_back({Utf8FromWide(full), Utf8FromWide(ShortPath(full)), Utf8FromWide(FullPath(path))});
        }
        // named holds one flag per path, in the order of forms; the message names the path by
        // forms[i][0], its CanonicalPath form.
        const std::vector<bool> named = SetBlocked(catalogue, forms, blocked, Folded);
        for (size_t i = 0; i < named.size(); ++i) {
            if (!named[i]) {
                failure = "no entry of the catalogue " + Utf8FromWide(file) + " is at " + forms[i][0] +
                          " (nothing was changed; a plug-in is blocked after a scan has found it)";
                return false;
            }
        }
        return WriteCatalogueFile(file, catalogue, failure);
    } catch (const std::exception& error) {
        // Exceptions from the text conversions or the file calls end here as a failure, never
        // leaving the function.
        failure = std::string("cannot change the block list: ") + error.what();
        return false;
    }
}

} // namespace talvarine::client
