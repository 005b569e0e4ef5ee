// The catalogue file, which a person may have edited. The first byte picks:
//  - 4n, 4n+2, 4n+3: the rest is the file's text. Reading never throws; a
//    text that does not read leaves a reason and the catalogue given
//    untouched (a newer format's is named with both versions). A text that
//    reads is written back as valid UTF-8, and that text reads again and is
//    written to the very same text; each entry's log, bounded, stays bounded.
//  - 4n+1: the rest gives a catalogue of values this program can make (every
//    format, modules and their classes, texts
//    of any bytes, any seconds, file times from any FILETIME); what the writer
//    makes of it reads, and is written again to the same text.

#include "fuzz/FuzzCheck.h"
#include "fuzz/ReferenceText.h"

#include "client/Catalogue.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using namespace talvarine::client;

namespace {

// Reads `text` (which must read) and writes it again: the same text.
void CheckStable(const std::string& written)
{
    FUZZ_CHECK(reference::IsValidUtf8(written), "the writer made invalid UTF-8");
    Catalogue again;
    std::string failure;
    FUZZ_CHECK(ReadCatalogueJson(written, again, failure), "the writer's own text refused: " + failure + "\n" + written);
    std::string rewritten = WriteCatalogueJson(again);
    FUZZ_CHECK(rewritten == written, "written again differently:\n" + written + "then\n" + rewritten);
}

void FromText(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // Most texts are refused: the untouched catalogue's text is made once.
    static const Catalogue untouched = [] {
        Catalogue catalogue;
        catalogue.plugins.resize(1);
        catalogue.plugins[0].path = "untouched";
        return catalogue;
    }();
    static const std::string before = WriteCatalogueJson(untouched);
    Catalogue catalogue = untouched;
    std::string failure = "not cleared";
    int64_t newer = -1;
    if (!ReadCatalogueJson(text, catalogue, failure, &newer)) {
        FUZZ_CHECK(!failure.empty(), "refused without a reason");
        FUZZ_CHECK(WriteCatalogueJson(catalogue) == before, "a refused text changed the catalogue");
        // A newer format is said with both versions.
        FUZZ_CHECK(newer == 0 || (newer > kCatalogueVersion &&
                                  failure.find("(version " + std::to_string(newer) + "; this program reads version " +
                                               std::to_string(kCatalogueVersion) + ")") != std::string::npos),
                   "a newer version refused without naming both: " + failure);
        return;
    }
    FUZZ_CHECK(newer == 0, "read, and said to be newer");
    FUZZ_CHECK(failure.empty(), "read, and a failure: " + failure);
    // Each entry's log bounded: never longer, the same when already short, and still valid UTF-8.
    for (const CatalogueEntry& entry : catalogue.plugins) {
        const std::vector<std::string> bounded = BoundedLog(entry.log);
        FUZZ_CHECK(bounded.size() <= kLogHeadLines + 1 + kLogTailLines, "a bounded log too long");
        FUZZ_CHECK(BoundedLog(bounded) == bounded, "a bounded log bounded again changed");
        for (const std::string& line : bounded)
            FUZZ_CHECK(line.size() <= std::max(kMaxLogLineBytes, size_t(64)), "a bounded line too long: " + line);
    }
    CheckStable(WriteCatalogueJson(catalogue));
}

// ---- Catalogues this program makes ----

std::string Bytes(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(24); }

double AnySeconds(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeFloatingPoint<double>();
    case 1: return in.ConsumeProbability<double>() * 3600;
    case 2: return double(in.ConsumeIntegral<uint64_t>()) / 1000.0; // a tick count
    default: {
        const double odd[] = {0.0, -0.0, -1.0, 1e-300, 0.0005, 0.0015, 1e12, 9.007199254740993e12, 1e15, 1e300,
                              std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()};
        return odd[in.ConsumeIntegralInRange<size_t>(0, sizeof odd / sizeof odd[0] - 1)];
    }
    }
}

std::vector<std::string> Log(FuzzedDataProvider& in)
{
    std::vector<std::string> log(in.ConsumeIntegralInRange<size_t>(0, 2));
    for (std::string& line : log)
        line = Bytes(in);
    return log;
}

CrashInfo Crash(FuzzedDataProvider& in)
{
    return {Bytes(in), Bytes(in), Bytes(in), Bytes(in), Bytes(in), Bytes(in)};
}

ScanStatus Status(FuzzedDataProvider& in) { return ScanStatus(in.ConsumeIntegralInRange<int>(0, 5)); }

