// The minidump reader on dumps built here byte by byte: what it reads, the
// caller it finds above a fault in a system library, and every prefix of a
// dump (a writer ended halfway) read or refused without a read past the end.

#include "client/MiniDump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace talvarine::client;

namespace {

// A dump of one faulting thread: module list, thread list with its stack,
// exception with its context, system information.
class CDumpBuilder
{
public:
    // Builds either an x64 or an x86 dump: the flag picks the stack slot width, the context size
    // and layout, and the processor field of the system information.
    explicit CDumpBuilder(bool x64) : m_x64(x64) {}

    // Modules are written in the order added, so their indexes in the dump's module list follow
    // it; the tests rely on Foo.dll being index 1.
    void Module(uint64_t base, uint32_t size, const std::u16string& path) { m_modules.push_back({base, size, path}); }
    // Slots are the stack's contents from start upward, each written 8 bytes wide on x64 and 4 on
    // x86.
    void Stack(uint64_t start, std::vector<uint64_t> slots)
    {
        m_stackStart = start;
        m_slots = std::move(slots);
    }
    // The fault address goes into the exception record; the stack pointer goes into the one
    // context that both the thread and the exception point at.
    void Fault(uint64_t address, uint64_t stackPointer)
    {
        m_address = address;
        m_stackPointer = stackPointer;
    }

    std::string Bytes() const
    {
        // 32 header bytes, then a stream directory of 12 bytes per stream, whose entries are
        // filled in as each stream is written below.
        std::string out(32, '\0');
        const uint32_t streams = 4;
        const size_t directory = out.size();
        out.resize(out.size() + streams * 12);
        // Header: signature at 0, version at 4, stream count at 8, directory offset at 12;
        // DamagedFieldsAreRefused alters each of these.
        Put32(out, 0, 0x504D444D);
        Put32(out, 4, 0xA793);
        Put32(out, 8, streams);
        Put32(out, 12, uint32_t(directory));

        // The stack's bytes and the context come first; the streams point at them.
        const size_t stackRva = out.size();
        for (uint64_t slot : m_slots)
            Append(out, slot, m_x64 ? 8 : 4);
        // Example: seven slots give 56 bytes on x64 and 28 on x86.
        const size_t stackSize = out.size() - stackRva;
        const size_t contextRva = out.size();
        const size_t contextSize = m_x64 ? 1232 : 716;
        out.resize(out.size() + contextSize);
        // Only the stack pointer is set, at an offset that differs by processor; every other
        // context byte stays zero.
        if (m_x64)
            Put64(out, contextRva + 0x98, m_stackPointer);
        else
            Put32(out, contextRva + 0xC4, uint32_t(m_stackPointer));

        std::vector<size_t> nameRvas;
        // Each name is a 4-byte length in bytes followed by its UTF-16 units with no terminator:
        // Z:\VST\Foo.dll has 14 units, so its length is 28.
        for (const SModule& module : m_modules) {
            nameRvas.push_back(out.size());
            Append(out, module.path.size() * 2, 4);
            for (char16_t c : module.path)
                Append(out, c, 2);
        }

        size_t entry = directory;
        // Fills the next directory entry with type, size and offset; the size is everything
        // appended since rva, so a stream must be complete before stream is called and before the
        // next one starts.
        const auto stream = [&](uint32_t type, size_t rva) {
            Put32(out, entry, type);
            Put32(out, entry + 4, uint32_t(out.size() - rva));
            Put32(out, entry + 8, uint32_t(rva));
            entry += 12;
        };
        size_t rva = out.size();
        // Module list: a count, then a 108-byte entry per module with base at 0, size at 8 and
        // name offset at 20; four modules make 4 + 4 * 108 = 436 bytes.
        Append(out, m_modules.size(), 4);
        for (size_t i = 0; i < m_modules.size(); ++i) {
            const size_t at = out.size();
            out.resize(at + 108);
            Put64(out, at, m_modules[i].base);
            Put32(out, at + 8, m_modules[i].size);
            Put32(out, at + 20, uint32_t(nameRvas[i]));
        }
        stream(4, rva);

        rva = out.size();
        // Thread list of one thread: its id, stack start, and the size and offset of both the
        // stack bytes and the context written earlier.
        Append(out, 1, 4);
        size_t at = out.size();
        out.resize(at + 48);
        Put32(out, at, kThreadId);
        Put64(out, at + 24, m_stackStart);
        Put32(out, at + 32, uint32_t(stackSize));
        Put32(out, at + 36, uint32_t(stackRva));
        Put32(out, at + 40, uint32_t(contextSize));
        Put32(out, at + 44, uint32_t(contextRva));
        stream(3, rva);

        rva = out.size();
        // Exception record for the same thread id, with the code, the fault address and a second
        // reference to the one context.
        out.resize(rva + 168);
        Put32(out, rva, kThreadId);
        Put32(out, rva + 8, 0xC0000005);
        Put64(out, rva + 24, m_address);
        Put32(out, rva + 160, uint32_t(contextSize));
        Put32(out, rva + 164, uint32_t(contextRva));
        stream(6, rva);

        rva = out.size();
        // System information goes last, so a dump cut anywhere short of its end lacks part of this
        // stream; EveryPrefixIsReadOrRefusedWithinItsBytes counts on that.
        out.resize(rva + 56);
        // The first field here is the one the test expects facts.x64 to follow.
        Put32(out, rva, m_x64 ? 9 : 0);
        stream(7, rva);
        return out;
    }

