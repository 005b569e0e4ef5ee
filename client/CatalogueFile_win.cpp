/*
 * Writes the catalogue to disk through a flushed "<name>.new" file that replaces the old one,
 * reads it back under the same size limit the writer keeps, and guards writers with a
 * delete-on-close "<name>.lock" file. WriteCatalogueFile serializes the catalogue, trims the logs
 * when the text is too large, writes and flushes, then tries a POSIX rename through the open
 * handle before falling back to MoveFileExW after closing it. ReadCatalogueFile treats a missing
 * file as success and leaves the parsing to ReadCatalogueJson.
 */
#include "client/CatalogueFile_win.h"

#include "client/FolderWalk_win.h"
#include "client/WinText_win.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace talvarine::client {

namespace {

// Renames the open file over `target` with POSIX semantics (Windows 10 1709
// and later), which a reader that holds the old catalogue open with
// FILE_SHARE_DELETE does not stop: the reader keeps the old file. False where
// the system does not have it; MoveFileExW is then the way.
bool RenameOver(HANDLE file, const std::wstring& target)
{
    constexpr DWORD kReplaceIfExists = 0x1; // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
    constexpr DWORD kPosixSemantics = 0x2;  // FILE_RENAME_FLAG_POSIX_SEMANTICS
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    // The zero-filled buffer holds the header plus the name; the one-character FileName array
    // already inside the header leaves a zero character after the copied name.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // The first field is a DWORD of flags for FileRenameInfoEx (a BOOLEAN in older headers).
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    // memcpy writes all four flag bytes whatever the field's declared type; after a one-byte
    // BOOLEAN they land in the padding before the aligned RootDirectory.
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, ReplaceIfExists), &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes);
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22); // FileRenameInfoEx, past older headers
    // The handle must have been opened with DELETE access; on false the caller renames by path
    // instead.
    return SetFileInformationByHandle(file, kFileRenameInfoEx, info, DWORD(buffer.size())) != 0;
}

} // namespace

bool WriteCatalogueFile(const std::wstring& path, const Catalogue& catalogue, std::string& failure)
{
    // Without a backslash in the full path, no folder is created.
    const std::wstring full = FullPath(path);
    const size_t slash = full.find_last_of(L'\\');
    if (slash != std::wstring::npos && !CreateFolders(full.substr(0, slash))) {
        failure = "cannot create the folder of " + Utf8FromWide(full) + ": " + SystemMessage(GetLastError());
        return false;
    }
    std::string text;
    try {
        text = WriteCatalogueJson(catalogue);
    } catch (const std::exception& error) {
        failure = std::string("cannot write the catalogue: ") + error.what();
        return false;
    }
    // Past the reader's limit (logs of hostile bytes, escaped six to one),
    // the logs give way: the file must read back.
    if (text.size() > kMaxCatalogueBytes) {
        try {
            // Trims a copy, so the caller's catalogue stays whole: a 30-line log becomes its first
            // 2 lines plus the note, and a 1-line log becomes 2 lines.
            Catalogue trimmed = catalogue;
            const auto trim = [](std::vector<std::string>& log) {
                if (log.size() > 2)
                    log.resize(2);
                log.push_back("... the rest of the log not kept: the catalogue would pass its size limit");
            };
            for (CatalogueEntry& entry : trimmed.plugins) {
                trim(entry.log);
                if (entry.firstAttempt)
                    trim(entry.firstAttempt->log);
            }
            text = WriteCatalogueJson(trimmed);
        } catch (const std::exception& error) {
            failure = std::string("cannot write the catalogue: ") + error.what();
            return false;
        }
    }
    // Still too large after trimming, for example from host data or many entries: refused before
    // anything touches the disk. The MiB figure rounds down.
    if (text.size() > kMaxCatalogueBytes) {
        failure = "cannot write " + Utf8FromWide(full) + ": it would be " + std::to_string(text.size() >> 20) +
                  " MiB, more than the " + std::to_string(kMaxCatalogueBytes >> 20) + " MiB a catalogue may hold";
        return false;
    }

    const std::wstring fresh = ExtendedPath(full + L".new");
    // No sharing and CREATE_ALWAYS: a ".new" left behind by an earlier failed write is truncated
    // and reused.
    HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = "cannot write " + Utf8FromWide(full) + ".new: " + SystemMessage(GetLastError());
        return false;
    }
    DWORD written = 0;
    // One WriteFile is enough, because the 512 MiB limit fits in a DWORD.
    bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    // The error code is taken at once, before later calls overwrite it.
    DWORD error = ok ? 0 : GetLastError();
    // On the disk before the rename, so that a power cut cannot leave the new
    // name on an empty file.
    if (ok && !FlushFileBuffers(file)) {
        ok = false;
        error = GetLastError();
    }
    // The rename runs while the handle is open. MoveFileExW runs only after CloseHandle, because
    // the no-sharing handle would block a rename by path.
    const bool renamed = ok && RenameOver(file, ExtendedPath(full));
    CloseHandle(file);
    if (ok && !renamed &&
        !MoveFileExW(fresh.c_str(), ExtendedPath(full).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        // On any failure the ".new" is removed and the old catalogue stays in place.
        DeleteFileW(fresh.c_str());
        failure = "cannot write " + Utf8FromWide(full) + ": " + SystemMessage(error);
    }
    return ok;
}

