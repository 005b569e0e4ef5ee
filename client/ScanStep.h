#pragma once

// Where a plug-in is in its scan, told from the server's log lines, and the
// last call it made to the host: what the watchdog says when it waits or ends.

#include <string>
#include <string_view>

namespace talvarine::client {

// VST3 and CLAP modules have steps of their own, between Unloading and Done.
enum class ScanStep
{
    Starting,
    LoadingLibrary,
    EntryPoint,
    Questions,
    ListingShells,
    Closing,
    Unloading,
    ModuleInit,     // InitDll, clap_entry.init
    ModuleFactory,  // GetPluginFactory and the factory's own questions, clap_entry.get_factory
    ClassInfo,      // getClassInfo*, get_plugin_descriptor
    Instance,       // creating an instance and asking it
    Release,        // terminate and release, plugin.destroy
    ModuleExit,     // ExitDll, clap_entry.deinit
    Done
};

class CStepTracker
{
public:
    void Reset(); // at each new command
    void OnLine(std::string_view line); // the whole line as received, without "\n"
    ScanStep Step() const { return m_step; }
    // "audioMasterGetVendorString" or "can do 'sendVstEvents'"; empty if none since Reset.
    const std::string& LastHostCall() const { return m_lastHostCall; }
    // A VST3 or CLAP module's last call, as the server names it: "getClassInfo(3)",
    // "clap_entry.init"; empty if none since Reset.
    const std::string& LastPluginCall() const { return m_lastPluginCall; }

private:
    ScanStep m_step = ScanStep::Starting;
    std::string m_lastHostCall;
    std::string m_lastPluginCall;
};

// A phrase that reads after "timed out " or "stuck ": "in the entry point",
// "loading the library (DllMain)", "answering questions", ...
const char* DescribeStep(ScanStep step);

} // namespace talvarine::client
