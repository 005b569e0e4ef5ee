#pragma once

// This machine's standard plug-in folders (see StandardFolders.h), read from
// its environment and registry.

#include "client/StandardFolders.h"

#include <vector>

namespace talvarine::client {

// The standard folders of `formats` that exist here, in the order they are
// searched; missing ones are left out without a word.
std::vector<StandardFolder> MachinePluginFolders(CFormatSet formats);

} // namespace talvarine::client