    // Written into both the thread list and the exception record; the reading test expects
    // facts.threadId to equal it.
    static constexpr uint32_t kThreadId = 0x1234;

private:
    struct SModule
    {
        uint64_t base;
        uint32_t size;
        std::u16string path;
    };
    // Little-endian writes into bytes already sized; Append grows the string instead.
    static void Put32(std::string& out, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char(value >> (8 * i));
    }
    static void Put64(std::string& out, size_t at, uint64_t value)
    {
        for (int i = 0; i < 8; ++i)
            out[at + i] = char(value >> (8 * i));
    }
    static void Append(std::string& out, uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out += char(value >> (8 * i));
    }

    bool m_x64;
    std::vector<SModule> m_modules;
    uint64_t m_stackStart = 0, m_address = 0, m_stackPointer = 0;
    std::vector<uint64_t> m_slots;
};

// Views the string's bytes as the unsigned bytes the reader takes.
const uint8_t* Data(const std::string& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

// A fault in ntdll called by Foo.dll, the server's code above it, for either processor.
CDumpBuilder HeapFreeOfGarbage(bool x64)
{
    // On x64 every module sits above 4 GB, so its addresses need the full 8-byte slots; on x86
    // they fit in 4.
    const uint64_t high = x64 ? 0x7FF800000000ull : 0;
    CDumpBuilder dump(x64);
    dump.Module(high + 0x00400000, 0x20000, u"Z:\\scan\\TalvarineScanServer.x64.exe");
    dump.Module(high + 0x10000000, 0x40000, u"Z:\\VST\\Foo.dll");
    dump.Module(high + 0x7BC00000, 0x100000, u"C:\\windows\\system32\\ntdll.dll");
    dump.Module(high + 0x7B000000, 0x80000, u"C:\\windows\\system32\\KERNELBASE.dll");
    // Below the stack pointer: a stale return into Foo.dll that is no frame any more.
    dump.Stack(0x22F000, {high + 0x10000500, 0x42, high + 0x7BC01234, 0x10, high + 0x7B001000, high + 0x10001A2B,
                          high + 0x00401000});
    // The stack pointer is one slot above start, so from it the slots read 0x42, an ntdll address,
    // 0x10, a KERNELBASE address, then high + 0x10001A2B, offset 0x1A2B into Foo.dll; the stale
    // Foo.dll slot below the pointer is passed over.
    dump.Fault(high + 0x7BC29870, 0x22F000 + (x64 ? 8 : 4));
    return dump;
}

TEST(MiniDump, ReadsTheFaultAndFindsTheFirstFrameOutsideTheSystem)
{
    for (bool x64 : {true, false}) {
        SCOPED_TRACE(x64 ? "x64" : "x86");
        const std::string bytes = HeapFreeOfGarbage(x64).Bytes();
        MiniDumpFacts facts;
        std::string failure;
        ASSERT_TRUE(ReadMiniDump(Data(bytes), bytes.size(), facts, failure)) << failure;
        EXPECT_EQ(facts.x64, x64);
        EXPECT_EQ(facts.code, 0xC0000005u);
        EXPECT_EQ(facts.threadId, CDumpBuilder::kThreadId);
        ASSERT_EQ(facts.modules.size(), 4u);
        EXPECT_EQ(facts.modules[1].path, u"Z:\\VST\\Foo.dll");
        // The fault address, high + 0x7BC29870, lies in ntdll's range from 0x7BC00000 to
        // 0x7BD00000, module index 2.
        const int faulting = ModuleAt(facts, facts.address);
        ASSERT_EQ(faulting, 2);
        EXPECT_TRUE(IsSystemModule(facts.modules[2].path));

        const std::optional<DumpCaller> caller = FindCaller(Data(bytes), bytes.size(), facts);
        ASSERT_TRUE(caller.has_value());
        EXPECT_EQ(caller->module, 1);
        EXPECT_EQ(caller->offset, 0x1A2Bu);
    }
}

TEST(MiniDump, NoCallerWithoutTheStackOrAFrameOutsideTheSystem)
{
    // Every stack value is either a system address or inside no module, so no frame qualifies.
    CDumpBuilder onlySystem(true);
    onlySystem.Module(0x7BC00000, 0x100000, u"C:\\windows\\system32\\ntdll.dll");
    onlySystem.Stack(0x22F000, {0x7BC01234, 0x10, 0x20});
    onlySystem.Fault(0x7BC29870, 0x22F000);
    CDumpBuilder stackElsewhere = HeapFreeOfGarbage(true);
    // A stack pointer of 0x500000 lies outside the stack memory starting at 0x22F000, so no stack
    // can be read from it.
    stackElsewhere.Fault(0x7FF87BC29870, 0x500000);
    for (const CDumpBuilder& dump : {onlySystem, stackElsewhere}) {
        const std::string bytes = dump.Bytes();
        MiniDumpFacts facts;
        std::string failure;
        ASSERT_TRUE(ReadMiniDump(Data(bytes), bytes.size(), facts, failure)) << failure;
        EXPECT_FALSE(FindCaller(Data(bytes), bytes.size(), facts).has_value());
    }
}

TEST(MiniDump, SystemAndRuntimeLibrariesAreKnownWhateverTheirCase)
{
    const std::pair<const char16_t*, bool> rows[] = {
        {u"C:\\windows\\system32\\ntdll.dll", true},
        {u"C:\\WINDOWS\\SysWOW64\\kernel32.dll", true},
        {u"C:\\Windows\\System32\\MyPlugin.dll", true}, // the Windows folder is the system's
        {u"D:\\Apps\\KERNELBASE.DLL", true},
        {u"ucrtbase.dll", true},
        {u"Z:\\VST\\msvcrt.dll", true},
        {u"Z:\\VST\\MSVCP140.dll", true},
        {u"Z:\\VST\\vcruntime140_1.dll", true},
        {u"api-ms-win-crt-string-l1-1-0.dll", true},
        {u"Z:\\VST\\libstdc++-6.dll", true},
        {u"Z:\\VST\\Foo.dll", false},
        {u"Z:\\VST\\ntdll.dll.dll", false},
        {u"Z:\\scan\\TalvarineScanServer.x64.exe", false},
        {u"", false},
    };
    for (const auto& [path, system] : rows) {
        // Narrows each UTF-16 unit to a char, readable here since every path is ASCII.
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
        EXPECT_EQ(IsSystemModule(path), system);
    }
}

// Every prefix of a good dump: refused, or read with everything inside the prefix.
TEST(MiniDump, EveryPrefixIsReadOrRefusedWithinItsBytes)
{
    for (bool x64 : {true, false}) {
        const std::string whole = HeapFreeOfGarbage(x64).Bytes();
        size_t accepted = 0;
        // Length 0 passes a null pointer, so an empty input must be refused without being touched.
        for (size_t length = 0; length <= whole.size(); ++length) {
            // A block of exactly this size: AddressSanitizer sees any read past it.
            std::vector<uint8_t> prefix(whole.begin(), whole.begin() + std::ptrdiff_t(length));
            const uint8_t* data = length ? prefix.data() : nullptr;
            MiniDumpFacts facts;
            std::string failure;
            if (!ReadMiniDump(data, length, facts, failure)) {
                EXPECT_FALSE(failure.empty());
                continue;
            }
            ++accepted;
            // Each memory range the reader reports must end within the prefix, so reads through it
            // stay in bounds.
            for (const DumpMemory& memory : facts.memory)
                EXPECT_LE(uint64_t(memory.rva) + memory.size, length);
            // Called only for its reads under AddressSanitizer; the result does not matter.
            FindCaller(data, length, facts);
        }
        // The streams are written last: only the whole dump holds them all.
        EXPECT_EQ(accepted, 1u);
    }
}

TEST(MiniDump, DamagedFieldsAreRefused)
{
    const std::string whole = HeapFreeOfGarbage(true).Bytes();
    const auto put = [](std::string bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (8 * i));
        return bytes;
    };
    // The directory follows the 32-byte header; its 12-byte entries are type, size, offset, in the
    // order module list, thread list, exception, system information.
    const uint32_t directory = 32;
    // directory + 4 is the module list's size, directory + 20 the thread list's offset, and
    // directory + 24 the exception entry's type.
    const std::pair<const char*, std::string> rows[] = {
        {"not a minidump", put(whole, 0, 0x12345678)},
        {"another version", put(whole, 4, 0x1234)},
        {"directory past the end", put(whole, 12, uint32_t(whole.size()))},
        {"too many streams", put(whole, 8, 0xFFFFFFFF)},
        {"module list longer than the file", put(whole, directory + 4, 0xFFFFFFF0)},
        {"thread list past the end", put(whole, directory + 12 + 8, 0xFFFFFFF0)},
        {"no exception", put(whole, directory + 24, 99)},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        MiniDumpFacts facts;
        std::string failure;
        EXPECT_FALSE(ReadMiniDump(Data(bytes), bytes.size(), facts, failure));
        EXPECT_FALSE(failure.empty());
    }
}

} // namespace
