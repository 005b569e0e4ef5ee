#pragma once

// The dump file's name, "<base>-YYYY-MM-DD-hh-mm-ss.mdmp" in the local time,
// as the crash tests check it.

#include <windows.h>

#include <cstdint>
#include <string>

#ifdef _WIN64
const std::wstring kDumpBaseName = L"ScanServer-x64";
#else
const std::wstring kDumpBaseName = L"ScanServer-x86";
#endif

// The local time that a dump name spells, or false when the name does not
// have the form.
bool ParseDumpName(const std::wstring& name, SYSTEMTIME& time);

// A time to the second, as a count of seconds.
uint64_t Seconds(SYSTEMTIME time);

// True when the dump name spells a local time from `started` to `ended`.
bool NamedWithin(const std::wstring& name, const SYSTEMTIME& started, const SYSTEMTIME& ended);

// A dump named in UTC passes a local-time check where the two agree. Wine
// takes the time zone from the Unix TZ of the process, and every process it
// starts inherits its parent's Unix environment (not the Windows environment
// block), so ctest runs the end-to-end tests with TZ set far from UTC. Empty
// when the local time here is at least an hour away from UTC, else why not.
std::string WhyNotFarFromUtc();
