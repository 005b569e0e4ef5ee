#pragma once

// What a scan server's crash dump says, read with DbgHelp's own dump reader
// (MiniDumpReadDumpStream, loaded at run time from the system folder, one call
// at a time in the process) after the dump's layout was checked whole: the
// exception, the module it happened in, on which thread, and when that module
// is the system's, the first frame of other code that called it.

#include "client/Catalogue.h"

#include <windows.h>

#include <string>

namespace talvarine::client {

// Fills `crash` (its `dump` is left to the caller). `mainThreadId` is the
// server's first thread as CreateProcess reported it; 0 when unknown, then the
// first thread of the dump's thread list counts as the main thread (the order
// in which the system lists a process's threads). False, with `failure`, when
// the dump cannot be read ("dump unreadable: ..." when it is damaged or cut
// short); what was read stays in `crash`. Safe from any thread.
bool TriageDump(const std::wstring& dumpPath, DWORD mainThreadId, CrashInfo& crash, std::string& failure);

// "access violation (0xC0000005) in crash.dll+0x1A2B on the main thread";
// "... in ntdll.dll+0x29870, called from Foo.dll+0x1A2B on the main thread".
std::string DescribeCrash(const CrashInfo& crash);

} // namespace talvarine::client
