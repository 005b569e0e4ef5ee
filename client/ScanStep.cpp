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

// The step of a module's "Calling <call>..." line, by the call's name up to
// its first '('. Unknown: nothing (the line is not the server's).
bool PluginCallStep(std::string_view call, ScanStep& step)
{
    struct SCall
    {
        std::string_view name;
        ScanStep step;
    };
    static const SCall kCalls[] = {
        {"InitDll", ScanStep::ModuleInit},
        {"clap_entry.init", ScanStep::ModuleInit},
        {"GetPluginFactory", ScanStep::ModuleFactory},
        {"getFactoryInfo", ScanStep::ModuleFactory},
        {"queryInterface", ScanStep::ModuleFactory},
        {"countClasses", ScanStep::ModuleFactory},
        {"clap_entry.get_factory", ScanStep::ModuleFactory},
        {"get_plugin_count", ScanStep::ModuleFactory},
        {"getClassInfo", ScanStep::ClassInfo},
        {"getClassInfo2", ScanStep::ClassInfo},
        {"getClassInfoUnicode", ScanStep::ClassInfo},
        {"get_plugin_descriptor", ScanStep::ClassInfo},
        {"createInstance", ScanStep::Instance},
        {"initialize", ScanStep::Instance},
        {"getBusCount", ScanStep::Instance},
        {"getBusInfo", ScanStep::Instance},
        {"create_plugin", ScanStep::Instance},
        {"plugin.init", ScanStep::Instance},
        {"plugin.get_extension", ScanStep::Instance},
        {"audio_ports.count", ScanStep::Instance},
        {"audio_ports.get", ScanStep::Instance},
        {"note_ports.count", ScanStep::Instance},
        {"terminate", ScanStep::Release},
        {"release", ScanStep::Release},
        {"plugin.destroy", ScanStep::Release},
        {"ExitDll", ScanStep::ModuleExit},
        {"clap_entry.deinit", ScanStep::ModuleExit},
    };
    std::string_view name = call.substr(0, call.find('('));
    for (const SCall& known : kCalls) {
        if (known.name == name) {
            step = known.step;
            return true;
        }
    }
    return false;
}

} // namespace

void CStepTracker::Reset()
{
    m_step = ScanStep::Starting;
    m_lastHostCall.clear();
    m_lastPluginCall.clear();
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
    constexpr std::string_view kCalling = "Calling ";
    constexpr std::string_view kEllipsis = "...";
    if (StartsWith(text, kCalling) && text.size() > kCalling.size() + kEllipsis.size() &&
        text.compare(text.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0) {
        // "Calling getBusInfo(0, audio, input, 1)...": a module's call, named before it is made.
        std::string_view call = std::string_view(text).substr(kCalling.size());
        call.remove_suffix(kEllipsis.size());
        ScanStep step;
        if (PluginCallStep(call, step)) {
            m_step = step;
            m_lastPluginCall = Shortened(std::string(call));
        }
    } else if (StartsWith(text, "Scanning plugin: '")) {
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
    case ScanStep::ModuleInit: return "initialising the module (InitDll, clap_entry.init)";
    case ScanStep::ModuleFactory: return "getting the module's factory";
    case ScanStep::ClassInfo: return "reading the class descriptions";
    case ScanStep::Instance: return "creating and asking an instance";
    case ScanStep::Release: return "releasing an instance";
    case ScanStep::ModuleExit: return "ending the module (ExitDll, clap_entry.deinit)";
    case ScanStep::Done: return "finishing the scan";
    }
    return "starting the scan";
}

} // namespace talvarine::client
