// The formatter and the line writer with formats built from pieces: plain text,
// "%%", directives with any flags, widths and precisions (huge ones too), every
// conversion, and arguments that are of the right kind, of the wrong kind,
// missing, null, or hostile texts (any units, any bytes, no terminator where a
// precision says none is needed).
//  - The result is exactly what the documented rules give (a slow model below).
//  - A text that cannot fit a string gives null, and no line is written.
//  - The line is the level, a colon and the message in UTF-8, with only a
//    closing line feed left as a line feed.
// Texts sit in blocks of their exact size, so reading one unit too many is an
// AddressSanitizer report.

#include "app/LogLine.h"
#include "base/Format.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"
#include "unit/OutputCapture.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Output of the model: the text while it is small, the length always.
struct SModelOut
{
    std::u16string text;
    int64_t length = 0;
    bool huge = false;

    void Put(char16_t unit) { Repeat(unit, 1); }
    void Repeat(char16_t unit, int64_t times)
    {
        if (times <= 0)
            return;
        length += times;
        if (length > (1 << 20))
            huge = true;
        if (!huge)
            text.append(size_t(times), unit);
    }
    void Text(const std::u16string& units)
    {
        for (char16_t u : units)
            Put(u);
    }
};

struct SModelDirective
{
    bool left = false, zeros = false;
    int64_t width = 0;
    int64_t precision = -1;
};

void ModelText(SModelOut& out, const SModelDirective& d, std::u16string text)
{
    if (d.precision >= 0 && int64_t(text.size()) > d.precision)
        text.resize(size_t(d.precision));
    int64_t length = int64_t(text.size());
    if (!d.left && d.width > length)
        out.Repeat(d.zeros ? u'0' : u' ', d.width - length);
    out.Text(text);
    if (d.left && d.width > length)
        out.Repeat(u' ', d.width - length);
}

void ModelBad(SModelOut& out, SModelDirective d)
{
    d.zeros = false;
    d.precision = -1;
    ModelText(out, d, u"(?)");
}

void ModelNumber(SModelOut& out, const SModelDirective& d, bool negative, uint64_t magnitude, unsigned base, bool upper)
{
    std::u16string digits;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (; magnitude; magnitude /= base)
        digits.insert(digits.begin(), char16_t(set[magnitude % base]));
    if (digits.empty() && d.precision != 0)
        digits = u"0";
    int64_t count = int64_t(digits.size());
    int64_t zeros = d.precision > count ? d.precision - count : 0;
    int64_t length = (negative ? 1 : 0) + zeros + count;
    if (d.zeros && !d.left && d.precision < 0 && d.width > length) {
        zeros += d.width - length;
        length = d.width;
    }
    if (!d.left && d.width > length)
        out.Repeat(u' ', d.width - length);
    if (negative)
        out.Put(u'-');
    out.Repeat(u'0', zeros);
    out.Text(digits);
    if (d.left && d.width > length)
        out.Repeat(u' ', d.width - length);
}

// One argument as the harness made it, with what the model needs to know.
struct SArgument
{
    SFormatArg arg;
    std::u16string wide;   // kWideText: the units up to the terminator (or the precision)
    std::string narrow;    // kNarrowText: likewise
};