bool ReadCatalogueFile(const std::wstring& path, Catalogue& catalogue, bool& exists, std::string& failure)
{
    // Reset first, so every return reports it correctly.
    exists = false;
    const std::wstring full = FullPath(path);
    HANDLE file = CreateFileW(ExtendedPath(full).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing file or folder is success with `exists` false, and the catalogue is left
        // untouched.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        // Any other open error counts as an existing file, so a caller does not mistake it for an
        // empty catalogue.
        exists = true;
        failure = "cannot read " + Utf8FromWide(full) + ": " + SystemMessage(error);
        return false;
    }
    exists = true;
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    std::string text;
    // The size is checked before allocating, so an oversized file is refused without being read.
    bool ok = uint64_t(size.QuadPart) <= kMaxCatalogueBytes;
    if (ok) {
        text.resize(size_t(size.QuadPart));
        DWORD read = 0;
        // A zero-byte file skips ReadFile and goes to the parser as empty text.
        ok = text.empty() || (ReadFile(file, &text[0], DWORD(text.size()), &read, nullptr) && read == text.size());
    }
    CloseHandle(file);
    if (!ok) {
        failure = "cannot read " + Utf8FromWide(full) +
                  (uint64_t(size.QuadPart) > kMaxCatalogueBytes
                       ? ": larger than the " + std::to_string(kMaxCatalogueBytes >> 20) + " MiB a catalogue may hold"
                       : std::string());
        return false;
    }
    std::string why;
    int64_t newer = 0;
    if (!ReadCatalogueJson(text, catalogue, why, &newer)) {
        // A nonzero `newer` means the file was refused as a newer format, and `why` is used as it
        // stands. Any other refusal is wrapped as "not a plug-in catalogue".
        failure = newer ? Utf8FromWide(full) + " was " + why : Utf8FromWide(full) + " is not a plug-in catalogue (" + why + ")";
        return false;
    }
    return true;
}

bool CCatalogueLock::Take(const std::wstring& catalogue, std::string& failure)
{
    // Releasing first means a second Take replaces the held lock rather than leaking it.
    Release();
    const std::wstring full = FullPath(catalogue);
    const size_t slash = full.find_last_of(L'\\');
    if (slash != std::wstring::npos && !CreateFolders(full.substr(0, slash))) {
        failure = "cannot create the folder of " + Utf8FromWide(full) + ": " + SystemMessage(GetLastError());
        return false;
    }
    // With no sharing, every other open of the lock fails while it is held. OPEN_ALWAYS lets a
    // left-over lock file be taken.
    HANDLE file = CreateFileW(ExtendedPath(full + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // These three errors are read as another scan holding the lock. Anything else is reported
        // with the system message.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION)
            failure = Utf8FromWide(full) + " is being written by another scan (" + Utf8FromWide(full) +
                      ".lock is held): wait for it to end, or choose another catalogue file";
        else
            failure = "cannot lock " + Utf8FromWide(full) + " (" + Utf8FromWide(full) + ".lock): " + SystemMessage(error);
        return false;
    }
    m_file = file;
    return true;
}

void CCatalogueLock::Release()
{
    // A null handle means nothing is held, so Release may be called any number of times, including
    // from the destructor.
    if (m_file)
        CloseHandle(static_cast<HANDLE>(m_file));
    m_file = nullptr;
}

} // namespace talvarine::client
