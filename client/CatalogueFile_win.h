#pragma once

// The catalogue on disk: replaced atomically, so that an interrupted scan (or a
// crash of the host) leaves the old catalogue or the new one, never a mix.

#include "client/Catalogue.h"

#include <string>

namespace talvarine::client {

// Writes the JSON beside the catalogue as "<name>.new", flushes it to the disk,
// then renames it over the catalogue (MoveFileExW with MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH): a reader sees the old file or the new one, whole.
// The folder is created when missing. Refused, with nothing written, when the
// text would pass the reader's limit (kMaxCatalogueBytes). Only the holder of
// the catalogue's lock should write it.
bool WriteCatalogueFile(const std::wstring& path, const Catalogue& catalogue, std::string& failure);

// False with `failure` when the file cannot be read or is not a catalogue
// (also one of a newer format, which the failure names with both versions);
// `exists` tells a missing file (not a failure: an empty catalogue) apart.
bool ReadCatalogueFile(const std::wstring& path, Catalogue& catalogue, bool& exists, std::string& failure);

// The right to write a catalogue: "<catalogue>.lock" beside it, held open with
// no sharing and deleted when closed (also when the process is killed), so
// that a second scan of the same catalogue is refused instead of overwriting
// the first one's entries.
class CCatalogueLock
{
public:
    CCatalogueLock() = default;
    ~CCatalogueLock() { Release(); }
    CCatalogueLock(const CCatalogueLock&) = delete;
    CCatalogueLock& operator=(const CCatalogueLock&) = delete;

    // False, with a one-line reason, when another holds it or it cannot be made.
    bool Take(const std::wstring& catalogue, std::string& failure);
    void Release();
    bool Held() const { return m_file != nullptr; }

private:
    void* m_file = nullptr; // the lock file's handle
};

} // namespace talvarine::client
