#include "probe/ModuleProbe.h"

#include "app/LogLine.h"
#include "app/MessagePump.h"
#include "base/Text16.h"
#include "crash/CrashHandler.h"
#include "indicator/IndicatorWindow.h"
#include "probe/ExceptionGuard.h"
#include "probe/ScanRequest.h"

namespace {

bool ScanModule(EModuleFormat format, const CSharedStringW& path, CModuleResult& result)
{
    // A module is never kept loaded: the last command's shell library goes first.
    if (CachedLibrary)
        FreeCachedLibrary();
    LogInfo(u"Loading library...\n");
    HMODULE module = LoadLibraryExW(AsWide(path.CStr()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        result.error = Format(u"Failed to load library, err=%i", int(GetLastError()));
        return false;
    }
    // The library's start-up code has run and may have put its own filter in place.
    ReinstallCrashFilter();
    SetActiveWindow(IndicatorWindow);
    DrainMessages();

    bool ok = format == EModuleFormat::kVst3 ? ProbeVst3Module(module, result) : ProbeClapModule(module, path, result);
    ReinstallCrashFilter();
    DrainMessages();

    LogInfo(u"Freeing library...\n");
    FreeLibrary(module);
    LogInfo(u"Finished\n");
    return ok;
}

} // namespace

void ScanModuleCommand(EModuleFormat format, const CSharedStringW& command, const CSharedStringW& path)
{
    CModuleResult result;
    result.format = format;
    LogInfo(u"Scanning plugin: '%s'\n", command);
    ReinstallCrashFilter();
    if (!ScanModule(format, path, result))
        LogError(u"%s\n", result.error);
    result.WriteReport();
}

void CallReleaseStep(const char16_t* name, int index, void (*function)(void*), void* context)
{
    if (index >= 0)
        LogInfo(u"Calling %s(%i)...\n", name, index);
    else
        LogInfo(u"Calling %s...\n", name);
    // Everything is known by now: a fault while the plug-in lets go of itself
    // is swallowed rather than losing the module's record, as for effClose.
    if (!CallGuarded(function, context))
        LogWarn(u"Exception in %s, ignored\n", name);
    ReinstallCrashFilter();
}
