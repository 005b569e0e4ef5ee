#pragma once

#include "base/SharedString.h"
#include "base/Vector.h"

#include <cstdint>

// The two formats that come as modules of classes: a VST3 module lists its
// classes through a factory, a CLAP entry its plug-ins through descriptors.
enum class EModuleFormat { kVst3, kClap };

// Bounds on what a module may report. Real modules hold a handful of classes
// (the largest known collections a few hundred); a count past this is garbage.
constexpr int kMaxModuleClasses = 1024;
// Audio buses or ports in one direction: real plug-ins have at most a few dozen.
constexpr int kMaxAudioBuses = 64;

// The audio buses (VST3) or ports (CLAP) of one direction: the channels of
// each, in the plug-in's order, and which one is the main one (-1: none).
struct SAudioBuses
{
    int count = 0;
    int32_t channels[kMaxAudioBuses] = {};
    int32_t main = -1;

    // The channels of the main bus, 0 when there is none.
    int32_t MainChannels() const { return main >= 0 && main < count ? channels[main] : 0; }
};

// One class of a VST3 module or one plug-in of a CLAP entry.
class CModuleClass
{
public:
    CSharedStringW pluginId; // VST3: the class id as 32 hexadecimal digits; CLAP: the descriptor's id
    CSharedStringW name;
    CSharedStringW vendor;
    CSharedStringW version;
    CSharedStringW category; // VST3: the sub-categories; CLAP: the features joined with '|'
    // VST3 only.
    CSharedStringW classCategory;
    CSharedStringW sdkVersion;
    uint32_t classFlags = 0;
    int32_t cardinality = 0;
    // CLAP only.
    CSharedStringW url;
    CSharedStringW manualUrl;
    CSharedStringW supportUrl;
    CSharedStringW description;
    CSharedStringW clapVersion;
    // What an instance told: audio buses or ports, and event buses or note ports.
    SAudioBuses inputs;
    SAudioBuses outputs;
    int32_t midiInputs = 0;
    int32_t midiOutputs = 0;
    CSharedStringW error;
};

// What one VST3 or CLAP command found out about a module. Made fresh for every
// command, filled by the probe, written once as the record.
class CModuleResult
{
public:
    EModuleFormat format = EModuleFormat::kVst3;
    // VST3: the factory's info.
    CSharedStringW vendor;
    CSharedStringW url;
    CSharedStringW email;
    int32_t flags = 0;
    // CLAP: the entry's version.
    CSharedStringW clapVersion;
    CSharedStringW error;
    CVector<CModuleClass*, SOwnedPtr, CModuleClass*> classes;

    // Writes the record, one report line per call.
    void WriteReport() const;
};

// "a.b.c" of a CLAP version, each part in decimal.
CSharedStringW ClapVersionText(uint32_t major, uint32_t minor, uint32_t revision);

// The VST3 class id as the SDK prints it: on Windows the 16 bytes are a COM
// GUID, so the four 32-bit words are Data1, Data2 << 16 | Data3 (both stored
// little-endian) and the eight bytes of Data4 as two big-endian words.
CSharedStringW Vst3ClassIdText(const uint8_t (&bytes)[16]);
