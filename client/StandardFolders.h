#pragma once

// The folders a machine's plug-ins are installed in, searched when a scan names
// no path. Where each format's installers put them on Windows:
//   VST2  the VSTPluginsPath value under HKLM\SOFTWARE\VST (either registry
//         view), <Program Files>\VSTPlugins, <Common Files>\VST2
//   VST3  <Common Files>\VST3
//   CLAP  <Common Files>\CLAP, %LOCALAPPDATA%\Programs\Common\CLAP, and every
//         folder of CLAP_PATH
// each with the 64-bit folder first and its 32-bit counterpart after it.

#include "client/PluginFormat.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talvarine::client {

struct StandardFolder
{
    PluginFormat format;
    std::string path; // UTF-8, without a closing backslash
};

// An environment variable's value, empty when it is not set.
using EnvironmentLookup = std::function<std::string(std::string_view name)>;

// The folders of `formats`, in the order they are searched, each once (a
// folder named twice, in any case or with a closing backslash, is kept where
// it comes first). Whether they exist is the caller's to check. A 32-bit
// process sees the 64-bit folders through ProgramW6432 and CommonProgramW6432,
// so the list is the same whichever bitness asks.
std::vector<StandardFolder> StandardPluginFolders(const EnvironmentLookup& environment,
                                                  const std::vector<std::string>& vstPluginsPaths,
                                                  CFormatSet formats);

} // namespace talvarine::client
