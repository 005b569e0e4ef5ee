// Crash triage end to end: what the reason and the catalogue's `crash` object
// say about a plug-in that faults inside a system library, and what a damaged
// or cut-short dump gives (a reason, never a fault of the host).

#include "scan/ScanWork.h"

#include "client/CatalogueFile_win.h"
#include "client/DumpTriage_win.h"
#include "client/MiniDump.h"
#include "client/WinText_win.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace scan_test;
using namespace talvarine::client;

namespace {

std::u16string U16(const std::string& text)
{
    const std::wstring wide = WideFromUtf8(text);
    return std::u16string(wide.begin(), wide.end());
}

uint32_t Get32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + at, 4);
    return value;
}

void Put32(std::string& bytes, size_t at, uint32_t value)
{
    memcpy(&bytes[at], &value, 4);
}

// The directory entry of the first stream of `type`; 0 when there is none.
size_t EntryOf(const std::string& bytes, uint32_t type)
{
    const uint32_t count = Get32(bytes, 8), directory = Get32(bytes, 12);
    for (uint32_t i = 0; i < count; ++i) {
        if (Get32(bytes, directory + i * 12) == type)
            return directory + i * 12;
    }
    return 0;
}

class CrashTriage : public testing::Test
{
protected:
    // One scan for the suite: a plug-in that faults in its own code and one
    // that faults in the system's, in both bitnesses.
    static void SetUpTestSuite()
    {
        work = std::make_unique<CWorkFolder>(L"triage");
        MakeServerFolder(*work / L"servers");
        MakeFolder(*work / L"plugins");
        for (const std::string& platform : Platforms()) {
            const std::wstring folder = *work / (L"plugins\\" + WideFromUtf8(platform));
            MakeFolder(folder);
            CopyInto(FixtureOf(platform, L"crash.dll"), folder + L"\\crash.dll");
            CopyInto(FixtureOf(platform, L"system-fault.dll"), folder + L"\\system-fault.dll");
        }
        run = RunScanPlugins(L"--catalog " + Quoted(*work / L"plugins.json") + L" --servers " +
                             Quoted(*work / L"servers") + L" --crash-dir " + Quoted(*work / L"dumps") +
                             L" --no-retry " + Quoted(*work / L"plugins"));
        catalogue = ReadCatalogue(*work / L"plugins.json");
    }
    static void TearDownTestSuite() { work.reset(); }

    static const CatalogueEntry* Find(const std::string& platform, const std::wstring& fixture)
    {
        const std::string path = Utf8FromWide(*work / (L"plugins\\" + WideFromUtf8(platform) + L"\\" + fixture));
        for (const CatalogueEntry& entry : catalogue.plugins) {
            if (entry.path == path)
                return &entry;
        }
        return nullptr;
    }

    static std::unique_ptr<CWorkFolder> work;
    static SRun run;
    static Catalogue catalogue;
};

std::unique_ptr<CWorkFolder> CrashTriage::work;
SRun CrashTriage::run;
Catalogue CrashTriage::catalogue;

// strlen of a bad pointer faults inside the C runtime: the reason names the
// runtime where it happened and the plug-in's frame that called it.
TEST_F(CrashTriage, FaultInTheSystemNamesThePlugInThatCalled)
{
    for (const std::string& platform : Platforms()) {
        SCOPED_TRACE(platform);
        const CatalogueEntry* entry = Find(platform, L"system-fault.dll");
        ASSERT_NE(entry, nullptr) << run.err;
        EXPECT_EQ(entry->status, ScanStatus::Crashed) << entry->reason;
        ASSERT_TRUE(entry->crash.has_value()) << entry->reason;
        EXPECT_TRUE(IsSystemModule(U16(entry->crash->module))) << entry->crash->module;
        EXPECT_EQ(entry->crash->caller.rfind("system-fault.dll+0x", 0), 0u) << entry->crash->caller;
        EXPECT_NE(entry->reason.find("access violation (0xC0000005) in " + entry->crash->module + "+0x"),
                  std::string::npos)
            << entry->reason;
        EXPECT_NE(entry->reason.find(", called from " + entry->crash->caller + " on the main thread"),
                  std::string::npos)
            << entry->reason;

        // A fault in the plug-in's own code needs no caller.
        const CatalogueEntry* own = Find(platform, L"crash.dll");
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(own->crash.has_value()) << own->reason;
        EXPECT_EQ(own->crash->module, "crash.dll");
        EXPECT_EQ(own->crash->caller, "");
        EXPECT_EQ(own->reason.find("called from"), std::string::npos) << own->reason;
    }
    // The caller survives the catalogue's round trip.
    Catalogue again = ReadCatalogue(*work / L"plugins.json");
    bool seen = false;
    for (const CatalogueEntry& entry : again.plugins)
        seen = seen || (entry.crash && !entry.crash->caller.empty());
    EXPECT_TRUE(seen);
}

