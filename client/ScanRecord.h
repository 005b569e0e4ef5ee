#pragma once

// The result record of one command, read back from the server's text.

#include <cstdint>
#include <string>
#include <vector>

namespace talvarine::client {

struct ShellEntry
{
    uint32_t id = 0;
    std::string name; // repaired, UTF-8
};

struct ScanRecord
{
    uint32_t id = 0;
    std::string name, vendor, product; // repaired plug-in texts, UTF-8
    std::string version, error;        // the server's own texts, UTF-8
    int32_t numInputs = 0, numOutputs = 0;
    bool wantsMidi = false, sendsMidi = false;
    std::string platform; // "x64" or "x86"
    bool audio64 = false;
    int32_t category = -1;
    bool synthEdit = false;
    bool hasShellsBlock = false; // category 10: the block is there, possibly empty
    std::vector<ShellEntry> shells;

};

inline bool operator==(const ShellEntry& a, const ShellEntry& b) { return a.id == b.id && a.name == b.name; }

inline bool operator==(const ScanRecord& a, const ScanRecord& b)
{
    return a.id == b.id && a.name == b.name && a.vendor == b.vendor && a.product == b.product &&
           a.version == b.version && a.error == b.error && a.numInputs == b.numInputs &&
           a.numOutputs == b.numOutputs && a.wantsMidi == b.wantsMidi && a.sendsMidi == b.sendsMidi &&
           a.platform == b.platform && a.audio64 == b.audio64 && a.category == b.category &&
           a.synthEdit == b.synthEdit && a.hasShellsBlock == b.hasShellsBlock && a.shells == b.shells;
}

inline bool operator!=(const ScanRecord& a, const ScanRecord& b) { return !(a == b); }

} // namespace talvarine::client
