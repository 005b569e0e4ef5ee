// module-bench: what the protection costs a VST3 or CLAP scan. The same
// commands are answered twice: in this process, by the very functions the
// server runs for them (their log lines written to NUL), and by one
// long-lived server through its pipes, as the scanner sends them. Prints one
// JSON object with both times; the benchmark script judges the ratio.
//   module-bench SERVER ROUNDS COMMAND...    COMMAND: "vst3|C:\...\Foo.vst3" or "clap|C:\...\Foo.clap"

#include "app/CommandRead.h"
#include "app/HostChannel.h"
#include "base/SharedString.h"
#include "client/ServerSession_win.h"
#include "client/WinText_win.h"
#include "probe/FormatCommand.h"
#include "probe/ModuleProbe.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace talvarine::client;

namespace {

double Now()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "module-bench: %s\n", message.c_str());
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4)
        return Fail("usage: module-bench SERVER ROUNDS COMMAND...");
    const std::wstring server = argv[1];
    const int rounds = _wtoi(argv[2]);
    if (rounds < 1)
        return Fail("ROUNDS must be 1 or more");
    std::vector<std::string> commands;
    for (int i = 3; i < argc; ++i)
        commands.push_back(Utf8FromWide(argv[i]));

    // In process: the server's own answer to each command, lines and record
    // included, written where nobody reads them.
    OutputHandle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    if (OutputHandle == INVALID_HANDLE_VALUE)
        return Fail("cannot open NUL");
    const double inProcessStart = Now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& text : commands) {
            // As the server reads it from its pipe.
            CSharedStringW command = CommandFromRead(text.c_str(), int(text.size()));
            EModuleFormat format;
            CSharedStringW path;
            if (!SplitFormatCommand(command, format, path))
                return Fail("not a module command: " + text);
            ScanModuleCommand(format, command, path);
        }
    }
    const double inProcess = Now() - inProcessStart;

    // Through one server, started beforehand as the scanner keeps its servers.
    ServerSettings settings;
    settings.program = server;
    settings.platform = sizeof(void*) == 8 ? "x64" : "x86";
    CServerSession session(settings);
    ScanLimits limits;
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string failure;
    if (!cancel || !session.Start(limits, cancel, failure))
        return Fail("the server did not start: " + failure);
    const double serverStart = Now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& command : commands) {
            const CommandResult result = session.Scan(command, limits, cancel, nullptr);
            if (result.status != ScanStatus::Ok)
                return Fail(command + ": " + StatusWord(result.status) + ", " + result.reason);
        }
    }
    const double throughServer = Now() - serverStart;
    session.Stop();
    CloseHandle(cancel);

    std::printf("{\"scans\": %zu, \"inProcessSeconds\": %.6f, \"serverSeconds\": %.6f}\n",
                commands.size() * size_t(rounds), inProcess, throughServer);
    return 0;
}