// A dump cut short or damaged (a server ended while its crash filter wrote)
// gives "dump unreadable" and never faults the host; the whole dump reads.
TEST_F(CrashTriage, DamagedDumpsAreUnreadableNotFatal)
{
    const CatalogueEntry* entry = Find(OwnPlatform(), L"system-fault.dll");
    ASSERT_NE(entry, nullptr) << run.err;
    ASSERT_TRUE(entry->crash.has_value()) << entry->reason;
    const std::string dump = ReadBytes(WideFromUtf8(entry->crash->dump));
    ASSERT_GT(dump.size(), 4096u);
    const size_t directoryEnd = Get32(dump, 12) + Get32(dump, 8) * 12;
    const size_t exception = EntryOf(dump, 6), modules = EntryOf(dump, 4), threads = EntryOf(dump, 3);
    ASSERT_TRUE(exception && modules && threads);

    struct SRow
    {
        const char* name;
        std::string bytes;
    };
    std::vector<SRow> rows = {
        {"empty", ""},
        {"signature only", dump.substr(0, 4)},
        {"header only", dump.substr(0, 32)},
        {"directory cut", dump.substr(0, directoryEnd - 1)},
        {"half", dump.substr(0, dump.size() / 2)},
    };
    const auto damaged = [&](const char* name, size_t at, uint32_t value) {
        std::string bytes = dump;
        Put32(bytes, at, value);
        rows.push_back({name, bytes});
    };
    damaged("directory far away", 12, 0x7FFFFFF0);
    damaged("countless streams", 8, 0xFFFFFFFF);
    damaged("exception stream past the end", exception + 8, uint32_t(dump.size() + 64));
    damaged("exception stream longer than the file", exception + 4, 0x7FFFFFFF);
    damaged("module count too high", Get32(dump, modules + 8), 0x00FFFFFF);
    damaged("module name far away", Get32(dump, modules + 8) + 4 + 20, 0x7FFFFF00);
    damaged("thread's stack far away", Get32(dump, threads + 8) + 4 + 36, 0x7FFFFF00);

    for (const SRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring path = *work / (L"damaged-" + WideFromUtf8(row.name) + L".mdmp");
        ASSERT_TRUE(WriteBytes(path, row.bytes));
        CrashInfo crash;
        std::string failure;
        EXPECT_FALSE(TriageDump(path, 0, crash, failure));
        EXPECT_EQ(failure.rfind("dump unreadable: ", 0), 0u) << failure;
    }

    // Cut anywhere: read or refused, never a fault.
    const std::wstring cut = *work / L"cut.mdmp";
    for (size_t length = 0; length < dump.size(); length += dump.size() / 97 + 1) {
        ASSERT_TRUE(WriteBytes(cut, dump.substr(0, length)));
        CrashInfo crash;
        std::string failure;
        if (!TriageDump(cut, 0, crash, failure)) {
            EXPECT_EQ(failure.rfind("dump unreadable: ", 0), 0u) << length << ": " << failure;
        }
    }

    CrashInfo whole;
    std::string failure;
    ASSERT_TRUE(TriageDump(WideFromUtf8(entry->crash->dump), 0, whole, failure)) << failure;
    EXPECT_EQ(whole.caller, entry->crash->caller);
}

} // namespace

namespace {

// One sentence per crash, the faulting place first and its caller after it.
TEST(CrashReason, NamesThePlaceOnceAndItsCallerAfterIt)
{
    struct SRow
    {
        const char* what;
        CrashInfo crash;
        const char* reason;
    };
    const auto crash = [](const char* module, const char* offset, const char* caller, const char* thread) {
        CrashInfo info;
        info.code = "0xC0000005";
        info.what = "access violation";
        info.module = module;
        info.offset = offset;
        info.caller = caller;
        info.thread = thread;
        return info;
    };
    const SRow rows[] = {
        {"in a module", crash("Foo.dll", "0x1505", "", "main"),
         "access violation (0xC0000005) in Foo.dll+0x1505 on the main thread"},
        {"in no module", crash("", "0x1505", "", "plug-in thread 404"),
         "access violation (0xC0000005) at 0x1505 (in no module) on a plug-in thread 404"},
        {"in a system module, with its caller", crash("ntdll.dll", "0x29870", "Foo.dll+0x1A2B", "main"),
         "access violation (0xC0000005) in ntdll.dll+0x29870, called from Foo.dll+0x1A2B on the main thread"},
    };
    for (const SRow& row : rows)
        EXPECT_EQ(DescribeCrash(row.crash), row.reason) << row.what;
}

} // namespace
