#include "client/PluginFile_win.h"

#include "client/FolderWalk_win.h"
#include "client/PeImage.h"
#include "client/ServerSession_win.h"
#include "client/Unicode.h"
#include "client/WinText_win.h"

#include <windows.h>

namespace talvarine::client {

const char kPathTooLong[] = "path too long for the scan server";

namespace {

// The file's bytes, mapped read-only for the header reader.
class CMappedFile
{
public:
    explicit CMappedFile(HANDLE file, uint64_t size)
    {
        if (size == 0 || size > SIZE_MAX)
            return;
        m_mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (m_mapping)
            m_base = static_cast<const uint8_t*>(MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0));
        if (m_base)
            m_size = size_t(size);
        else
            m_error = GetLastError();
    }
    ~CMappedFile()
    {
        if (m_base)
            UnmapViewOfFile(m_base);
        if (m_mapping)
            CloseHandle(m_mapping);
    }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    const uint8_t* Base() const { return m_base; }
    size_t Size() const { return m_size; }
    DWORD Error() const { return m_error; }

private:
    HANDLE m_mapping = nullptr;
    const uint8_t* m_base = nullptr;
    size_t m_size = 0;
    DWORD m_error = 0;
};

std::string ShortPathOf(const std::wstring& fullPath)
{
    const std::wstring extended = ExtendedPath(fullPath);
    std::wstring shortPath(extended.size() + 1, L'\0');
    const DWORD length = GetShortPathNameW(extended.c_str(), &shortPath[0], DWORD(shortPath.size()));
    if (length == 0 || length >= shortPath.size())
        return std::string();
    shortPath.resize(length);
    const std::wstring plain = FullPath(shortPath); // without the "\\?\" again
    // A volume without 8.3 names gives the long names back.
    if (plain.size() >= fullPath.size())
        return std::string();
    return Utf8FromWide(plain);
}

std::u16string AsU16(const std::string& utf8)
{
    return Utf16FromUtf8(utf8);
}

std::string PlatformOf(uint16_t machine)
{
    return machine == kMachineAmd64 ? "x64" : machine == kMachineI386 ? "x86" : "";
}

// Size and modification time of an open file. Not GetFileInformationByHandle:
// under Wine it also asks for the volume's serial number, which costs more
// than all the rest of an unchanged file's rescan.
bool ReadFacts(HANDLE file, FileFacts& facts)
{
    LARGE_INTEGER size = {};
    FILETIME written = {};
    if (!GetFileSizeEx(file, &size) || !GetFileTime(file, nullptr, nullptr, &written))
        return false;
    facts.size = uint64_t(size.QuadPart);
    facts.modified = IsoUtcFromFileTime((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return true;
}

// The 8.3 form only where the full path may not do (Wine finds it by listing
// the folder: for every file of a large folder, that adds up).
void RouteByPath(PluginFile& plugin)
{
    constexpr size_t kLongestSuffix = 9; // ">0000002E"
    if (AsU16(plugin.longPath).size() >= MAX_PATH || plugin.longPath.size() + kLongestSuffix > kMaxCommandBytes)
        plugin.shortPath = ShortPathOf(plugin.path);
    if (!ServerPath(plugin.longPath, plugin.shortPath))
        plugin.skip = kPathTooLong;
}

// A rescan's question, whether the file is still what the last scan saw,
// answered from its first page: mapping every file of a large folder costs
// more than the rest of an unchanged rescan (under Wine, a mapping is several
// round trips to the Wine server).
bool StillAsLastSeen(const std::wstring& fullPath, const CatalogueEntry& last, FileFacts& facts)
{
    HANDLE file = CreateFileW(ExtendedPath(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    uint8_t page[4096];
    DWORD got = 0;
    const bool read = ReadFacts(file, facts) && ReadFile(file, page, sizeof page, &got, nullptr);
    CloseHandle(file);
    if (!read)
        return false;
    if (facts.size != last.file.size || facts.modified != last.file.modified)
        return false;
    const PeImage header = ReadPeImage(page, got);
    facts.peTimestamp = header.timestamp;
    return header.isImage && header.isDll && facts.peTimestamp == last.file.peTimestamp &&
           PlatformOf(header.machine) == last.platform;
}

} // namespace

std::string CommandPrefix(PluginFormat format)
{
    return format == PluginFormat::Vst2 ? std::string() : std::string(FormatName(format)) + "|";
}

PluginFile ExaminePluginFile(const std::wstring& fullPath, PluginFormat format, const CatalogueEntry* last)
{
    PluginFile plugin;
    plugin.path = fullPath;
    plugin.format = format;
    plugin.longPath = Utf8FromWide(fullPath);

    if (last && !last->platform.empty() && StillAsLastSeen(fullPath, *last, plugin.facts)) {
        plugin.platform = last->platform;
        RouteByPath(plugin);
        return plugin;
    }

    HANDLE file = CreateFileW(ExtendedPath(fullPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        plugin.skip = "cannot read the file: " + SystemMessage(GetLastError());
        return plugin;
    }
    if (!ReadFacts(file, plugin.facts)) {
        plugin.skip = "cannot read the file: " + SystemMessage(GetLastError());
        CloseHandle(file);
        return plugin;
    }
    PeImage image;
    {
        CMappedFile bytes(file, plugin.facts.size);
        if (plugin.facts.size && !bytes.Base()) {
            plugin.skip = "cannot read the file: " + SystemMessage(bytes.Error());
            CloseHandle(file);
            return plugin;
        }
        image = ReadPeImage(bytes.Base(), bytes.Size());
    }
    CloseHandle(file);
    plugin.facts.peTimestamp = image.timestamp;

    if (!image.isImage) {
        plugin.skip = "not a library";
        return plugin;
    }
    plugin.platform = PlatformOf(image.machine);
    if (plugin.platform.empty()) {
        plugin.skip = "unsupported processor " + MachineName(image.machine);
        return plugin;
    }
    if (!image.isDll) {
        plugin.skip = "not a library (a program)";
        return plugin;
    }
    // Exports that cannot be read (a packed or damaged file) are for the server to find.
    const bool exported = format == PluginFormat::Vst3   ? image.exportsGetPluginFactory
                          : format == PluginFormat::Clap ? image.exportsClapEntry
                                                         : image.exportsVstPluginMain || image.exportsMain;
    if (image.exportsKnown && !exported) {
        plugin.skip = format == PluginFormat::Vst3   ? "not a VST3 module"
                      : format == PluginFormat::Clap ? "not a CLAP plug-in"
                                                     : "not a VST2 plug-in";
        return plugin;
    }
    RouteByPath(plugin);
    return plugin;
}

std::optional<std::string> ServerPath(const std::string& longPath, const std::string& shortPath,
                                      const std::string& suffix)
{
    const auto fits = [&](const std::string& path) {
        return !path.empty() && path.size() + suffix.size() <= kMaxCommandBytes;
    };
    const bool classicLength = AsU16(longPath).size() < MAX_PATH;
    if (fits(longPath) && (classicLength || !fits(shortPath) || AsU16(shortPath).size() >= MAX_PATH))
        return longPath;
    if (fits(shortPath))
        return shortPath;
    return std::nullopt;
}

} // namespace talvarine::client
