#pragma once

// Durations that are reported (a plug-in's seconds, a scan's time) come from
// the performance counter: GetTickCount64 advances in coarse steps, under Wine
// only when its shared clock is refreshed, and can stand still through a whole
// short scan. The watchdog's limits keep GetTickCount64: coarse is fine there.

#include <windows.h>

namespace talvarine::client {

inline double MonotonicSeconds()
{
    static const double frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return double(value.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / frequency;
}

} // namespace talvarine::client
