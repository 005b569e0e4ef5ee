#pragma once

// Scan-result texts made from fuzzer bytes, for the targets that feed the
// server's record writer.

#include "base/SharedString.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

// Units that the escaping and the plug-in text repair treat specially, picked
// more often than chance would.
inline constexpr char16_t kTrickyUnits[] = {
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1F, 0x20, u'"', u'/', u'\\', 0x7E, 0x7F, 0x80, 0x81, 0x99, 0xC3,
    0xA9, 0xE2, 0xE9, 0xF0, 0x9F, 0xFF, 0x100, 0xD83D, 0xDE00, 0xDC00, 0xFFFD, 0xFFFF, u'u', u'{', u'}', u','};

inline std::u16string RandomText(FuzzedDataProvider& in)
{
    std::u16string text;
    int count = in.ConsumeIntegralInRange<int>(0, 24);
    for (int i = 0; i < count; ++i) {
        char16_t unit = in.ConsumeBool()
                            ? kTrickyUnits[in.ConsumeIntegralInRange<size_t>(0, sizeof kTrickyUnits / 2 - 1)]
                            : in.ConsumeIntegral<char16_t>();
        if (unit) // the server's strings end at a zero unit
            text += unit;
    }
    return text;
}

// Null, an empty block, or a random text; `text` is what it holds.
inline CSharedStringW Held(FuzzedDataProvider& in, std::u16string& text)
{
    CSharedStringW held;
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        text.clear();
        break;
    case 1:
        text.clear();
        held.GetBuffer(0);
        break;
    default:
        text = RandomText(in);
        held.Assign(text.c_str(), int(text.size()));
        break;
    }
    return held;
}
