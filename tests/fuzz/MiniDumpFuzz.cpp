// The minidump reader on any bytes, given in a heap block of exactly their
// size so that AddressSanitizer sees a read past the end. Its answers must
// agree with the bytes:
//  - accepted: "MDMP" and the version stand in the header, every memory range
//    it hands on lies inside the bytes, and a caller found is a module's that
//    is not the system's, at an offset inside that module's image;
//  - refused: a reason.
// The same bytes read twice give the same answer.

#include "fuzz/FuzzCheck.h"

#include "client/MiniDump.h"

#include <cstring>
#include <memory>

using namespace talvarine::client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(size ? new uint8_t[size] : nullptr);
    if (size)
        std::memcpy(exact.get(), data, size);
    const uint8_t* bytes = exact.get();

    MiniDumpFacts facts;
    std::string failure;
    const bool read = ReadMiniDump(bytes, size, facts, failure);
    if (!read) {
        FUZZ_CHECK(!failure.empty(), "refused without a reason");
        return 0;
    }
    FUZZ_CHECK(size >= 32 && std::memcmp(bytes, "MDMP", 4) == 0 && bytes[4] == 0x93 && bytes[5] == 0xA7,
               "a minidump without its header");
    for (const DumpMemory& memory : facts.memory)
        FUZZ_CHECK(uint64_t(memory.rva) + memory.size <= size, "a memory range outside the bytes");

    const std::optional<DumpCaller> caller = FindCaller(bytes, size, facts);
    if (caller) {
        FUZZ_CHECK(caller->module >= 0 && size_t(caller->module) < facts.modules.size(), "a caller in no module");
        const DumpModule& module = facts.modules[size_t(caller->module)];
        FUZZ_CHECK(!IsSystemModule(module.path), "a caller in a system module");
        FUZZ_CHECK(caller->offset < module.size, "a caller outside its module");
    }

    MiniDumpFacts again;
    std::string failureAgain;
    FUZZ_CHECK(ReadMiniDump(bytes, size, again, failureAgain) && again.modules.size() == facts.modules.size() &&
                   again.memory.size() == facts.memory.size() && again.stackPointer == facts.stackPointer,
               "a second reading differs");
    return 0;
}
