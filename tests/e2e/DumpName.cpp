/*
 * Reads the local time spelled in a crash dump's file name and checks it against the span of a
 * test, to the second. The name's form is checked character by character before any field is read.
 * Seconds brings every time to a count of whole seconds, so times compare as plain numbers.
 */
#include "e2e/DumpName.h"

bool ParseDumpName(const std::wstring& name, SYSTEMTIME& time)
{
    // Each '0' in the pattern stands for one digit, and every other character must match exactly.
    const std::wstring pattern = kDumpBaseName + L"-0000-00-00-00-00-00.mdmp";
    if (name.size() != pattern.size() || name.compare(0, kDumpBaseName.size(), kDumpBaseName) != 0)
        return false;
    for (size_t i = kDumpBaseName.size(); i < pattern.size(); ++i) {
        const bool digit = name[i] >= L'0' && name[i] <= L'9';
        if (pattern[i] == L'0' ? !digit : name[i] != pattern[i])
            return false;
    }
    // Offsets count from the end of the base name: the dash is at 0, the year at 1 to 4, the month
    // at 6, and so on. stoi cannot fail here, as the loop above saw a digit at every place read.
    auto field = [&](size_t at, size_t count) { return WORD(std::stoi(name.substr(kDumpBaseName.size() + at, count))); };
    time = SYSTEMTIME{};
    time.wYear = field(1, 4);
    time.wMonth = field(6, 2);
    time.wDay = field(9, 2);
    time.wHour = field(12, 2);
    time.wMinute = field(15, 2);
    time.wSecond = field(18, 2);
    return true;
}

uint64_t Seconds(SYSTEMTIME time)
{
    time.wMilliseconds = 0;
    time.wDayOfWeek = 0;
    FILETIME file{};
    // A time that does not convert, such as month 13, counts as 0 seconds.
    if (!SystemTimeToFileTime(&time, &file))
        return 0;
    // FILETIME counts 100-nanosecond ticks, so dividing by 10,000,000 gives whole seconds and
    // drops any fraction.
    return ((uint64_t(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000000;
}

bool NamedWithin(const std::wstring& name, const SYSTEMTIME& started, const SYSTEMTIME& ended)
{
    SYSTEMTIME named;
    return ParseDumpName(name, named) && Seconds(started) <= Seconds(named) && Seconds(named) <= Seconds(ended);
}

std::string WhyNotFarFromUtc()
{
    SYSTEMTIME local, utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    const uint64_t a = Seconds(local), b = Seconds(utc);
    // At least 3600 seconds apart in either direction counts as far enough.
    if ((a > b ? a - b : b - a) >= 3600)
        return std::string();
    return "the local time is within an hour of UTC, so a dump named in UTC would pass: run with TZ far from "
           "UTC in the Unix environment (ctest does), e.g. TZ=XST-9:45";
}
