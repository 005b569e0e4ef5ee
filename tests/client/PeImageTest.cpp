/*
 * Builds small PE images byte by byte from a spec and reads them back with ReadPeImage, checking
 * machine, timestamp, the DLL flag and which entry-point names the export table lists. The offset
 * constants and Put helpers are shared by the builder and by the tests that overwrite single
 * fields, so a change to the builder's layout moves every damaged field with it. Other tests hand
 * the reader truncated, field-corrupted and randomly damaged copies and require that it gives a
 * problem whenever it refuses an image and calls the exports known only when it saw them.
 */
#include "client/PeImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// A small PE image built byte by byte: DOS header, PE header, one section
// holding the export directory, its name table and the names.
struct SImageSpec
{
    uint16_t machine = kMachineAmd64;
    // Chooses the PE32+ optional header (magic 0x20B, 240 bytes) over PE32 (0x10B, 224 bytes),
    // which moves the data directories and the section table.
    bool pe32Plus = true;
    uint16_t characteristics = 0x2022; // IMAGE_FILE_DLL | LARGE_ADDRESS_AWARE | EXECUTABLE_IMAGE
    uint32_t timestamp = 0x5F5E1000;
    // Written in this order to the name table, with ordinal i for the i-th name.
    std::vector<std::string> exports = {"VSTPluginMain", "main"};
    // When false, the export directory entry stays zero, as in a library that exports nothing.
    bool exportDirectory = true;
};

// Where the builder put things, for the tests that break them.
constexpr size_t kPeOffset = 0x80;
// The file header follows the four-byte PE signature, and the optional header follows the 20-byte
// file header, so with the signature at 0x80 they start at 0x84 and 0x98.
constexpr size_t kFileHeader = kPeOffset + 4;
constexpr size_t kOptional = kFileHeader + 20;
// The one section is mapped at RVA 0x1000 and stored at file offset 0x400, so an RVA r inside it
// sits at file offset r - 0x1000 + 0x400.
constexpr uint32_t kSectionRva = 0x1000;
constexpr size_t kSectionRaw = 0x400;

size_t OptionalSize(bool plus) { return plus ? 240 : 224; }
size_t SectionTable(bool plus) { return kOptional + OptionalSize(plus); }
// The data directories begin 112 bytes into a PE32+ optional header and 96 into a PE32 one, and
// the export directory is their first entry; for PE32+ that is 0x98 + 112 = 0x108.
size_t ExportDirectoryEntry(bool plus) { return kOptional + (plus ? 112 : 96); }

// Little-endian, and through at(), so a write past the vector throws instead of landing outside
// it.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value)
{
    bytes.at(at) = uint8_t(value);
    bytes.at(at + 1) = uint8_t(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = uint8_t(value >> (8 * i));
}

// The section is laid out first because the headers need its size: a 40-byte export directory,
// then 4 bytes per name pointer, 2 per ordinal, then the NUL-terminated names. With the default
// two exports the pointers start at 40, the ordinals at 48 and the names at 52, so VSTPluginMain
// is at RVA 0x1034, main at 0x1042, and the section is 71 bytes.
std::vector<uint8_t> BuildImage(const SImageSpec& spec)
{
    // The section: export directory (40 bytes), name pointers, ordinals, names.
    std::vector<uint8_t> section(40);
    uint32_t count = uint32_t(spec.exports.size());
    uint32_t namePointers = 40;
    uint32_t ordinals = namePointers + 4 * count;
    uint32_t names = ordinals + 2 * count;
    section.resize(names);
    Put32(section, 20, count);                      // NumberOfFunctions
    Put32(section, 24, count);                      // NumberOfNames
    Put32(section, 32, kSectionRva + namePointers); // AddressOfNames
    Put32(section, 36, kSectionRva + ordinals);     // AddressOfNameOrdinals
    for (uint32_t i = 0; i < count; ++i) {
        // Taken before the name is appended, so the pointer lands on the name's first byte.
        Put32(section, namePointers + 4 * i, kSectionRva + uint32_t(section.size()));
        Put16(section, ordinals + 2 * i, uint16_t(i));
        section.insert(section.end(), spec.exports[i].begin(), spec.exports[i].end());
        section.push_back(0);
    }

    // Everything between the headers and 0x400 stays zero, and the file ends exactly at the
    // section's last byte.
    std::vector<uint8_t> bytes(kSectionRaw + section.size());
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3C, kPeOffset);
    std::memcpy(&bytes[kPeOffset], "PE\0\0", 4);
    Put16(bytes, kFileHeader + 0, spec.machine);
    Put16(bytes, kFileHeader + 2, 1); // one section
    Put32(bytes, kFileHeader + 4, spec.timestamp);
    Put16(bytes, kFileHeader + 16, uint16_t(OptionalSize(spec.pe32Plus)));
    Put16(bytes, kFileHeader + 18, spec.characteristics);
    Put16(bytes, kOptional, spec.pe32Plus ? 0x20B : 0x10B);
    Put32(bytes, kOptional + 60, 0x400); // SizeOfHeaders
    // NumberOfRvaAndSizes: 16 data directories, so the export entry lies inside the declared
    // count.
    Put32(bytes, kOptional + (spec.pe32Plus ? 108 : 92), 16);
    if (spec.exportDirectory) {
        // The directory's size is the whole section, names included, not only its 40-byte header.
        Put32(bytes, ExportDirectoryEntry(spec.pe32Plus), kSectionRva);
        Put32(bytes, ExportDirectoryEntry(spec.pe32Plus) + 4, uint32_t(section.size()));
    }
    size_t header = SectionTable(spec.pe32Plus);
    std::memcpy(&bytes[header], ".edata", 6);
    Put32(bytes, header + 8, uint32_t(section.size())); // VirtualSize
    Put32(bytes, header + 12, kSectionRva);
    Put32(bytes, header + 16, uint32_t(section.size())); // SizeOfRawData
    Put32(bytes, header + 20, kSectionRaw);
    std::memcpy(&bytes[kSectionRaw], section.data(), section.size());
    return bytes;
}