ScanRecord Record(FuzzedDataProvider& in)
{
    ScanRecord record;
    record.id = in.ConsumeIntegral<uint32_t>();
    record.name = Bytes(in);
    record.vendor = Bytes(in);
    record.product = Bytes(in);
    record.version = Bytes(in);
    record.error = Bytes(in);
    record.numInputs = in.ConsumeIntegral<int32_t>();
    record.numOutputs = in.ConsumeIntegral<int32_t>();
    record.wantsMidi = in.ConsumeBool();
    record.sendsMidi = in.ConsumeBool();
    record.platform = in.ConsumeBool() ? "x64" : "x86";
    record.audio64 = in.ConsumeBool();
    record.category = in.ConsumeBool() ? 10 : in.ConsumeIntegral<int32_t>();
    record.synthEdit = in.ConsumeBool();
    record.hasShellsBlock = record.category == 10;
    if (record.hasShellsBlock) {
        record.shells.resize(in.ConsumeIntegralInRange<size_t>(0, 3));
        for (ShellEntry& shell : record.shells)
            shell = {in.ConsumeIntegral<uint32_t>(), Bytes(in)};
    }
    return record;
}

std::vector<int32_t> Channels(FuzzedDataProvider& in)
{
    std::vector<int32_t> channels(in.ConsumeIntegralInRange<size_t>(0, 2));
    for (int32_t& count : channels)
        count = in.ConsumeIntegralInRange<int32_t>(0, INT32_MAX);
    return channels;
}

ModuleRecord Module(FuzzedDataProvider& in)
{
    ModuleRecord module;
    module.vendor = Bytes(in);
    module.url = Bytes(in);
    module.email = Bytes(in);
    module.flags = in.ConsumeIntegral<int32_t>();
    module.clapVersion = Bytes(in);
    module.error = Bytes(in);
    return module;
}

ModuleClass Class(FuzzedDataProvider& in)
{
    ModuleClass plugin;
    plugin.name = Bytes(in);
    plugin.vendor = Bytes(in);
    plugin.version = Bytes(in);
    plugin.category = Bytes(in);
    plugin.classCategory = Bytes(in);
    plugin.sdkVersion = Bytes(in);
    plugin.classFlags = in.ConsumeIntegral<uint32_t>();
    plugin.cardinality = in.ConsumeIntegral<int32_t>();
    plugin.url = Bytes(in);
    plugin.description = Bytes(in);
    plugin.numInputs = in.ConsumeIntegral<int32_t>();
    plugin.numOutputs = in.ConsumeIntegral<int32_t>();
    plugin.midiInputs = in.ConsumeIntegral<int32_t>();
    plugin.midiOutputs = in.ConsumeIntegral<int32_t>();
    plugin.audioInputs = Channels(in);
    plugin.audioOutputs = Channels(in);
    plugin.mainInput = in.ConsumeIntegral<int32_t>();
    plugin.mainOutput = in.ConsumeIntegral<int32_t>();
    plugin.error = Bytes(in);
    return plugin;
}

void Made(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Catalogue catalogue;
    size_t count = in.ConsumeIntegralInRange<size_t>(0, 2);
    for (size_t i = 0; i < count; ++i) {
        CatalogueEntry entry;
        entry.path = Bytes(in);
        if (entry.path.empty())
            entry.path = "Z:\\VST\\a.dll"; // every entry is a file that was found
        entry.format = kAllFormats[in.ConsumeIntegralInRange<size_t>(0, 2)];
        const bool vst2 = entry.format == PluginFormat::Vst2;
        if (vst2 && in.ConsumeBool())
            entry.subPluginId = in.ConsumeIntegral<uint32_t>();
        if (!vst2 && in.ConsumeBool())
            entry.pluginId = Bytes(in);
        entry.platform = in.ConsumeBool() ? "" : in.ConsumeBool() ? "x64" : "x86";
        entry.file.size = in.ConsumeIntegral<uint64_t>();
        uint64_t fileTime = in.ConsumeIntegral<uint64_t>();
        entry.file.modified = IsoUtcFromFileTime(fileTime);
        entry.file.peTimestamp = in.ConsumeIntegral<uint32_t>();
        entry.status = Status(in);
        entry.reason = Bytes(in);
        if (in.ConsumeBool()) {
            if (vst2)
                entry.record = Record(in);
            else if (entry.pluginId)
                entry.plugin = Class(in);
            else
                entry.module = Module(in);
        }
        if (in.ConsumeBool())
            entry.crash = Crash(in);
        entry.attempts = in.ConsumeIntegralInRange<int>(0, 3);
        if (in.ConsumeBool()) {
            AttemptInfo first;
            first.status = Status(in);
            first.reason = Bytes(in);
            if (in.ConsumeBool())
                first.crash = Crash(in);
            first.seconds = AnySeconds(in);
            first.log = Log(in);
            entry.firstAttempt = first;
        }
        entry.seconds = AnySeconds(in);
        entry.log = Log(in);
        entry.blocked = in.ConsumeBool();
        if (in.ConsumeBool())
            entry.host = Bytes(in); // any text: what is no JSON is left out
        catalogue.plugins.push_back(std::move(entry));
    }
    CheckStable(WriteCatalogueJson(catalogue));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Made catalogues cost three times what most texts do, and take fewer
    // inputs to cover: they get a quarter of the runs.
    if (data[0] % 4 == 1)
        Made(data + 1, size - 1);
    else
        FromText(data + 1, size - 1);
    return 0;
}
