#pragma once

// Where a plug-in is in its scan, told from the server's log lines, and the
// last call it made to the host: what the watchdog says when it waits or ends.

#include <string>
#include <string_view>

namespace talvarine::client {

enum class ScanStep { Starting, LoadingLibrary, EntryPoint, Questions, ListingShells, Closing, Unloading, Done };

class CStepTracker
{
public:
    void Reset(); // at each new command
    void OnLine(std::string_view line); // the whole line as received, without "\n"
    ScanStep Step() const { return m_step; }
    // "audioMasterGetVendorString" or "can do 'sendVstEvents'"; empty if none since Reset.
    const std::string& LastHostCall() const { return m_lastHostCall; }

private:
    ScanStep m_step = ScanStep::Starting;
    std::string m_lastHostCall;
};

// A phrase that reads after "timed out " or "stuck ": "in the entry point",
// "loading the library (DllMain)", "answering questions", ...
const char* DescribeStep(ScanStep step);

} // namespace talvarine::client