// Read from a heap block of exactly the file's size, so that AddressSanitizer
// sees any read past its end.
PeImage Read(const std::vector<uint8_t>& bytes)
{
    // An empty vector passes nullptr with length 0, since its data() need not point at any heap
    // block the sanitizer could watch.
    if (bytes.empty())
        return ReadPeImage(nullptr, 0);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    return ReadPeImage(exact.get(), bytes.size());
}

struct SGoodRow
{
    const char* what;
    SImageSpec spec;
    bool vstPluginMain;
    bool main;
};

// Only machine, kind and exports change; characteristics, timestamp and the export directory keep
// their defaults, which the checks below rely on.
SImageSpec Spec(uint16_t machine, bool plus, std::vector<std::string> exports)
{
    SImageSpec spec;
    spec.machine = machine;
    spec.pe32Plus = plus;
    spec.exports = std::move(exports);
    return spec;
}

TEST(PeImage, ReadsMachineAndEntryPoints)
{
    // The rows with names that only begin alike and with no names show that only exact names count
    // and that an empty name table is still a known, empty export list.
    const SGoodRow rows[] = {
        {"x64 with both", Spec(kMachineAmd64, true, {"VSTPluginMain", "main"}), true, true},
        {"x86 with both", Spec(kMachineI386, false, {"VSTPluginMain", "main"}), true, true},
        {"arm64 with VSTPluginMain", Spec(kMachineArm64, true, {"VSTPluginMain"}), true, false},
        {"main only", Spec(kMachineI386, false, {"main"}), false, true},
        {"neither", Spec(kMachineAmd64, true, {"DllRegisterServer", "GetPluginFactory"}), false, false},
        {"names that only begin alike", Spec(kMachineAmd64, true, {"VSTPluginMainX", "mai", "mainly", "Main"}), false,
         false},
        {"among many", Spec(kMachineI386, false, {"a", "b", "main", "c", "VSTPluginMain", "zz"}), true, true},
        {"no names", Spec(kMachineAmd64, true, {}), false, false},
    };
    for (const SGoodRow& row : rows) {
        PeImage image = Read(BuildImage(row.spec));
        EXPECT_TRUE(image.isImage) << row.what << ": " << image.problem;
        EXPECT_EQ(image.problem, "") << row.what;
        EXPECT_EQ(image.machine, row.spec.machine) << row.what;
        EXPECT_EQ(image.timestamp, 0x5F5E1000u) << row.what;
        EXPECT_TRUE(image.isDll) << row.what;
        EXPECT_TRUE(image.exportsKnown) << row.what;
        EXPECT_EQ(image.exportsVstPluginMain, row.vstPluginMain) << row.what;
        EXPECT_EQ(image.exportsMain, row.main) << row.what;
    }
}

