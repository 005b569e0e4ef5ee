// How a crash ends for the host when plug-in code stands in the way: a child
// process that inherited our handles, a dump writer that never finishes.

#include "e2e/DbgHelpBeside.h"
#include "e2e/ScanAnswer.h"
#include "e2e/TempFolder.h"
#include "fixtures/helpers/LingeringChild.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kUpToEntryPoint = kLookingForEntryPoint + kFoundVstPluginMain + kCallingEntryPoint;

// The event lingering-child.exe sets when it runs, and the one it waits for.
class CLingeringChildEvents
{
public:
    CLingeringChildEvents()
        : m_started(CreateEventW(nullptr, TRUE, FALSE, kLingeringChildStarted)),
          m_release(CreateEventW(nullptr, TRUE, FALSE, kLingeringChildRelease))
    {
        ResetEvent(m_started);
        ResetEvent(m_release);
    }
    ~CLingeringChildEvents()
    {
        SetEvent(m_release);
        CloseHandle(m_started);
        CloseHandle(m_release);
    }
    bool WaitUntilStarted() const { return WaitForSingleObject(m_started, kHostSafetyNetMs) == WAIT_OBJECT_0; }

private:
    HANDLE m_started;
    HANDLE m_release;
};

// The plug-in starts a child with every inheritable handle and then crashes.
// The child lives on; the host must still see the answer pipe end with the
// server, not with the child.
TEST(ServerCrash, ChildOfAPluginDoesNotHoldTheAnswerPipeOpen)
{
    CLingeringChildEvents child;
    CTempFolder folder;
    CHostSession session(ServerPath());
    ASSERT_TRUE(session.Start(L"{in} {out} 0 \"" + folder.Path() + L"\""));
    ASSERT_EQ(session.ReadUntilReady(), kBanner + kReady);

    const std::string command = FixtureCommand(L"starts-child-then-crashes.dll");
    ASSERT_TRUE(session.Send(command + "\n"));
    const std::string answer = MaskModuleAddresses(session.ReadToEnd());
    EXPECT_TRUE(session.AnswerPipeEnded()) << "the plug-in's child holds the answer pipe open";
    EXPECT_EQ(answer, ScanningLine(command) + kLoading + kUpToEntryPoint);
    EXPECT_EQ(session.WaitForExit(), 9u);
    EXPECT_TRUE(child.WaitUntilStarted()) << "the plug-in's child never ran";
}

// A safety net for a server whose crash path hangs, far above its own bound on
// the dump writer (about 35 s); not a timing check.
constexpr unsigned kHungCrashMs = 120000;

// A copy of the server beside a DbgHelp.dll whose MiniDumpWriteDump never
// returns: the crash still ends the process with exit code 9.
TEST(ServerCrash, DumpWriterThatNeverFinishesStillEndsWithExitCode9)
{
    const std::wstring program = L"TalvarineScanServer-stuck-dbghelp.exe";
    PreferDbgHelpBeside(program);
    CTempFolder folder;
    CHostSession session(TestBinDir() + L"server-dbghelp-stuck\\" + program);
    ASSERT_TRUE(session.Start(L"{in} {out} 0 \"" + folder.Path() + L"\""));
    ASSERT_EQ(session.ReadUntilReady(), kBanner + kReady);

    const std::string command = FixtureCommand(L"crash.dll");
    ASSERT_TRUE(session.Send(command + "\n"));
    // Read while waiting: every line is flushed, and a flush waits for the reader.
    EXPECT_EQ(MaskModuleAddresses(session.ReadToEnd(kHungCrashMs)), ScanningLine(command) + kLoading + kUpToEntryPoint);
    EXPECT_EQ(session.WaitForExit(), 9u);

    // The stand-in was the one at work: the dump file is there, and empty.
    const std::vector<std::wstring> files = FilesIn(folder.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFileBytes(folder.Path() + L"\\" + files[0]).size(), 0u);
}

} // namespace
