#pragma once

// The catalogue on disk: replaced atomically, so that an interrupted scan (or a
// crash of the host) leaves the old catalogue or the new one, never a mix.

#include "client/Catalogue.h"

#include <string>

namespace talvarine::client {

// Writes the JSON beside the catalogue as "<name>.new", flushes it to the disk,
// then renames it over the catalogue (MoveFileExW with MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH). The folder is created when missing.
bool WriteCatalogueFile(const std::wstring& path, const Catalogue& catalogue, std::string& failure);

// False with `failure` when the file cannot be read or is not a catalogue;
// `exists` tells a missing file (not a failure: an empty catalogue) apart.
bool ReadCatalogueFile(const std::wstring& path, Catalogue& catalogue, bool& exists, std::string& failure);

} // namespace talvarine::client
