/*
 * Copies fixed-size text fields into shared strings. Each copy stops at the first zero or after
 * `size` elements, so a field filled to its end without a terminator is still cut at its end.
 */
#include "probe/PluginMemory.h"


CSharedStringA FixedText(const char* field, int size)
{
    int length = 0;
    while (length < size && field[length])
        ++length;
    CSharedStringA text;
    text.Assign(field, length);
    return text;
}

CSharedStringW FixedUnits(const int16_t* field, int size)
{
    int length = 0;
    while (length < size && field[length])
        ++length;
    CSharedStringW units;
    char16_t* out = units.GetBuffer(length);
    if (!out)
        return {};
    for (int i = 0; i < length; ++i)
        out[i] = char16_t(uint16_t(field[i]));
    out[length] = 0;
    return units;
}
