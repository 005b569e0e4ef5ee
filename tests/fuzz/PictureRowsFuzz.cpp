// The conversion of locked picture rows into the indicator's 32-bit bottom-up
// section, and its premultiplication, for any pixel format (the known ones
// and any other value), size, stride (padded, negative for bottom-up sources)
// and palette (any length, or none).
//  - Every pixel is what the table of formats says, the picture's top row in
//    the section's last row; formats without a converter leave zeros; an index
//    past the palette stays transparent.
//  - Premultiplied channels are c * a / 255, truncated, never above alpha.
// The source rows, the palette and the section are blocks of their exact size:
// a read or write outside them is an AddressSanitizer report.

#include "fuzz/FuzzCheck.h"
#include "indicator/PictureConversion.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const uint32_t kFormats[] = {
    kPixelFormat1bppIndexed, kPixelFormat4bppIndexed, kPixelFormat8bppIndexed, kPixelFormat16bppRGB555,
    kPixelFormat16bppRGB565, kPixelFormat24bppRGB,    kPixelFormat32bppRGB,    kPixelFormat32bppARGB,
    0x000E200B /* 32bppPARGB */, 0x0010300C /* 48bppRGB */, 0x0034400D /* 64bppARGB */,
    0x00061007 /* 16bppARGB1555 */, 0x00101004 /* 16bppGrayScale */,
};

// Bits per pixel as GDI+ keeps them in bits 8-15 of the format; at least 1.
int BitsPerPixel(uint32_t format)
{
    int bits = int((format >> 8) & 0xFF);
    return bits ? bits : 1;
}

uint32_t Pixel(const uint8_t* row, int x, uint32_t format, const std::vector<uint32_t>& palette, bool hasPalette,
               bool& written)
{
    written = true;
    auto byte = [&](size_t i) { return uint32_t(row[i]); };
    switch (format) {
    case kPixelFormat32bppARGB:
        return byte(4 * x) | byte(4 * x + 1) << 8 | byte(4 * x + 2) << 16 | byte(4 * x + 3) << 24;
    case kPixelFormat32bppRGB:
        return byte(4 * x) | byte(4 * x + 1) << 8 | byte(4 * x + 2) << 16 | 0xFF000000u;
    case kPixelFormat24bppRGB:
        return byte(3 * x) | byte(3 * x + 1) << 8 | byte(3 * x + 2) << 16 | 0xFF000000u;
    case kPixelFormat16bppRGB555:
    case kPixelFormat16bppRGB565: {
        uint32_t v = byte(2 * x) | byte(2 * x + 1) << 8;
        uint32_t b = (v & 31) * 8, g, r;
        if (format == kPixelFormat16bppRGB555) {
            g = ((v >> 5) & 31) * 8;
            r = ((v >> 10) & 31) * 8;
        } else {
            g = ((v >> 5) & 63) * 4;
            r = (v >> 11) * 8;
        }
        return 0xFF000000u | r << 16 | g << 8 | b;
    }
    case kPixelFormat1bppIndexed:
    case kPixelFormat4bppIndexed:
    case kPixelFormat8bppIndexed: {
        written = false;
        if (!hasPalette)
            return 0;
        int bits = BitsPerPixel(format);
        int perByte = 8 / bits;
        uint32_t b = byte(size_t(x / perByte));
        // The first pixel sits in the most significant bits.
        uint32_t index = (b >> (8 - bits * (x % perByte + 1))) & ((1u << bits) - 1);
        if (index >= palette.size())
            return 0;
        written = true;
        return palette[index];
    }
    default:
        written = false;
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint32_t format = in.ConsumeBool() ? kFormats[in.ConsumeIntegralInRange<size_t>(0, sizeof kFormats / 4 - 1)]
                                       : in.ConsumeIntegral<uint32_t>();
    int width = in.ConsumeIntegralInRange<int>(1, 40);
    int height = in.ConsumeIntegralInRange<int>(1, 12);
    size_t rowBytes = (size_t(width) * size_t(BitsPerPixel(format)) + 7) / 8;
    size_t stride = rowBytes + in.ConsumeIntegralInRange<size_t>(0, 7);
    bool bottomUp = in.ConsumeBool();

    bool hasPalette = in.ConsumeBool();
    std::vector<uint32_t> palette(in.ConsumeIntegralInRange<size_t>(0, 256));
    for (uint32_t& entry : palette)
        entry = in.ConsumeIntegral<uint32_t>();
    std::unique_ptr<uint32_t[]> paletteBlock(new uint32_t[palette.size() ? palette.size() : 1]);
    if (!palette.empty())
        std::memcpy(paletteBlock.get(), palette.data(), palette.size() * 4);

    size_t sourceSize = stride * size_t(height - 1) + rowBytes;
    std::unique_ptr<uint8_t[]> source(new uint8_t[sourceSize]);
    std::vector<uint8_t> fill = in.ConsumeRemainingBytes<uint8_t>();
    for (size_t i = 0; i < sourceSize; ++i)
        source[i] = fill.empty() ? uint8_t(i * 37) : fill[i % fill.size()];

    CLockedPixels pixels;
    pixels.pixelFormat = format;
    pixels.width = width;
    pixels.height = height;
    // A bottom-up source starts at its last row in memory and steps backwards.
    pixels.scan0 = bottomUp ? source.get() + stride * size_t(height - 1) : source.get();
    pixels.stride = bottomUp ? -ptrdiff_t(stride) : ptrdiff_t(stride);
    pixels.palette = hasPalette ? paletteBlock.get() : nullptr;
    pixels.paletteCount = uint32_t(palette.size());

    size_t count = size_t(width) * size_t(height);
    std::unique_ptr<uint32_t[]> section(new uint32_t[count]());
    ConvertPixels(pixels, reinterpret_cast<uint8_t*>(section.get()));

    std::vector<uint32_t> expected(count, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.scan0 + ptrdiff_t(y) * pixels.stride;
        for (int x = 0; x < width; ++x) {
            bool written;
            uint32_t pixel = Pixel(row, x, format, palette, hasPalette, written);
            expected[size_t(height - 1 - y) * size_t(width) + size_t(x)] = written ? pixel : 0;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t got;
        std::memcpy(&got, &section[i], 4);
        FUZZ_CHECK(got == expected[i], "pixel " + std::to_string(i) + " of format " + std::to_string(format) +
                                           ": " + std::to_string(got) + ", not " + std::to_string(expected[i]));
    }

    PremultiplyPixels(section.get(), count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t before = expected[i], after = section[i];
        uint32_t alpha = before >> 24;
        FUZZ_CHECK(after >> 24 == alpha, "premultiplication changed alpha");
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t c = (before >> shift) & 0xFF, p = (after >> shift) & 0xFF;
            FUZZ_CHECK(p == c * alpha / 255 && p <= alpha, "premultiplied channel");
        }
    }
    return 0;
}
