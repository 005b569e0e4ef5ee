#include "probe/PluginMemory.h"

#include <cstring>

bool CopyPluginData(void* to, const void* from, size_t size)
{
    std::memset(to, 0, size);
    if (!from)
        return false;
    // Byte by byte and volatile: a copy the compiler turned into a call of
    // its own would still be guarded, but this keeps the fault inside the loop.
    auto copy = [&]() {
        const volatile unsigned char* source = static_cast<const volatile unsigned char*>(from);
        unsigned char* target = static_cast<unsigned char*>(to);
        for (size_t i = 0; i < size; ++i)
            target[i] = source[i];
    };
    if (Guarded(copy))
        return true;
    std::memset(to, 0, size);
    return false;
}

void ReadPluginText(const char* text, CSharedStringA& bytes)
{
    bytes.Assign("");
    if (!text)
        return;
    // Volatile, so that every byte and the count are in memory the moment
    // a read faults: the text ends there.
    volatile char buffer[kMaxPluginTextBytes];
    volatile int length = 0;
    auto copy = [&]() {
        const volatile char* source = text;
        for (char c; length < kMaxPluginTextBytes && (c = source[length]) != 0; length = length + 1)
            buffer[length] = c;
    };
    Guarded(copy);
    bytes.Assign(const_cast<const char*>(buffer), length);
}