void ModelConversion(SModelOut& out, const SModelDirective& d, char16_t conversion, const SArgument* a)
{
    SFormatArg::EKind kind = a ? a->arg.kind : SFormatArg::kNone;
    bool number = kind == SFormatArg::kInt || kind == SFormatArg::kPointer;
    uint64_t bits = kind == SFormatArg::kPointer ? uint64_t(uintptr_t(a->arg.pointer))
                  : kind == SFormatArg::kInt     ? uint64_t(a->arg.integer)
                                                 : 0;
    switch (conversion) {
    case u's':
        if (kind != SFormatArg::kWideText) ModelBad(out, d);
        else ModelText(out, d, a->arg.wide ? a->wide : u"(null)");
        return;
    case u'S':
        if (kind != SFormatArg::kNarrowText) ModelBad(out, d);
        else ModelText(out, d, a->arg.narrow ? reference::Widen(a->narrow) : u"(null)");
        return;
    case u'c':
        if (kind != SFormatArg::kInt) {
            ModelBad(out, d);
            return;
        }
        if (!d.left && d.width > 1)
            out.Repeat(d.zeros ? u'0' : u' ', d.width - 1);
        out.Put(char16_t(bits & 0xFFFF));
        if (d.left && d.width > 1)
            out.Repeat(u' ', d.width - 1);
        return;
    case u'd':
    case u'i': {
        if (!number) {
            ModelBad(out, d);
            return;
        }
        int64_t value = int32_t(uint32_t(bits));
        ModelNumber(out, d, value < 0, uint64_t(value < 0 ? -value : value), 10, false);
        return;
    }
    case u'u':
    case u'x':
    case u'X':
        if (!number) ModelBad(out, d);
        else ModelNumber(out, d, false, uint32_t(bits), conversion == u'u' ? 10 : 16, conversion == u'X');
        return;
    case u'p': {
        if (kind == SFormatArg::kWideText) bits = uintptr_t(a->arg.wide);
        else if (kind == SFormatArg::kNarrowText) bits = uintptr_t(a->arg.narrow);
        else if (!number) {
            ModelBad(out, d);
            return;
        }
        SModelDirective wide = d;
        if (wide.precision < int64_t(sizeof(void*) * 2))
            wide.precision = int64_t(sizeof(void*) * 2);
        ModelNumber(out, wide, false, uint64_t(uintptr_t(bits)), 16, true);
        return;
    }
    }
}

const char16_t kConversions[] = u"sSciduxXp";

// Storage that lives as long as one input: the texts handed to the formatter.
struct SStore
{
    std::vector<std::unique_ptr<char16_t[]>> wide;
    std::vector<std::unique_ptr<char[]>> narrow;
};

