#pragma once

// The parts of a scan server's minidump that crash triage needs, read from the
// dump's bytes with every offset and count checked against their size. A dump
// whose writer was ended halfway (a server ended by the watchdog while its
// crash filter wrote) is refused here, before DbgHelp walks it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvarine::client {

struct DumpModule
{
    uint64_t base = 0;
    uint32_t size = 0;
    std::u16string path; // as the dump names it
};

struct DumpMemory
{
    uint64_t start = 0; // address in the dumped process
    uint32_t size = 0;
    uint32_t rva = 0; // where its bytes are in the dump (inside it)
};

struct MiniDumpFacts
{
    bool x64 = false;         // the dumped process's processor: x64, else x86
    uint32_t threadId = 0;    // the faulting thread
    uint32_t code = 0;        // the exception code
    uint64_t address = 0;     // where it happened
    uint64_t stackPointer = 0; // the faulting thread's, at the fault; 0 when unknown
    std::vector<DumpModule> modules;
    std::vector<uint32_t> threads;      // ids, in the dump's order
    std::vector<DumpMemory> memory;     // threads' stacks and the memory list
};

// False with the reason when the bytes are no minidump, or when its header,
// directory or one of the streams read here lies outside them.
bool ReadMiniDump(const uint8_t* data, size_t size, MiniDumpFacts& facts, std::string& failure);

// The module whose image holds `address`, or -1.
int ModuleAt(const MiniDumpFacts& facts, uint64_t address);

// A library of the system or of a compiler's runtime (ntdll, kernelbase,
// kernel32, ucrtbase, msvcrt, msvcp*, vcruntime*, api-ms-win-*, user32, ...),
// or any library in the Windows folder: where a fault is the victim's, not the cause.
bool IsSystemModule(const std::u16string& path);

struct DumpCaller
{
    int module = -1;     // index in `facts.modules`
    uint64_t offset = 0; // of the return address in that module's image
};

// The first frame of a module that is not the system's above the fault: the
// first value on the faulting thread's stack, from its stack pointer upwards,
// that points into such a module's image (a return address into the code that
// called the system). None when the stack is not in the dump or holds none.
std::optional<DumpCaller> FindCaller(const uint8_t* data, size_t size, const MiniDumpFacts& facts);

// "Foo.dll": the file name of a module's path.
std::u16string ModuleFileName(const std::u16string& path);

} // namespace talvarine::client