// The VST3 and CLAP entry points, by their exact names only.
TEST(PeImage, ReadsTheModuleEntryPoints)
{
    struct SRow
    {
        const char* what;
        std::vector<std::string> exports;
        bool getPluginFactory, clapEntry;
    };
    // Case variants and prefixes are not matches, and VSTPluginMain alone sets neither the VST3
    // nor the CLAP entry.
    const SRow rows[] = {
        {"VST3 module", {"ExitDll", "GetPluginFactory", "InitDll"}, true, false},
        {"CLAP plug-in", {"clap_entry"}, false, true},
        {"all three formats", {"GetPluginFactory", "VSTPluginMain", "clap_entry", "main"}, true, true},
        {"names that only begin alike", {"GetPluginFactor", "GetPluginFactory2", "clap_entry_", "clap_entr"}, false,
         false},
        {"other case", {"getPluginFactory", "CLAP_ENTRY"}, false, false},
        {"VST2 only", {"VSTPluginMain"}, false, false},
    };
    for (const SRow& row : rows) {
        PeImage image = Read(BuildImage(Spec(kMachineAmd64, true, row.exports)));
        EXPECT_TRUE(image.exportsKnown) << row.what << ": " << image.problem;
        EXPECT_EQ(image.exportsGetPluginFactory, row.getPluginFactory) << row.what;
        EXPECT_EQ(image.exportsClapEntry, row.clapEntry) << row.what;
    }
}

TEST(PeImage, ProgramAndLibraryWithoutExports)
{
    SImageSpec program;
    // Clears the 0x2000 bit of the default 0x2022, the DLL bit, so the file reads as a program.
    program.characteristics = 0x0022;
    PeImage image = Read(BuildImage(program));
    EXPECT_TRUE(image.isImage);
    EXPECT_FALSE(image.isDll);

    SImageSpec noExports;
    noExports.exportDirectory = false;
    image = Read(BuildImage(noExports));
    EXPECT_TRUE(image.isImage);
    EXPECT_TRUE(image.exportsKnown) << "a library without an export directory exports nothing";
    EXPECT_FALSE(image.exportsVstPluginMain);
    EXPECT_FALSE(image.exportsMain);
}

TEST(PeImage, MachineNames)
{
    // Unknown codes print as 0x with four uppercase hex digits, zero included, and two different
    // codes both print as arm.
    EXPECT_EQ(MachineName(0x14C), "x86");
    EXPECT_EQ(MachineName(0x8664), "x64");
    EXPECT_EQ(MachineName(0xAA64), "arm64");
    EXPECT_EQ(MachineName(0x1C4), "arm");
    EXPECT_EQ(MachineName(0x1C0), "arm");
    EXPECT_EQ(MachineName(0x200), "ia64");
    EXPECT_EQ(MachineName(0x1234), "0x1234");
    EXPECT_EQ(MachineName(0), "0x0000");
}

struct SNotImageRow
{
    const char* what;
    std::vector<uint8_t> bytes;
    const char* problem;
};