// A decimal number as a directive writes it, with the value the rules read from it.
std::u16string Digits(FuzzedDataProvider& in, int64_t& value)
{
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: // huge: saturates at INT_MAX
        value = INT_MAX;
        return in.ConsumeBool() ? u"2147483647" : u"99999999999999999999";
    case 1: // leading zeros
        value = in.ConsumeIntegralInRange<int>(0, 99);
        return u"00" + std::u16string(reference::Widen(std::to_string(value)));
    default:
        value = in.ConsumeIntegralInRange<int>(0, 300);
        return reference::Widen(std::to_string(value));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    SStore store;
    std::vector<SArgument> arguments;
    std::u16string format;
    SModelOut expected;

    int pieces = in.ConsumeIntegralInRange<int>(0, 12);
    for (int piece = 0; piece < pieces; ++piece) {
        int what = in.ConsumeIntegralInRange<int>(0, 9);
        if (what <= 1) {
            // Plain text: any units but '%' and the terminator.
            std::u16string text;
            int count = in.ConsumeIntegralInRange<int>(0, 16);
            for (int i = 0; i < count; ++i) {
                char16_t unit = in.ConsumeIntegral<char16_t>();
                if (unit && unit != u'%')
                    text += unit;
            }
            format += text;
            expected.Text(text);
            continue;
        }

        std::u16string directive = u"%";
        SModelDirective d;
        int flags = in.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < flags; ++i) {
            bool left = in.ConsumeBool();
            directive += left ? u'-' : u'0';
            (left ? d.left : d.zeros) = true;
        }
        if (in.ConsumeBool()) {
            std::u16string width = Digits(in, d.width);
            // Zeros in front of a width are the '0' flag, as in C.
            if (width[0] == u'0')
                d.zeros = true;
            directive += width;
        }
        if (in.ConsumeBool()) {
            directive += u'.';
            if (in.ConsumeBool())
                directive += Digits(in, d.precision);
            else
                d.precision = 0;
        }

        if (what == 2) {
            format += directive + u'%';
            expected.Put(u'%');
            continue;
        }
        if (what == 3) {
            // Not a conversion: copied as written, the stray character included,
            // or up to the end when the format ends inside the directive.
            char16_t stray = in.ConsumeIntegral<char16_t>();
            bool last = piece == pieces - 1 && in.ConsumeBool();
            if (last || !stray) {
                format += directive;
                expected.Text(directive);
                break;
            }
            if (stray == u'%' || std::u16string(kConversions).find(stray) != std::u16string::npos ||
                stray == u'-' || stray == u'.' || (stray >= u'0' && stray <= u'9'))
                stray = u'!';
            format += directive + stray;
            expected.Text(directive + stray);
            continue;
        }

        char16_t conversion = kConversions[in.ConsumeIntegralInRange<int>(0, 8)];
        format += directive + conversion;

        // The argument: usually of the kind the conversion prints, sometimes not.
        SArgument a;
        int kind = in.ConsumeIntegralInRange<int>(0, 5);
        if (kind == 0 && (conversion == u's' || conversion == u'S'))
            kind = conversion == u's' ? 4 : 5;
        switch (kind) {
        case 0:
        case 1:
            a.arg = SFormatArg(in.ConsumeIntegral<long long>());
            break;
        case 2:
            a.arg = SFormatArg(reinterpret_cast<const void*>(in.ConsumeIntegral<uintptr_t>()));
            break;
        case 3:
            a.arg = in.ConsumeBool() ? SFormatArg(static_cast<const char16_t*>(nullptr))
                                     : SFormatArg(static_cast<const char*>(nullptr));
            break;
        case 4: {
            std::u16string text;
            int count = in.ConsumeIntegralInRange<int>(0, 24);
            for (int i = 0; i < count; ++i) {
                char16_t unit = in.ConsumeIntegral<char16_t>();
                text += unit ? unit : u'\n';
            }
            // A precision shorter than the text is all the formatter may read:
            // such a text comes without a terminator.
            bool cut = d.precision >= 0 && d.precision < int64_t(text.size());
            size_t stored = cut ? size_t(d.precision) : text.size() + 1;
            store.wide.emplace_back(new char16_t[stored ? stored : 1]);
            std::memcpy(store.wide.back().get(), text.c_str(), stored * sizeof(char16_t));
            a.arg = SFormatArg(static_cast<const char16_t*>(store.wide.back().get()));
            a.wide = text;
            break;
        }
        default: {
            std::string text = in.ConsumeRandomLengthString(24);
            text = text.substr(0, text.find('\0'));
            bool cut = d.precision >= 0 && d.precision < int64_t(text.size());
            size_t stored = cut ? size_t(d.precision) : text.size() + 1;
            store.narrow.emplace_back(new char[stored ? stored : 1]);
            std::memcpy(store.narrow.back().get(), text.c_str(), stored);
            a.arg = SFormatArg(static_cast<const char*>(store.narrow.back().get()));
            a.narrow = text;
            break;
        }
        }
        // Now and then the argument list ends early: the rest are missing.
        bool missing = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        if (!missing)
            arguments.push_back(a);
        ModelConversion(expected, d, conversion, missing ? nullptr : &arguments.back());
        if (missing)
            break;
    }

    std::vector<SFormatArg> list;
    for (const SArgument& a : arguments)
        list.push_back(a.arg);
    list.push_back(SFormatArg());

    // A text between 1 MiB and the limit of a string would cost gigabytes to
    // make; the generator never builds one (widths are small or saturated).
    if (expected.huge && expected.length <= INT_MAX - 2)
        return 0;

    CSharedStringW result = FormatArgs(format.c_str(), list.data(), int(arguments.size()));
    if (expected.huge) {
        FUZZ_CHECK(!result.Get(), "a text too long for a string must give null");
    } else {
        FUZZ_CHECK(result.Get(), "Format gave null for " + Shown(format));
        FUZZ_CHECK(result.GetCapacity() >= int(expected.text.size()), "capacity");
        std::u16string got(result.Get(), expected.text.size());
        FUZZ_CHECK(got == expected.text && result.Get()[expected.text.size()] == 0,
                   Shown(format) + " gave " + Shown(got) + ", not " + Shown(expected.text));
    }

    COutputCapture capture;
    WriteLogLine("warn", format.c_str(), list.data(), int(arguments.size()));
    std::string line = capture.Take();
    if (expected.huge) {
        FUZZ_CHECK(line.empty(), "a line written for a text that cannot be made");
    } else {
        // The line writer takes the message up to its first zero unit (a "%c" of 0).
        std::u16string message = expected.text.substr(0, expected.text.find(u'\0'));
        std::string wanted = reference::LogLine("warn", message);
        FUZZ_CHECK(line == wanted, "line " + Shown(line) + ", not " + Shown(wanted));
        size_t feed = line.find('\n');
        FUZZ_CHECK(feed == std::string::npos || feed == line.size() - 1, "more than one line");
    }
    return 0;
}
