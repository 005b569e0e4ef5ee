#include "client/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvarine::client {

namespace {

// Offsets into the PE structures (winnt.h names in the comments). Declared
// here because this file reads bytes on any platform.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kDosLfanew = 0x3C;       // IMAGE_DOS_HEADER.e_lfanew
constexpr size_t kFileHeaderSize = 20;    // IMAGE_FILE_HEADER
constexpr size_t kSectionHeaderSize = 40; // IMAGE_SECTION_HEADER
constexpr size_t kExportDirectorySize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kFileDll = 0x2000; // IMAGE_FILE_DLL

// Every read of the file goes through here: an offset and a length that do
// not lie wholly inside the bytes give nothing, whatever their values.
class CBytes
{
public:
    CBytes(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    size_t Size() const { return m_size; }

    bool Holds(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }

    bool U16(uint64_t offset, uint16_t& value) const
    {
        if (!Holds(offset, 2))
            return false;
        const uint8_t* at = m_data + offset;
        value = uint16_t(at[0] | (at[1] << 8));
        return true;
    }

    bool U32(uint64_t offset, uint32_t& value) const
    {
        if (!Holds(offset, 4))
            return false;
        const uint8_t* at = m_data + offset;
        value = uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
        return true;
    }

    const uint8_t* At(uint64_t offset) const { return m_data + offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Maps addresses of the loaded image (RVAs) to file offsets through the
// section table, which a damaged or hostile file may fill with anything.
class CImageMap
{
public:
    CImageMap(const CBytes& bytes, uint64_t tableOffset, uint16_t count, uint32_t headersSize)
        : m_bytes(bytes), m_headersSize(headersSize)
    {
        for (uint16_t i = 0; i < count; ++i) {
            uint64_t at = tableOffset + uint64_t(i) * kSectionHeaderSize;
            SSection section;
            if (!bytes.U32(at + 8, section.virtualSize) || !bytes.U32(at + 12, section.virtualAddress) ||
                !bytes.U32(at + 16, section.rawSize) || !bytes.U32(at + 20, section.rawOffset))
                break; // the table runs past the end of the file
            // Bytes past the raw data read as zeros when loaded: no export data
            // that a reader of the file could see.
            section.mapped = section.rawSize;
            if (section.virtualSize && section.virtualSize < section.mapped)
                section.mapped = section.virtualSize;
            if (section.mapped)
                m_sections.push_back(section);
        }
        // Sorted, so that a lookup costs the same for the tenth and the
        // 65535th section: a hostile file may declare that many.
        std::stable_sort(m_sections.begin(), m_sections.end(),
                         [](const SSection& a, const SSection& b) { return a.virtualAddress < b.virtualAddress; });
    }

    // The file offset of `length` bytes at `rva`, and how many bytes of the
    // same section are there from it; false when they are not all in the file.
    bool Find(uint32_t rva, uint64_t length, uint64_t& offset, uint64_t& available) const
    {
        auto after = std::upper_bound(m_sections.begin(), m_sections.end(), rva,
                                      [](uint32_t value, const SSection& s) { return value < s.virtualAddress; });
        if (after != m_sections.begin()) {
            const SSection& section = *(after - 1);
            uint64_t into = rva - section.virtualAddress;
            if (into < section.mapped)
                return Span(uint64_t(section.rawOffset) + into, section.mapped - into, length, offset, available);
        }
        // The headers are mapped at the start of the image, where RVA and offset agree.
        if (rva < m_headersSize)
            return Span(rva, m_headersSize - rva, length, offset, available);
        return false;
    }

private:
    struct SSection
    {
        uint32_t virtualAddress = 0;
        uint32_t virtualSize = 0;
        uint32_t rawSize = 0;
        uint32_t rawOffset = 0;
        uint64_t mapped = 0;
    };

    bool Span(uint64_t start, uint64_t inSection, uint64_t length, uint64_t& offset, uint64_t& available) const
    {
        if (!m_bytes.Holds(start, 0))
            return false;
        if (inSection > m_bytes.Size() - start)
            inSection = m_bytes.Size() - start;
        if (length > inSection)
            return false;
        offset = start;
        available = inSection;
        return true;
    }

    const CBytes& m_bytes;
    uint32_t m_headersSize;
    std::vector<SSection> m_sections;
};

enum class EName { Unreadable, VstPluginMain, Main, GetPluginFactory, ClapEntry, Other };

EName ReadExportName(const CBytes& bytes, const CImageMap& map, uint32_t rva)
{
    uint64_t offset = 0, available = 0;
    if (!map.Find(rva, 1, offset, available))
        return EName::Unreadable;
    // The entry points of the three formats; compared with their terminators,
    // so at most one byte past the longest name is read.
    static const struct
    {
        const char* text;
        size_t size; // with the terminator
        EName name;
    } kNames[] = {{"VSTPluginMain", 14, EName::VstPluginMain},
                  {"main", 5, EName::Main},
                  {"GetPluginFactory", 17, EName::GetPluginFactory},
                  {"clap_entry", 11, EName::ClapEntry}};
    constexpr uint64_t kLongest = 17;
    uint64_t compared = available < kLongest ? available : kLongest;
    const uint8_t* name = bytes.At(offset);
    for (const auto& known : kNames) {
        if (compared >= known.size && std::memcmp(name, known.text, known.size) == 0)
            return known.name;
    }
    if (!std::memchr(name, 0, size_t(compared)) && compared == available)
        return EName::Unreadable; // no terminator before the end of the section
    return EName::Other;
}

void ReadExports(const CBytes& bytes, const CImageMap& map, uint32_t directoryRva, PeImage& image)
{
    uint64_t directory = 0, available = 0;
    uint32_t count = 0, namesRva = 0;
    if (!map.Find(directoryRva, kExportDirectorySize, directory, available) ||
        !bytes.U32(directory + 24, count) || !bytes.U32(directory + 32, namesRva)) {
        image.problem = "export directory outside the file's data";
        return;
    }
    uint64_t names = 0;
    if (count && !map.Find(namesRva, uint64_t(count) * 4, names, available)) {
        image.problem = "export name table outside the file's data";
        return;
    }
    image.exportsKnown = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameRva = 0;
        bytes.U32(names + uint64_t(i) * 4, nameRva); // inside: the table was found whole
        switch (ReadExportName(bytes, map, nameRva)) {
        case EName::VstPluginMain: image.exportsVstPluginMain = true; break;
        case EName::Main: image.exportsMain = true; break;
        case EName::GetPluginFactory: image.exportsGetPluginFactory = true; break;
        case EName::ClapEntry: image.exportsClapEntry = true; break;
        case EName::Other: break;
        case EName::Unreadable:
            // That name may be either entry point: only loading can tell now.
            image.problem = "export name " + std::to_string(i) + " outside the file's data";
            image.exportsKnown = false;
            return;
        }
        if (image.exportsVstPluginMain && image.exportsMain && image.exportsGetPluginFactory && image.exportsClapEntry)
            return;
    }
}

} // namespace

PeImage ReadPeImage(const uint8_t* data, size_t size)
{
    PeImage image;
    CBytes bytes(data, size);
    auto notImage = [&](const char* problem) {
        image.problem = problem;
        return image;
    };

    if (bytes.Size() == 0)
        return notImage("empty file");
    uint16_t dosMagic = 0;
    if (!bytes.U16(0, dosMagic) || dosMagic != 0x5A4D) // "MZ"
        return notImage("no MZ signature");
    uint32_t peOffset = 0;
    if (bytes.Size() < kDosHeaderSize || !bytes.U32(kDosLfanew, peOffset))
        return notImage("DOS header cut off");
    uint32_t signature = 0;
    if (!bytes.U32(peOffset, signature))
        return notImage("PE header offset past the end of the file");
    if (signature != 0x00004550) // "PE\0\0"
        return notImage("no PE signature");

    uint64_t fileHeader = uint64_t(peOffset) + 4;
    uint16_t sectionCount = 0, optionalSize = 0, characteristics = 0;
    if (!bytes.Holds(fileHeader, kFileHeaderSize))
        return notImage("file header cut off");
    bytes.U16(fileHeader + 0, image.machine);
    bytes.U16(fileHeader + 2, sectionCount);
    bytes.U32(fileHeader + 4, image.timestamp);
    bytes.U16(fileHeader + 16, optionalSize);
    bytes.U16(fileHeader + 18, characteristics);
    image.isDll = (characteristics & kFileDll) != 0;

    uint64_t optional = fileHeader + kFileHeaderSize;
    uint16_t optionalMagic = 0;
    if (optionalSize < 2 || !bytes.U16(optional, optionalMagic))
        return notImage("optional header cut off");
    if (optionalMagic != kPe32Magic && optionalMagic != kPe32PlusMagic)
        return notImage("unknown optional header kind");
    bool plus = optionalMagic == kPe32PlusMagic;
    uint64_t directoryCountAt = optional + (plus ? 108 : 92);
    uint64_t directoriesAt = optional + (plus ? 112 : 96);
    uint32_t headersSize = 0;
    if (!bytes.Holds(optional, optionalSize) || optionalSize < 64 || !bytes.U32(optional + 60, headersSize))
        return notImage("optional header cut off");
    image.isImage = true;

    // The export directory is entry 0 of the data directories, when the
    // optional header is long enough to hold it and says it has it.
    uint32_t directoryCount = 0, exportRva = 0, exportSize = 0;
    uint64_t optionalEnd = optional + optionalSize;
    if (directoriesAt + 8 > optionalEnd || !bytes.U32(directoryCountAt, directoryCount) || directoryCount == 0 ||
        !bytes.U32(directoriesAt, exportRva) || !bytes.U32(directoriesAt + 4, exportSize) || exportRva == 0 ||
        exportSize == 0) {
        image.exportsKnown = true; // a library without exports
        return image;
    }
    CImageMap map(bytes, optionalEnd, sectionCount, headersSize);
    ReadExports(bytes, map, exportRva, image);
    return image;
}

std::string MachineName(uint16_t machine)
{
    switch (machine) {
    case kMachineI386: return "x86";
    case kMachineAmd64: return "x64";
    case kMachineArm64: return "arm64";
    case 0x01C0:
    case 0x01C4: return "arm";
    case 0x0200: return "ia64";
    default: break;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(machine));
    return text;
}

} // namespace talvarine::client
