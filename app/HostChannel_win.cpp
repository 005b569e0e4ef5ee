#include "app/HostChannel.h"

#include <windows.h>

static_assert(sizeof(HANDLE) == sizeof(void*), "a handle is held as a plain pointer");

void* InputHandle = nullptr;
void* OutputHandle = nullptr;

void KeepHandlesFromChildProcesses()
{
    // Plug-in code starts processes of its own (licence helpers, updaters,
    // system()) with bInheritHandles, which hands them every inheritable
    // handle of ours. One that held our end of the answer pipe would keep the
    // host from seeing that pipe end until it exits, long after we are gone.
    // The standard handles go too: a host may hand its pipes over as those.
    const HANDLE handles[] = {InputHandle, OutputHandle, GetStdHandle(STD_INPUT_HANDLE),
                              GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE handle : handles) {
        // Null, invalid and console handles refuse the change; nothing to keep from children then.
        if (handle && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
}

void WriteToOutput(const char* bytes, int count)
{
    // WriteFile on a pipe may take fewer bytes than asked (a non-blocking or
    // message-mode pipe handed over by the host); the rest must not be lost in
    // the middle of a line.
    WriteWhole(bytes, count, [](const char* rest, int size) {
        DWORD written = 0;
        if (!WriteFile(OutputHandle, rest, DWORD(size), &written, nullptr))
            return 0;
        return int(written);
    });
    // Each line is in the pipe before the caller goes on, also when the plug-in
    // code that runs next crashes the process.
    FlushFileBuffers(OutputHandle);
}
