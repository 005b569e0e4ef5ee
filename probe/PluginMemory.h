#pragma once

#include "base/SharedString.h"
#include "probe/ExceptionGuard.h"

#include <cstdint>

#include <cstddef>

// Longest text read through a CLAP `const char*`, in bytes: descriptions run
// to a few hundred; a text without a terminator within this is cut here.
constexpr int kMaxPluginTextBytes = 4096;

// Runs fn() inside CallGuarded. True when it returned normally.
template <typename Fn>
bool Guarded(Fn& fn)
{
    return CallGuarded([](void* context) { (*static_cast<Fn*>(context))(); }, &fn);
}

// Copies `size` bytes that a plug-in pointed at (a descriptor, a table of
// functions). A null or unreadable pointer gives false, with `to` zeroed: a
// plug-in's bad pointer costs that plug-in's facts, never the server.
bool CopyPluginData(void* to, const void* from, size_t size);

// The UTF-8 text at `text`, read up to its terminator or kMaxPluginTextBytes,
// or up to where reading it faulted. Null reads as absent (empty). `bytes`
// gets the raw bytes, as they must go back to the plug-in.
void ReadPluginText(const char* text, CSharedStringA& bytes);

// A fixed field of `size` bytes, read up to its terminator or its end.
CSharedStringA FixedText(const char* field, int size);
// A fixed UTF-16 field of `size` units, read up to its terminator or its end.
CSharedStringW FixedUnits(const int16_t* field, int size);
