#pragma once

#include "base/SharedString.h"
#include "probe/ModuleResult.h"

#include <windows.h>

// Answers one VST3 or CLAP command: log lines, an error line when the module
// could not be scanned, the record. `command` is the whole text, `path` the
// module's binary.
void ScanModuleCommand(EModuleFormat format, const CSharedStringW& command, const CSharedStringW& path);

// Calls the module's factory through its own interfaces and fills the result:
// every class, and the buses of each processor. False, with the result's error
// set, when the module is not a usable VST3 module; a class that fails has its
// own error and the others go on.
bool ProbeVst3Module(HMODULE module, CModuleResult& result);

// The same for a CLAP entry and its plug-ins. `path` goes to the entry's init.
bool ProbeClapModule(HMODULE module, const CSharedStringW& path, CModuleResult& result);

// A plug-in call that the probe guards (the ones after everything is known:
// releasing, destroying, ending the module), as a function with its context.
// Logs "Calling <name>..." first, and a warning when the call faulted.
void CallReleaseStep(const char16_t* name, int index, void (*function)(void*), void* context);
