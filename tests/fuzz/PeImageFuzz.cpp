// The PE header reader on any bytes, given in a heap block of exactly their
// size so that AddressSanitizer sees a read past the end. Its answers must
// agree with each other and with the bytes:
//  - not an image: a reason, and nothing said about exports;
//  - an image: "MZ", a DOS header, "PE\0\0" where e_lfanew points, and the
//    machine, time stamp and DLL flag as they stand in the file header;
//  - exports known: no problem left; unknown: the reason why;
//  - an entry point found: its name, with its terminator, is in the bytes.
// The same bytes read twice give the same answer.

#include "fuzz/FuzzCheck.h"

#include "client/PeImage.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace talvarine::client;

namespace {

uint32_t Le(const uint8_t* at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

bool Holds(const uint8_t* data, size_t size, const char* name)
{
    size_t length = std::strlen(name) + 1;
    for (size_t i = 0; i + length <= size; ++i) {
        if (std::memcmp(data + i, name, length) == 0)
            return true;
    }
    return false;
}

bool Same(const PeImage& a, const PeImage& b)
{
    return a.isImage == b.isImage && a.problem == b.problem && a.machine == b.machine && a.timestamp == b.timestamp &&
           a.isDll == b.isDll && a.exportsKnown == b.exportsKnown && a.exportsVstPluginMain == b.exportsVstPluginMain &&
           a.exportsMain == b.exportsMain && a.exportsGetPluginFactory == b.exportsGetPluginFactory &&
           a.exportsClapEntry == b.exportsClapEntry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(size ? new uint8_t[size] : nullptr);
    if (size)
        std::memcpy(exact.get(), data, size);
    const uint8_t* bytes = exact.get();
    PeImage image = ReadPeImage(bytes, size);

    if (!image.isImage) {
        FUZZ_CHECK(!image.problem.empty(), "not an image, and no reason");
        FUZZ_CHECK(!image.exportsKnown && !image.exportsVstPluginMain && !image.exportsMain &&
                       !image.exportsGetPluginFactory && !image.exportsClapEntry,
                   "exports of a file that is not an image");
    } else {
        FUZZ_CHECK(size >= 64 && bytes[0] == 'M' && bytes[1] == 'Z', "an image without its DOS header");
        uint64_t pe = Le(bytes + 0x3C, 4);
        FUZZ_CHECK(pe + 24 <= size && std::memcmp(bytes + pe, "PE\0\0", 4) == 0, "an image without its PE header");
        FUZZ_CHECK(image.machine == Le(bytes + pe + 4, 2), "machine");
        FUZZ_CHECK(image.timestamp == Le(bytes + pe + 8, 4), "time stamp");
        FUZZ_CHECK(image.isDll == ((Le(bytes + pe + 22, 2) & 0x2000) != 0), "DLL flag");
        if (image.exportsKnown)
            FUZZ_CHECK(image.problem.empty(), "exports known, and a problem: " + image.problem);
        else
            FUZZ_CHECK(!image.problem.empty(), "exports unknown, and no reason");
    }
    if (image.exportsVstPluginMain)
        FUZZ_CHECK(Holds(bytes, size, "VSTPluginMain"), "VSTPluginMain found where the bytes do not hold it");
    if (image.exportsMain)
        FUZZ_CHECK(Holds(bytes, size, "main"), "main found where the bytes do not hold it");
    if (image.exportsGetPluginFactory)
        FUZZ_CHECK(Holds(bytes, size, "GetPluginFactory"), "GetPluginFactory found where the bytes do not hold it");
    if (image.exportsClapEntry)
        FUZZ_CHECK(Holds(bytes, size, "clap_entry"), "clap_entry found where the bytes do not hold it");

    FUZZ_CHECK(Same(image, ReadPeImage(bytes, size)), "a second reading differs");

    std::string name = MachineName(image.machine);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(image.machine));
    FUZZ_CHECK(!name.empty() && (name == hex || name.find("0x") == std::string::npos), "machine name " + name);
    return 0;
}
