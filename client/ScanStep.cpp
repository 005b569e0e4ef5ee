#include "client/ScanStep.h"

#include "client/ServerLine.h"
#include "client/TextRepair.h"
#include "client/Unicode.h"

namespace talvarine::client {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A plug-in's can-do text may be of any length; the progress line shows a piece.
std::string Shortened(std::string text)
{
    constexpr size_t kMaxBytes = 80;
    if (text.size() <= kMaxBytes)
        return text;
    size_t cut = kMaxBytes;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    text.resize(cut);
    return text + "...";
}

} // namespace

void CStepTracker::Reset()
{
    m_step = ScanStep::Starting;
    m_lastHostCall.clear();
}

// The server writes no line when the entry point returns or while the
// plug-in answers questions, so from "Calling entry point..." the step stays
// EntryPoint until the shell listing, effClose or the end shows up. A kept
// shell library ("Keeping shell library loaded for now...") runs no plug-in
// code before "Finished": the step stays where it was.
void CStepTracker::OnLine(std::string_view line)
{
    struct SMarker
    {
        std::string_view text;
        ScanStep step;
    };
    static const SMarker kMarkers[] = {
        {"Loading library...", ScanStep::LoadingLibrary},
        {"Calling entry point...", ScanStep::EntryPoint},
        {"Dispatching effClose...", ScanStep::Closing},
        {"Freeing library...", ScanStep::Unloading},
        // The previous command's shell library is freed before a new one loads.
        {"Freeing cached library...", ScanStep::Unloading},
        {"Freed", ScanStep::Starting},
        {"Finished", ScanStep::Done},
    };
    ServerLine parsed = ParseServerLine(line);
    if (parsed.level == LineLevel::Error || parsed.level == LineLevel::Record) {
        m_step = ScanStep::Done; // the answer's end: after "Finished", or a library that did not load
        return;
    }
    if (parsed.level != LineLevel::Info)
        return;
    const std::string& text = parsed.text;
    for (const SMarker& marker : kMarkers) {
        if (text == marker.text) {
            m_step = marker.step;
            return;
        }
    }
    if (StartsWith(text, "Scanning plugin: '")) {
        Reset();
    } else if (StartsWith(text, "Found shell: ")) {
        m_step = ScanStep::ListingShells;
    } else if (StartsWith(text, "Audio master callback: ")) {
        // "Audio master callback: 32 - audioMasterGetVendorString"
        std::string_view call = std::string_view(text).substr(23);
        size_t dash = call.find(" - ");
        if (dash == std::string_view::npos)
            return;
        std::string_view name = call.substr(dash + 3);
        // The server writes the opcode as a number; a line that holds more is
        // not its text, and the progress line still gets a short piece of it.
        m_lastHostCall = Shortened(name == "<unknown>" ? "audioMaster opcode " + std::string(call.substr(0, dash))
                                                       : std::string(name));
    } else if (StartsWith(text, "Query host can do: '")) {
        // The plug-in's 8-bit text, widened by the server and sent as UTF-8.
        std::string_view capability = std::string_view(text).substr(20);
        if (!capability.empty() && capability.back() == '\'')
            capability.remove_suffix(1);
        m_lastHostCall = "can do '" + Shortened(RepairPluginText(Utf16FromUtf8(capability))) + "'";
    }
}

const char* DescribeStep(ScanStep step)
{
    switch (step) {
    case ScanStep::Starting: return "starting the scan";
    case ScanStep::LoadingLibrary: return "loading the library (DllMain)";
    case ScanStep::EntryPoint: return "in the entry point";
    case ScanStep::Questions: return "answering questions";
    case ScanStep::ListingShells: return "listing sub-plug-ins";
    case ScanStep::Closing: return "closing the plug-in (effClose)";
    case ScanStep::Unloading: return "unloading the library";
    case ScanStep::Done: return "finishing the scan";
    }
    return "starting the scan";
}

} // namespace talvarine::client
