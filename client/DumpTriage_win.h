#pragma once

// What a scan server's crash dump says, read with DbgHelp's own dump reader
// (MiniDumpReadDumpStream, loaded at run time): the exception, the module it
// happened in, and on which thread.

#include "client/Catalogue.h"

#include <windows.h>

#include <string>

namespace talvarine::client {

// Fills `crash` (its `dump` is left to the caller). `mainThreadId` is the
// server's first thread as CreateProcess reported it; 0 when unknown, then the
// first thread of the dump's thread list counts as the main thread (the order
// in which the system lists a process's threads). False, with `failure`, when
// the dump cannot be read; what was read stays in `crash`.
bool TriageDump(const std::wstring& dumpPath, DWORD mainThreadId, CrashInfo& crash, std::string& failure);

// "access violation (0xC0000005) in crash.dll+0x1A2B on the main thread".
std::string DescribeCrash(const CrashInfo& crash);

} // namespace talvarine::client
