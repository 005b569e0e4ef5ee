// The host callback as a hostile plug-in calls it: any opcode, index, value and
// float, and pointers that are null or point anywhere into a buffer the fuzzer
// owns and fills (a zero-terminated text for audioMasterCanDo, at least the 64
// bytes of a VST2 "strings64" for the vendor and product questions).
//  - Each answer is the documented one; only audioMasterWantMidi sets the MIDI flag.
//  - Each call writes exactly its lines: one "info" line, and a "warn" line for
//    an opcode without an answer; the capability text never splits its line.
//  - Nothing is written into the plug-in's memory except the vendor or product
//    text and its terminator, at the pointer it gave; the rest of the buffer
//    keeps every byte.

#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"
#include "probe/HostCallback.h"
#include "unit/OutputCapture.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const char* const kCapabilities[] = {"sizeWindow", "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                     "supplyIdle", "receiveVstEvents", "receiveVstMidiEvent", "startStopProcess",
                                     "sendVstMidiEventFlagIsRealtime", "shellCategory"};

bool Supported(const std::string& text)
{
    for (const char* name : kCapabilities) {
        std::string supported = name;
        if (supported.size() != text.size())
            continue;
        bool equal = true;
        for (size_t i = 0; i < text.size(); ++i) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
            equal = equal && lower(text[i]) == lower(supported[i]);
        }
        if (equal)
            return true;
    }
    return false;
}

std::u16string OpcodeName(int32_t opcode)
{
    if (opcode < 0 || opcode > 49 || opcode == 5)
        return u"<unknown>";
    for (const SAudioMasterOpcodeName& row : kAudioMasterOpcodeNames) {
        if (row.opcode == opcode)
            return reference::Widen(row.name);
    }
    return u"(missing row)";
}

std::u16string Decimal(int32_t value) { return reference::Widen(std::to_string(value)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);

    // The plug-in's memory: filled from the input, zero in its last byte so that
    // every text in it ends within it.
    size_t arenaSize = in.ConsumeIntegralInRange<size_t>(64, 320);
    std::unique_ptr<char[]> arena(new char[arenaSize]);
    std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(arenaSize - 1);
    fill.resize(arenaSize - 1, 0);
    std::memcpy(arena.get(), fill.data(), fill.size());
    arena[arenaSize - 1] = 0;

    PluginWantsMidi = in.ConsumeBool();
    COutputCapture capture;
    int calls = in.ConsumeIntegralInRange<int>(1, 6);
    for (int call = 0; call < calls; ++call) {
        int32_t opcode;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: opcode = in.ConsumeIntegral<int32_t>(); break;
        case 1: opcode = 37; break;
        case 2: opcode = in.ConsumeBool() ? 32 : 33; break;
        default: opcode = in.ConsumeIntegralInRange<int32_t>(-2, 52); break;
        }
        int32_t index = in.ConsumeIntegral<int32_t>();
        intptr_t value = in.ConsumeIntegral<intptr_t>();
        float opt = in.ConsumeFloatingPoint<float>();
        CurrentShellId = in.ConsumeIntegral<int32_t>();
        char* ptr = nullptr;
        if (in.ConsumeIntegralInRange<int>(0, 5) != 0) {
            // The vendor and product questions promise 64 bytes behind the pointer.
            size_t last = (opcode == 32 || opcode == 33) ? arenaSize - 64 : arenaSize - 1;
            ptr = arena.get() + in.ConsumeIntegralInRange<size_t>(0, last);
        }
        AEffect* effect = in.ConsumeBool() ? reinterpret_cast<AEffect*>(arena.get()) : nullptr;

        std::string before(arena.get(), arenaSize);
        bool midiBefore = PluginWantsMidi;
        intptr_t answer = HostCallback(effect, opcode, index, value, ptr, opt);
        std::string lines = capture.Take();

        intptr_t expected = 0;
        std::string expectedLines;
        std::string written; // what may be written at ptr
        if (opcode == 37) {
            std::string text = ptr ? std::string(ptr) : std::string();
            expected = ptr && Supported(text) ? 1 : 0;
            std::u16string shown = ptr ? reference::Widen(text) : u"(null)";
            expectedLines = reference::LogLine("info", u"Query host can do: '" + shown + u"'\n");
        } else {
            expectedLines = reference::LogLine(
                "info", u"Audio master callback: " + Decimal(opcode) + u" - " + OpcodeName(opcode) + u"\n");
            switch (opcode) {
            case 0: expected = 0; break;
            case 1: expected = 2400; break;
            case 2: expected = intptr_t(CurrentShellId); break;
            case 6: expected = 0; break;
            case 14: expected = 1; break;
            case 16: expected = 44100; break;
            case 17: expected = 512; break;
            case 23: expected = 4; break;
            case 32: expected = ptr ? 1 : 0; written = "Orvane Software"; break;
            case 33: expected = ptr ? 1 : 0; written = "Talvarine"; break;
            case 34: expected = 3; break;
            default:
                expectedLines += reference::LogLine("warn", u"Unhandled audioMaster opCode - " + Decimal(opcode) + u"\n");
                break;
            }
        }
        std::string what = "opcode " + std::to_string(opcode);
        FUZZ_CHECK(answer == expected, what + " answered " + std::to_string(answer));
        FUZZ_CHECK(lines == expectedLines, what + " wrote " + Shown(lines) + ", not " + Shown(expectedLines));
        FUZZ_CHECK(PluginWantsMidi == (midiBefore || opcode == 6), what + " changed the MIDI flag");

        std::string after(arena.get(), arenaSize);
        if (ptr && !written.empty()) {
            size_t at = size_t(ptr - arena.get());
            FUZZ_CHECK(after.compare(at, written.size() + 1, std::string(written.c_str(), written.size() + 1)) == 0,
                       what + " did not hand over its text");
            before.replace(at, written.size() + 1, written.c_str(), written.size() + 1);
        }
        FUZZ_CHECK(after == before, what + " wrote into the plug-in's memory where it should not");
    }
    CurrentShellId = 0;
    return 0;
}