// The string's bytes with no terminating NUL, so a file can be exactly that text.
std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(PeImage, TellsWhyAFileIsNotAnImage)
{
    std::vector<uint8_t> good = BuildImage(SImageSpec());
    // Both lambdas return a changed copy of good and leave it intact for the next row.
    auto changed = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        Put32(bytes, at, value);
        return bytes;
    };
    auto changed16 = [&](size_t at, uint16_t value) {
        std::vector<uint8_t> bytes = good;
        Put16(bytes, at, value);
        return bytes;
    };
    // Each row breaks one step of the header walk: file size, MZ, a 64-byte DOS header, e_lfanew
    // within the file, the signature, the optional header's size and its magic. The two largest
    // e_lfanew values would wrap a 32-bit offset plus 4, good.size() - 2 leaves only two bytes for
    // the four-byte signature, and e_lfanew 0 finds MZ where the signature should be.
    const SNotImageRow rows[] = {
        {"zero-length file", {}, "empty file"},
        {"one byte", {'M'}, "no MZ signature"},
        {"text file named .dll", Text("This is not a library.\r\n"), "no MZ signature"},
        {"MZ alone", Text("MZ"), "DOS header cut off"},
        {"DOS header cut off", std::vector<uint8_t>(good.begin(), good.begin() + 63), "DOS header cut off"},
        {"e_lfanew past the end", changed(0x3C, 0xFFFFFFF0), "PE header offset past the end of the file"},
        {"e_lfanew at the last bytes", changed(0x3C, uint32_t(good.size() - 2)),
         "PE header offset past the end of the file"},
        {"e_lfanew at the largest value", changed(0x3C, 0xFFFFFFFF), "PE header offset past the end of the file"},
        {"no PE signature", changed(kPeOffset, 0x00004551), "no PE signature"},
        {"e_lfanew pointing into the DOS header", changed(0x3C, 0), "no PE signature"},
        {"optional header size 0", changed16(kFileHeader + 16, 0), "optional header cut off"},
        {"optional header larger than the file", changed16(kFileHeader + 16, 0xFFFF), "optional header cut off"},
        {"unknown optional header", changed16(kOptional, 0x107), "unknown optional header kind"},
    };
    for (const SNotImageRow& row : rows) {
        PeImage image = Read(row.bytes);
        EXPECT_FALSE(image.isImage) << row.what;
        EXPECT_EQ(image.problem, row.problem) << row.what;
    }
}

struct SExportsRow
{
    const char* what;
    std::vector<uint8_t> bytes;
    bool known;
};

// Section tables and export directories that lie: the reader neither reads
// outside the file nor calls the exports known when it could not see them.
TEST(PeImage, DamagedExportsAreUnknownNeverGuessed)
{
    // Offsets below are file offsets into the default PE32+ image: the section header, the export
    // data directory entry, and the export directory itself at 0x400.
    const SImageSpec spec;
    std::vector<uint8_t> good = BuildImage(spec);
    size_t section = SectionTable(true);
    size_t entry = ExportDirectoryEntry(true);
    size_t directory = kSectionRaw;
    auto changed = [&](std::initializer_list<std::pair<size_t, uint32_t>> changes) {
        std::vector<uint8_t> bytes = good;
        for (const auto& change : changes)
            Put32(bytes, change.first, change.second);
        return bytes;
    };
    // Each row overwrites 32-bit fields: at 8, 16 and 20 in the section header lie VirtualSize,
    // SizeOfRawData and PointerToRawData, and at 24, 32 and 40 in the export directory lie
    // NumberOfNames, AddressOfNames and the first name pointer. Rows marked known still expect a
    // full read, for instance a name pointer at the section's last byte, which is the final NUL of
    // main and so an empty name inside the file.
    const SExportsRow rows[] = {
        {"export RVA outside any section", changed({{entry, 0x9000}}), false},
        {"export RVA at the top of the address space", changed({{entry, 0xFFFFFFF0}}), false},
        {"export directory across the section's end", changed({{entry, kSectionRva + uint32_t(good.size() - kSectionRaw) - 8}}), false},
        {"section raw size larger than the file", changed({{section + 16, 0xFFFFFFFF}, {section + 8, 0}}), true},
        {"section raw data past the end", changed({{section + 20, 0xFFFFFF00}}), false},
        {"section raw size 0", changed({{section + 16, 0}}), false},
        {"virtual size shorter than the directory", changed({{section + 8, 16}}), false},
        {"section count past the end of the file", [&] {
             std::vector<uint8_t> bytes = good;
             // A section count of 0xFFFF runs the section table past the end of the file, yet the
             // row still expects the exports known.
             Put16(bytes, kFileHeader + 2, 0xFFFF);
             return bytes;
         }(), true},
        {"no sections", [&] {
             std::vector<uint8_t> bytes = good;
             // Zero sections leave the export RVA with nothing to map into.
             Put16(bytes, kFileHeader + 2, 0);
             return bytes;
         }(), false},
        {"name count beyond the file", changed({{directory + 24, 0xFFFFFFFF}}), false},
        {"name table outside any section", changed({{directory + 32, 0x7000}}), false},
        {"first name pointer out of range", changed({{directory + 40, 0x12345678}}), false},
        {"name pointer into the headers", changed({{directory + 40, 0x10}}), true},
        {"name pointer at the last byte", changed({{directory + 40, kSectionRva + uint32_t(good.size() - kSectionRaw) - 1}}), true},
        {"name pointer one past the end", changed({{directory + 40, kSectionRva + uint32_t(good.size() - kSectionRaw)}}), false},
        {"data directory count 0", changed({{kOptional + 108, 0}}), true},
    };
    for (const SExportsRow& row : rows) {
        PeImage image = Read(row.bytes);
        EXPECT_TRUE(image.isImage) << row.what << ": " << image.problem;
        EXPECT_EQ(image.exportsKnown, row.known) << row.what << ": " << image.problem;
        // Exports that could not be read must come with a problem text saying why.
        if (!row.known) {
            EXPECT_NE(image.problem, "") << row.what;
        }
    }
}

