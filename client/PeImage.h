#pragma once

// What the PE headers of a file say, read from its bytes without loading it:
// which server can load it, and which format's entry point it exports.

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvarine::client {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;

struct PeImage
{
    bool isImage = false;   // false: not a PE image (reason in `problem`)
    std::string problem;    // why not, or why the exports could not be read
    uint16_t machine = 0;   // IMAGE_FILE_HEADER.Machine
    uint32_t timestamp = 0; // IMAGE_FILE_HEADER.TimeDateStamp
    bool isDll = false;     // IMAGE_FILE_DLL
    // False when the export directory lies outside the file's data (a damaged
    // or packed file): the flags below then say nothing, and only loading
    // the library can tell.
    bool exportsKnown = false;
    bool exportsVstPluginMain = false, exportsMain = false; // VST2
    bool exportsGetPluginFactory = false;                   // VST3
    bool exportsClapEntry = false;                          // CLAP
};

// `data` holds the whole file (a mapped view will do); every read is bounded by `size`.
PeImage ReadPeImage(const uint8_t* data, size_t size);

// 0x14C "x86", 0x8664 "x64", 0xAA64 "arm64", 0x1C0/0x1C4 "arm", 0x200 "ia64", else "0x1234".
std::string MachineName(uint16_t machine);

} // namespace talvarine::client
