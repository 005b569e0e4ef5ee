// The step tracker on any sequence of lines, with a reset at any point: the
// watchdog and the progress line must always have a step to say and a short
// text for the last host call.
//  - The step is one of the steps, and its description a text.
//  - The last host call is at most a progress line's piece long, and valid
//    UTF-8 whenever the lines were (the server sends nothing else).
//  - A reset and a "Scanning plugin" line start over; "error:" and ">:" lines
//    end the answer; a line that is neither an info line nor one of those
//    changes nothing.

#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"

#include "client/ScanStep.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

using namespace talvarine::client;

namespace {

const char* const kStarts[] = {
    "info:Loading library...",
    "info:Calling entry point...",
    "info:Dispatching effClose...",
    "info:Freeing library...",
    "info:Freeing cached library...",
    "info:Freed",
    "info:Finished",
    "info:Keeping shell library loaded for now...",
    "info:Scanning plugin: '",
    "info:Found shell: ",
    "info:Audio master callback: ",
    "info:Audio master callback: 5 - <unknown>",
    "info:Audio master callback: 32 - audioMasterGetVendorString",
    "info:Query host can do: '",
    "info:Calling ",
    "info:Calling getClassInfo(",
    "info:Calling clap_entry.init...",
    "info:Calling plugin.destroy(1)...",
    "error:",
    ">:",
    "warn:",
    "info:",
    "",
};

// "can do '" and a piece of 80 bytes with "...", and the closing quotation mark.
constexpr size_t kLongestHostCall = 8 + 80 + 3 + 1;
// A module's call: a piece of 80 bytes with "...".
constexpr size_t kLongestPluginCall = 80 + 3;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    CStepTracker tracker;
    bool validSinceReset = true;
    while (in.remaining_bytes()) {
        int op = in.ConsumeIntegralInRange<int>(0, 15);
        if (op == 0) {
            tracker.Reset();
            validSinceReset = true;
            FUZZ_CHECK(tracker.Step() == ScanStep::Starting && tracker.LastHostCall().empty() &&
                           tracker.LastPluginCall().empty(),
                       "reset");
            continue;
        }
        std::string line;
        if (op < 12)
            line = kStarts[in.ConsumeIntegralInRange<size_t>(0, sizeof kStarts / sizeof kStarts[0] - 1)];
        if (op >= 8)
            line += in.ConsumeRandomLengthString(in.ConsumeBool() ? 16 : 400);

        const ScanStep stepBefore = tracker.Step();
        const std::string callBefore = tracker.LastHostCall();
        const std::string pluginCallBefore = tracker.LastPluginCall();
        tracker.OnLine(line);
        if (StartsWith(line, "info:Scanning plugin: '"))
            validSinceReset = true;
        else
            validSinceReset = validSinceReset && reference::IsValidUtf8(line);

        const ScanStep step = tracker.Step();
        FUZZ_CHECK(int(step) >= int(ScanStep::Starting) && int(step) <= int(ScanStep::Done), "step out of range");
        const char* description = DescribeStep(step);
        FUZZ_CHECK(description && *description, "a step without a description");
        const std::string& call = tracker.LastHostCall();
        FUZZ_CHECK(call.size() <= kLongestHostCall, "a host call of " + std::to_string(call.size()) + " bytes after " +
                                                         Shown(line));
        if (validSinceReset)
            FUZZ_CHECK(reference::IsValidUtf8(call), "host call " + Shown(call) + " after " + Shown(line));
        const std::string& pluginCall = tracker.LastPluginCall();
        FUZZ_CHECK(pluginCall.size() <= kLongestPluginCall, "a plug-in call of " + std::to_string(pluginCall.size()) +
                                                                " bytes after " + Shown(line));
        if (validSinceReset)
            FUZZ_CHECK(reference::IsValidUtf8(pluginCall), "plug-in call " + Shown(pluginCall));

        if (StartsWith(line, "info:Scanning plugin: '"))
            FUZZ_CHECK(step == ScanStep::Starting && call.empty() && pluginCall.empty(), "a new scan does not start over");
        else if (StartsWith(line, "error:") || StartsWith(line, ">:"))
            FUZZ_CHECK(step == ScanStep::Done, "the answer's end is not Done: " + Shown(line));
        else if (!StartsWith(line, "info:"))
            FUZZ_CHECK(step == stepBefore && call == callBefore && pluginCall == pluginCallBefore,
                       "a line of no level moved the tracker: " + Shown(line));
    }
    return 0;
}
