#pragma once

// The record of one VST3 or CLAP command, read back from the server's text:
// the module's part and one part per class (VST3) or plug-in (CLAP).

#include <cstdint>
#include <string>
#include <vector>

namespace talvarine::client {

struct ModuleClass
{
    // VST3: the class id, 32 upper-case hexadecimal digits; CLAP: the descriptor's id.
    std::string pluginId;
    std::string name, vendor, version;
    std::string category; // VST3: the sub-categories ("Fx|Delay"); CLAP: the features joined with '|'
    // VST3 only.
    std::string classCategory; // "Audio Module Class", "Component Controller Class", ...
    std::string sdkVersion;
    uint32_t classFlags = 0;
    int32_t cardinality = 0;
    // CLAP only.
    std::string url, manualUrl, supportUrl, description, clapVersion;
    // From an instance (VST3: processors only): channels of the main audio input
    // and output (0 when none), event buses or note ports, every audio bus's
    // channels in order and the index of the main one (-1 when none).
    int32_t numInputs = 0, numOutputs = 0;
    int32_t midiInputs = 0, midiOutputs = 0;
    std::vector<int32_t> audioInputs, audioOutputs;
    int32_t mainInput = -1, mainOutput = -1;
    std::string error; // empty when every call for it went well

    bool operator==(const ModuleClass& other) const
    {
        return pluginId == other.pluginId && name == other.name && vendor == other.vendor &&
               version == other.version && category == other.category && classCategory == other.classCategory &&
               sdkVersion == other.sdkVersion && classFlags == other.classFlags &&
               cardinality == other.cardinality && url == other.url && manualUrl == other.manualUrl &&
               supportUrl == other.supportUrl && description == other.description &&
               clapVersion == other.clapVersion && numInputs == other.numInputs && numOutputs == other.numOutputs &&
               midiInputs == other.midiInputs && midiOutputs == other.midiOutputs &&
               audioInputs == other.audioInputs && audioOutputs == other.audioOutputs &&
               mainInput == other.mainInput && mainOutput == other.mainOutput && error == other.error;
    }
    bool operator!=(const ModuleClass& other) const { return !(*this == other); }
};

struct ModuleRecord
{
    std::string format;   // "vst3" or "clap"
    std::string platform; // "x64" or "x86"
    // VST3 only: the factory's info.
    std::string vendor, url, email;
    int32_t flags = 0;
    // CLAP only: the entry's version, "1.1.1".
    std::string clapVersion;
    std::string error; // empty unless the module as a whole failed
    std::vector<ModuleClass> classes;

    bool operator==(const ModuleRecord& other) const
    {
        return format == other.format && platform == other.platform && vendor == other.vendor &&
               url == other.url && email == other.email && flags == other.flags &&
               clapVersion == other.clapVersion && error == other.error && classes == other.classes;
    }
    bool operator!=(const ModuleRecord& other) const { return !(*this == other); }
};

} // namespace talvarine::client
