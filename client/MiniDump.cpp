/*
 * Reads a minidump's header, directory and its thread, module, memory, exception and system-info
 * streams through a bounds-checked byte view, refusing the dump at the first offset or count that
 * leaves the buffer. ReadMiniDump fills MiniDumpFacts, and ModuleAt, IsSystemModule and FindCaller
 * then work on those facts. FindCaller must be given the same bytes ReadMiniDump read, because the
 * facts keep only offsets (rva) into them. It scans the memory range holding the stack pointer
 * upwards for the first value that lands in a module IsSystemModule does not claim.
 */
#include "client/MiniDump.h"

#include <cstring>

namespace talvarine::client {

namespace {

constexpr uint32_t kSignature = 0x504D444D; // "MDMP"
constexpr uint16_t kVersion = 0xA793;
// The header: signature at 0, version in the low 16 bits at 4, stream count at 8 and directory
// offset at 12; all 32 bytes must be present before any of them is read.
constexpr size_t kHeaderBytes = 32;
// Each directory entry holds the stream type at 0, its size at 4 and its offset at 8, as the
// directory loop reads them.
constexpr size_t kDirectoryEntryBytes = 12;
// The directory of a dump the servers write has about a dozen entries.
constexpr uint32_t kMaxStreams = 4096;

// Stream types kept from the directory; an entry of any other type is passed over without a bounds
// check.
enum : uint32_t
{
    kThreadList = 3,
    kModuleList = 4,
    kMemoryList = 5,
    kException = 6,
    kSystemInfo = 7,
};

// Record sizes of the thread, module and memory lists, which ListFits multiplies by the count, and
// the least size of an exception stream: the last field read from it is at 164 and takes 4 bytes.
constexpr size_t kThreadBytes = 48;
constexpr size_t kModuleBytes = 108;
constexpr size_t kMemoryBytes = 16;
constexpr size_t kExceptionBytes = 168;
// Values of the system-info stream's first 16-bit field; any other value refuses the dump.
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint16_t kArchitectureIntel = 0;
// Where the stack pointer stands in each processor's CONTEXT.
constexpr size_t kRspAt = 0x98, kEspAt = 0xC4;
// A module name longer than any path the system allows is no name.
constexpr uint32_t kMaxNameBytes = 64 * 1024;

// Every read goes through here: a range is inside or the read does not happen.
class CBytes
{
public:
    // A null pointer gives an empty view, so every read of one byte or more fails Inside and reads
    // as zero.
    CBytes(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
    // The start is checked first and only then subtracted, so at + count is never formed and
    // cannot wrap: with m_size 100, Inside(90, 20) fails on 20 > 10, and Inside(100, 0) holds.
    bool Inside(uint64_t at, uint64_t count) const { return at <= m_size && count <= m_size - at; }
    uint16_t U16(uint64_t at) const { return uint16_t(Le(at, 2)); }
    uint32_t U32(uint64_t at) const { return uint32_t(Le(at, 4)); }
    uint64_t U64(uint64_t at) const { return Le(at, 8); }
    // Unchecked: callers test Inside for the range first.
    const uint8_t* At(uint64_t at) const { return m_data + at; }

private:
    // Callers check Inside first; out of range reads as zero all the same.
    uint64_t Le(uint64_t at, int bytes) const
    {
        // Little-endian: the loop starts at the highest byte and shifts each lower one in beneath
        // it, so bytes 34 12 at `at` give 0x1234.
        if (!Inside(at, uint64_t(bytes)))
            return 0;
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | m_data[at + uint64_t(i)];
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
};

// The directory entry kept for one stream type; found marks the slot as taken, so a later entry of
// the same type is ignored.
struct SStream
{
    uint32_t rva = 0;
    uint32_t size = 0;
    bool found = false;
};

// A list stream: a 32-bit count, then `count` records of `recordBytes`, all inside the stream.
bool ListFits(const CBytes& bytes, const SStream& stream, size_t recordBytes, uint32_t& count)
{
    // Too small to hold the count itself.
    if (stream.size < 4)
        return false;
    count = bytes.U32(stream.rva);
    // The product is taken in 64 bits so a large count cannot wrap. The stream was already checked
    // to lie inside the file, so records that fit the stream fit the file. Example: a module list
    // of 4 + 2 * 108 = 220 bytes allows a count of up to 2.
    return uint64_t(count) * recordBytes <= stream.size - 4;
}

char16_t Lower(char16_t c)
{
    // Only ASCII letters are changed; every other unit stays as it is.
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

std::u16string LowerCase(std::u16string text)
{
    for (char16_t& c : text)
        c = Lower(c);
    return text;
}

// A text shorter than the prefix compares unequal, so it gives false.
bool StartsWith(const std::u16string& text, const char16_t* prefix)
{
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

} // namespace

// Resets facts first; on a failure they hold whatever was read before the failing check, and
// failure names the part that lay outside. Streams are read in the order exception, system info,
// modules, threads, memory list, each only after its offsets and counts are checked.
bool ReadMiniDump(const uint8_t* data, size_t size, MiniDumpFacts& facts, std::string& failure)
{
    facts = MiniDumpFacts();
    const CBytes bytes(data, size);
    if (!bytes.Inside(0, kHeaderBytes) || bytes.U32(0) != kSignature || (bytes.U32(4) & 0xFFFF) != kVersion) {
        failure = "not a minidump";
        return false;
    }
    const uint32_t streams = bytes.U32(8);
    const uint32_t directory = bytes.U32(12);
    // The cap bounds the directory before Inside sees it, and the product is taken in 64 bits, so
    // at most 4096 entries of 12 bytes are ever checked.
    if (streams > kMaxStreams || !bytes.Inside(directory, uint64_t(streams) * kDirectoryEntryBytes)) {
        failure = "its directory lies outside the file";
        return false;
    }

    // The first stream of each type counts, as DbgHelp's reader has it; each
    // must lie whole inside the file, wherever it is.
    SStream threadList, moduleList, memoryList, exception, systemInfo;
    for (uint32_t i = 0; i < streams; ++i) {
        const uint64_t entry = directory + uint64_t(i) * kDirectoryEntryBytes;
        const uint32_t type = bytes.U32(entry);
        SStream stream;
        stream.size = bytes.U32(entry + 4);
        stream.rva = bytes.U32(entry + 8);
        stream.found = true;
        SStream* slot = type == kThreadList   ? &threadList
                        : type == kModuleList ? &moduleList
                        : type == kMemoryList ? &memoryList
                        : type == kException  ? &exception
                        : type == kSystemInfo ? &systemInfo
                                              : nullptr;
        // Unknown types and later duplicates are skipped before the bounds check, so only the
        // streams that are kept must lie inside the file.
        if (!slot || slot->found)
            continue;
        if (!bytes.Inside(stream.rva, stream.size)) {
            failure = "stream " + std::to_string(type) + " lies outside the file";
            return false;
        }
        *slot = stream;
    }

    // Every read below lies within the first 168 bytes of the stream, so this size check keeps all
    // of them inside it.
    if (!exception.found || exception.size < kExceptionBytes) {
        failure = "the dump holds no exception";
        return false;
    }
    facts.threadId = bytes.U32(exception.rva);
    facts.code = bytes.U32(exception.rva + 8);
    facts.address = bytes.U64(exception.rva + 24);
    const uint32_t contextSize = bytes.U32(exception.rva + 160);
    const uint32_t contextRva = bytes.U32(exception.rva + 164);
    // A context size of zero skips this check and leaves the stack pointer at 0 below, since
    // neither size test there passes; FindCaller then finds nothing.
    if (contextSize && !bytes.Inside(contextRva, contextSize)) {
        failure = "the exception's context lies outside the file";
        return false;
    }

    // The processor, from the system's description; without it, from the size
    // of the context (an x64 CONTEXT is 1232 bytes, an x86 one 716).
    if (systemInfo.found && systemInfo.size >= 2) {
        const uint16_t architecture = bytes.U16(systemInfo.rva);
        if (architecture != kArchitectureAmd64 && architecture != kArchitectureIntel) {
            failure = "a processor that is neither x64 nor x86 (" + std::to_string(architecture) + ")";
            return false;
        }
        facts.x64 = architecture == kArchitectureAmd64;
    } else {
        facts.x64 = contextSize >= 1232;
    }
    // The stack pointer is read only when the context reaches its slot: an x64 context needs at
    // least 0x98 + 8 bytes, an x86 one 0xC4 + 4; otherwise it stays 0, meaning unknown.
    if (facts.x64 && contextSize >= kRspAt + 8)
        facts.stackPointer = bytes.U64(contextRva + kRspAt);
    else if (!facts.x64 && contextSize >= kEspAt + 4)
        facts.stackPointer = bytes.U32(contextRva + kEspAt);

    uint32_t count = 0;
    if (moduleList.found) {
        if (!ListFits(bytes, moduleList, kModuleBytes, count)) {
            failure = "its module list does not fit its stream";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = moduleList.rva + 4 + uint64_t(i) * kModuleBytes;
            DumpModule module;
            module.base = bytes.U64(at);
            module.size = bytes.U32(at + 8);
            // A module names its path by an offset to a 32-bit byte count followed by that many
            // bytes of UTF-16.
            const uint32_t nameRva = bytes.U32(at + 20);
            if (!bytes.Inside(nameRva, 4)) {
                failure = "a module's name lies outside the file";
                return false;
            }
            const uint32_t nameBytes = bytes.U32(nameRva);
            // An odd count would split a UTF-16 unit, and the cap keeps one name from growing
            // beyond any real path. Example: a count of 24 gives a path of 12 units, read from
            // nameRva + 4 onwards.
            if (nameBytes % 2 != 0 || nameBytes > kMaxNameBytes || !bytes.Inside(uint64_t(nameRva) + 4, nameBytes)) {
                failure = "a module's name lies outside the file";
                return false;
            }
            module.path.resize(nameBytes / 2);
            for (uint32_t c = 0; c < nameBytes / 2; ++c)
                module.path[c] = char16_t(bytes.U16(uint64_t(nameRva) + 4 + uint64_t(c) * 2));
            facts.modules.push_back(std::move(module));
        }
    }

    // Used for stacks and memory ranges alike: the bytes a range claims must lie inside the file,
    // and even at size zero its offset may not pass the end.
    const auto memoryInside = [&](const DumpMemory& memory) { return bytes.Inside(memory.rva, memory.size); };
    if (threadList.found) {
        if (!ListFits(bytes, threadList, kThreadBytes, count)) {
            failure = "its thread list does not fit its stream";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = threadList.rva + 4 + uint64_t(i) * kThreadBytes;
            // Thread ids are kept for every record, even for those whose stack is empty.
            facts.threads.push_back(bytes.U32(at));
            DumpMemory stack;
            stack.start = bytes.U64(at + 24);
            stack.size = bytes.U32(at + 32);
            stack.rva = bytes.U32(at + 36);
            if (!memoryInside(stack)) {
                failure = "a thread's stack lies outside the file";
                return false;
            }
            // Empty ranges are left out of facts.memory, so FindCaller never meets one.
            if (stack.size)
                facts.memory.push_back(stack);
        }
    }
    // Memory-list ranges come after the thread stacks, so a stack is found first when both hold
    // the stack pointer.
    if (memoryList.found) {
        if (!ListFits(bytes, memoryList, kMemoryBytes, count)) {
            failure = "its memory list does not fit its stream";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = memoryList.rva + 4 + uint64_t(i) * kMemoryBytes;
            DumpMemory range;
            range.start = bytes.U64(at);
            range.size = bytes.U32(at + 8);
            range.rva = bytes.U32(at + 12);
            if (!memoryInside(range)) {
                failure = "a memory range lies outside the file";
                return false;
            }
            if (range.size)
                facts.memory.push_back(range);
        }
    }
    return true;
}

// Returns the first module in dump order whose image holds the address. Comparing address - base
// with size avoids forming base + size, which could wrap. Example: base 0x10000000 and size 0x5000
// hold 0x10004FFF but not 0x10005000.
int ModuleAt(const MiniDumpFacts& facts, uint64_t address)
{
    for (size_t i = 0; i < facts.modules.size(); ++i) {
        const DumpModule& module = facts.modules[i];
        if (address >= module.base && address - module.base < module.size)
            return int(i);
    }
    return -1;
}

std::u16string ModuleFileName(const std::u16string& path)
{
    // Splits at the last separator of either kind, so "C:\x\Foo.dll" and "a/b/Foo.dll" both give
    // "Foo.dll"; a path with no separator is returned whole.
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool IsSystemModule(const std::u16string& path)
{
    // Every test runs on an ASCII-lower-cased copy, so a path spelled "C:\Windows\System32\"
    // matches the folder test.
    const std::u16string full = LowerCase(path);
    // Under Wine as under Windows, the system's libraries live in the Windows folder.
    if (full.find(u"\\windows\\system32\\") != std::u16string::npos ||
        full.find(u"\\windows\\syswow64\\") != std::u16string::npos ||
        full.find(u"\\windows\\winsxs\\") != std::u16string::npos)
        return true;
    const std::u16string name = ModuleFileName(full);
    static const char16_t* const kNames[] = {u"ntdll.dll",  u"kernelbase.dll", u"kernel32.dll", u"ucrtbase.dll",
                                             u"msvcrt.dll", u"user32.dll",     u"win32u.dll",   u"gdi32.dll",
                                             u"gdi32full.dll", u"combase.dll", u"ole32.dll",    u"oleaut32.dll",
                                             u"rpcrt4.dll", u"advapi32.dll",   u"sechost.dll",  u"shell32.dll"};
    // Exact matches on the lower-cased file name alone.
    for (const char16_t* known : kNames) {
        if (name == known)
            return true;
    }
    // The compilers' runtimes, whatever their version: msvcp140.dll,
    // vcruntime140_1.dll, msvcr120.dll, libstdc++-6.dll, libgcc_s_seh-1.dll.
    for (const char16_t* prefix : {u"msvcp", u"msvcr", u"vcruntime", u"api-ms-win-", u"libstdc++", u"libgcc_s",
                                   u"libwinpthread"}) {
        // Prefixes cover every version: "msvcp140.dll" and "msvcp100.dll" both start with "msvcp".
        if (StartsWith(name, prefix))
            return true;
    }
    return false;
}

std::optional<DumpCaller> FindCaller(const uint8_t* data, size_t size, const MiniDumpFacts& facts)
{
    // A stack pointer of 0 means the context gave none.
    if (!facts.stackPointer)
        return std::nullopt;
    const CBytes bytes(data, size);
    // Each slot holds one pointer of the dumped process: 8 bytes on x64, 4 on x86.
    const uint32_t slot = facts.x64 ? 8 : 4;
    for (const DumpMemory& memory : facts.memory) {
        // Only the first range holding the stack pointer is scanned; the break after the inner
        // loop ends the search even when that scan found nothing.
        if (facts.stackPointer < memory.start || facts.stackPointer - memory.start >= memory.size)
            continue;
        // From the stack pointer up to the stack's end: what lies below it is
        // no frame any more.
        for (uint64_t at = facts.stackPointer - memory.start; at + slot <= memory.size; at += slot) {
            const uint64_t where = uint64_t(memory.rva) + at;
            if (!bytes.Inside(where, slot))
                break;
            const uint64_t value = slot == 8 ? bytes.U64(where) : bytes.U32(where);
            const int module = ModuleAt(facts, value);
            // The offset is the value minus the module's base: a value 0x1234 above a module's
            // base gives offset 0x1234.
            if (module >= 0 && !IsSystemModule(facts.modules[size_t(module)].path))
                return DumpCaller{module, value - facts.modules[size_t(module)].base};
        }
        break;
    }
    return std::nullopt;
}

} // namespace talvarine::client