// A name without its terminator at the very end of the file.
TEST(PeImage, NameRunningToTheEndOfTheFile)
{
    // The second name is one letter short of VSTPluginMain, so reading past its cut end must not
    // turn it into a match.
    SImageSpec spec;
    spec.exports = {"main", "VSTPluginMai"};
    std::vector<uint8_t> bytes = BuildImage(spec);
    bytes.pop_back(); // the last name's terminator
    size_t section = SectionTable(true);
    // Raw and virtual size shrink by the removed byte, so the section still ends exactly at the
    // file's end with the last name unterminated.
    Put32(bytes, section + 16, uint32_t(bytes.size() - kSectionRaw));
    Put32(bytes, section + 8, uint32_t(bytes.size() - kSectionRaw));
    PeImage image = Read(bytes);
    EXPECT_TRUE(image.exportsMain);
    EXPECT_FALSE(image.exportsVstPluginMain);
    // main was found before the cut name, but the export list as a whole is not known.
    EXPECT_FALSE(image.exportsKnown);
}

// Every length of a good image, cut short: the reader must stay inside the
// bytes (AddressSanitizer watches), and whatever it calls known is right.
TEST(PeImage, TruncatedAtEveryLength)
{
    // Both header kinds, each cut to every length from 0 up to one byte short of the whole file.
    for (bool plus : {true, false}) {
        SImageSpec spec;
        spec.pe32Plus = plus;
        spec.machine = plus ? kMachineAmd64 : kMachineI386;
        spec.exports = {"a", "VSTPluginMain", "b"};
        std::vector<uint8_t> good = BuildImage(spec);
        for (size_t length = 0; length < good.size(); ++length) {
            PeImage image = Read(std::vector<uint8_t>(good.begin(), good.begin() + length));
            // Below the end of the optional header, 0x98 + 240 = 392 bytes for PE32+ and 0x98 +
            // 224 = 376 for PE32, the file is not an image.
            if (length < kOptional + OptionalSize(plus)) {
                EXPECT_FALSE(image.isImage) << length;
                continue;
            }
            EXPECT_TRUE(image.isImage) << length;
            EXPECT_EQ(image.machine, spec.machine) << length;
            // Never "exports neither" for a plug-in whose names were cut off.
            if (image.exportsKnown) {
                EXPECT_TRUE(image.exportsVstPluginMain) << length;
            }
        }
    }
}

// Random damage to a good image: nothing but bounded reads (AddressSanitizer
// watches), whatever the bytes say.
TEST(PeImage, SurvivesRandomDamage)
{
    // A fixed seed makes every run damage the same bytes, so a failure can be replayed.
    std::mt19937 random(12);
    for (bool plus : {true, false}) {
        SImageSpec spec;
        spec.pe32Plus = plus;
        const std::vector<uint8_t> good = BuildImage(spec);
        for (int round = 0; round < 20000; ++round) {
            std::vector<uint8_t> bytes = good;
            int changes = 1 + int(random() % 8);
            for (int i = 0; i < changes; ++i) {
                size_t at = random() % bytes.size();
                // Mostly the header and directory bytes, where the values are.
                if (random() % 2)
                    at = random() % std::min<size_t>(bytes.size(), 0x480);
                // About one write in three is 0xFF, which pushes counts, sizes and offsets to
                // their largest values.
                bytes[at] = uint8_t(random() % 3 == 0 ? 0xFF : random());
            }
            // About one round in four also cuts the file to a random shorter length, possibly
            // zero.
            if (random() % 4 == 0)
                bytes.resize(random() % bytes.size());
            PeImage image = Read(bytes);
            // Damage may still leave a readable image; only a refusal without a reason fails the
            // test.
            if (!image.isImage) {
                EXPECT_NE(image.problem, "");
            }
        }
    }
}

} // namespace
