#include "client/DumpTriage_win.h"

#include "client/MiniDump.h"
#include "client/Outcome.h"
#include "client/WinText_win.h"

#include <dbghelp.h>

#include <cstdio>
#include <mutex>

namespace talvarine::client {

namespace {

using ReadDumpStreamProc = decltype(&MiniDumpReadDumpStream);

// DbgHelp is not thread-safe: every call into it, from every scanning thread of
// the process, holds this lock.
std::mutex& DbgHelpLock()
{
    static std::mutex lock;
    return lock;
}

// DbgHelp from the system folder only, by its full path: a dbghelp.dll beside
// the host program or in the current folder is not ours to trust. Loaded once;
// called with DbgHelpLock held.
ReadDumpStreamProc LoadDumpReader()
{
    static ReadDumpStreamProc reader = [] {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (!length || length >= MAX_PATH)
            return ReadDumpStreamProc(nullptr);
        HMODULE library = LoadLibraryExW((std::wstring(folder, length) + L"\\dbghelp.dll").c_str(), nullptr,
                                         LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library)
            return ReadDumpStreamProc(nullptr);
        return reinterpret_cast<ReadDumpStreamProc>(
            reinterpret_cast<void*>(GetProcAddress(library, "MiniDumpReadDumpStream")));
    }();
    return reader;
}

std::string Hex(uint64_t value, int minimumDigits = 1)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%0*llX", minimumDigits, static_cast<unsigned long long>(value));
    return text;
}

// The dump's bytes mapped read-only; every stream is checked to lie inside them.
class CMappedDump
{
public:
    explicit CMappedDump(const std::wstring& path)
    {
        m_file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) {
            m_error = GetLastError();
            return;
        }
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(m_file, &size) || size.QuadPart <= 0 || uint64_t(size.QuadPart) > SIZE_MAX) {
            m_error = ERROR_FILE_INVALID;
            return;
        }
        m_mapping = CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (m_mapping)
            m_base = static_cast<const uint8_t*>(MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0));
        if (!m_base)
            m_error = GetLastError();
        else
            m_size = size_t(size.QuadPart);
    }
    ~CMappedDump()
    {
        if (m_base)
            UnmapViewOfFile(m_base);
        if (m_mapping)
            CloseHandle(m_mapping);
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }
    CMappedDump(const CMappedDump&) = delete;
    CMappedDump& operator=(const CMappedDump&) = delete;

    const uint8_t* Base() const { return m_base; }
    size_t Size() const { return m_size; }
    DWORD Error() const { return m_error; }

    bool Inside(const void* at, uint64_t count) const
    {
        const auto* p = static_cast<const uint8_t*>(at);
        return p >= m_base && size_t(p - m_base) <= m_size && count <= m_size - size_t(p - m_base);
    }

    // A stream of the given type and at least `minimum` bytes, inside the file.
    const uint8_t* Stream(ReadDumpStreamProc read, ULONG type, ULONG minimum, ULONG& size) const
    {
        MINIDUMP_DIRECTORY* directory = nullptr;
        void* stream = nullptr;
        size = 0;
        if (!read(const_cast<uint8_t*>(m_base), type, &directory, &stream, &size) || !stream)
            return nullptr;
        if (size < minimum || !Inside(stream, size))
            return nullptr;
        return static_cast<const uint8_t*>(stream);
    }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    HANDLE m_mapping = nullptr;
    const uint8_t* m_base = nullptr;
    size_t m_size = 0;
    DWORD m_error = 0;
};

} // namespace

