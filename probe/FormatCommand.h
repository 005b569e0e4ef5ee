#pragma once

#include "base/SharedString.h"
#include "probe/ModuleResult.h"

// The commands of the module formats: "vst3|" or "clap|" in front of the
// path. No VST2 host sends them: '|' cannot stand in a Windows path, so a
// VST2 command never begins with a word and that character. True, with the
// format and the path after the '|', for such a command; false for any other,
// which stays a VST2 command exactly as before.
bool SplitFormatCommand(const CSharedStringW& command, EModuleFormat& format, CSharedStringW& path);
