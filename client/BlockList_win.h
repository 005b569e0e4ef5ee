#pragma once

// The user's block list, kept in the catalogue file itself: a plug-in the user
// blocked is never loaded again by any scan until the block is lifted.

#include <string>
#include <vector>

namespace talvarine::client {

// Marks (`blocked`) or lifts the block of the catalogue entries that `paths`
// name, matched as a scan matches them (long or 8.3 form, without regard to
// case; a folder names every entry in it, a library its sub-plug-ins too), and
// writes the catalogue, under the lock a scan takes. False, with a one-line
// reason and the file left as it is, when a path names no entry, the
// catalogue is missing, refused or held by a running scan.
bool SetBlockedInFile(const std::wstring& catalogueFile, const std::vector<std::wstring>& paths, bool blocked,
                      std::string& failure);

} // namespace talvarine::client