bool TriageDump(const std::wstring& dumpPath, DWORD mainThreadId, CrashInfo& crash, std::string& failure)
{
    CMappedDump dump(dumpPath);
    if (!dump.Base()) {
        // An empty file is what a dump writer that never got going leaves.
        failure = dump.Error() == ERROR_FILE_INVALID ? "dump unreadable: the file is empty"
                                                     : "cannot read the dump: " + SystemMessage(dump.Error());
        return false;
    }
    // Checked whole before DbgHelp walks it: a dump whose writer was ended
    // halfway points past its end.
    MiniDumpFacts facts;
    if (!ReadMiniDump(dump.Base(), dump.Size(), facts, failure)) {
        failure = "dump unreadable: " + failure;
        return false;
    }

    std::lock_guard<std::mutex> lock(DbgHelpLock());
    const ReadDumpStreamProc read = LoadDumpReader();
    if (!read) {
        failure = "DbgHelp's dump reader is not available";
        return false;
    }

    // Copies, not pointers into the view: the fields of the dump are packed.
    ULONG size = 0;
    const uint8_t* at = dump.Stream(read, ExceptionStream, sizeof(MINIDUMP_EXCEPTION_STREAM), size);
    if (!at) {
        failure = "the dump holds no exception";
        return false;
    }
    MINIDUMP_EXCEPTION_STREAM exception;
    memcpy(&exception, at, sizeof(exception));
    const uint32_t code = exception.ExceptionRecord.ExceptionCode;
    const uint64_t address = exception.ExceptionRecord.ExceptionAddress;
    crash.code = Hex(code, 8);
    const char* name = ExceptionName(code);
    crash.what = name ? name : "exception";

    // The faulting module: the one whose image holds the exception address.
    crash.module.clear();
    crash.offset = Hex(address);
    at = dump.Stream(read, ModuleListStream, sizeof(ULONG32), size);
    if (at) {
        ULONG32 count = 0;
        memcpy(&count, at, sizeof(count));
        const uint64_t room = (size - sizeof(ULONG32)) / sizeof(MINIDUMP_MODULE);
        for (ULONG32 i = 0; i < count && i < room; ++i) {
            MINIDUMP_MODULE module;
            memcpy(&module, at + sizeof(ULONG32) + i * sizeof(MINIDUMP_MODULE), sizeof(module));
            if (address < module.BaseOfImage || address - module.BaseOfImage >= module.SizeOfImage)
                continue;
            crash.offset = Hex(address - module.BaseOfImage);
            const uint8_t* nameAt = dump.Base() + module.ModuleNameRva;
            ULONG32 nameBytes = 0;
            if (module.ModuleNameRva < dump.Size() && dump.Inside(nameAt, sizeof(ULONG32))) {
                memcpy(&nameBytes, nameAt, sizeof(nameBytes));
                if (nameBytes % 2 == 0 && nameBytes <= 64 * 1024 && dump.Inside(nameAt + sizeof(ULONG32), nameBytes)) {
                    std::wstring path(nameBytes / 2, L'\0');
                    memcpy(&path[0], nameAt + sizeof(ULONG32), nameBytes);
                    const size_t slash = path.find_last_of(L"\\/");
                    crash.module = Utf8FromWide(slash == std::wstring::npos ? path : path.substr(slash + 1));
                }
            }
            break;
        }
    }

    // The main thread is the server's first: the one CreateProcess started;
    // without that, the first of the dump's thread list, which the system fills
    // in the order the threads were created.
    DWORD mainThread = mainThreadId;
    if (!mainThread) {
        at = dump.Stream(read, ThreadListStream, sizeof(ULONG32) + sizeof(MINIDUMP_THREAD), size);
        if (at) {
            ULONG32 count = 0;
            memcpy(&count, at, sizeof(count));
            MINIDUMP_THREAD first;
            memcpy(&first, at + sizeof(ULONG32), sizeof(first));
            if (count)
                mainThread = first.ThreadId;
        }
    }
    if (mainThread && exception.ThreadId == mainThread)
        crash.thread = "main";
    else
        crash.thread = "plug-in thread " + std::to_string(exception.ThreadId);

    // A fault inside the system's code (a heap freeing a pointer it never
    // gave, strlen of a bad pointer) is the victim's: the first frame of other
    // code on the faulting thread's stack names the one who called it.
    crash.caller.clear();
    const int faulting = ModuleAt(facts, address);
    if (faulting >= 0 && IsSystemModule(facts.modules[size_t(faulting)].path)) {
        if (const std::optional<DumpCaller> caller = FindCaller(dump.Base(), dump.Size(), facts)) {
            const std::u16string name = ModuleFileName(facts.modules[size_t(caller->module)].path);
            crash.caller = Utf8FromWide(std::wstring(name.begin(), name.end())) + "+" + Hex(caller->offset);
        }
    }
    return true;
}

std::string DescribeCrash(const CrashInfo& crash)
{
    std::string text = crash.what.empty() ? "exception" : crash.what;
    if (!crash.code.empty())
        text += " (" + crash.code + ")";
    if (!crash.module.empty())
        text += " in " + crash.module + "+" + crash.offset;
    else if (!crash.offset.empty())
        text += " at " + crash.offset + " (in no module)";
    if (!crash.caller.empty())
        text += ", called from " + crash.caller;
    if (crash.thread == "main")
        text += " on the main thread";
    else if (!crash.thread.empty())
        text += " on a " + crash.thread;
    return text;
}

} // namespace talvarine::client
