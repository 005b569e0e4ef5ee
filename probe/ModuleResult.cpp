/*
 * Writes a CModuleResult as its report, one LogReport call per line. WriteReport writes the
 * module's own keys and then hands each class to the VST3 or CLAP writer, and both writers end
 * with the shared instance facts. Every text field passes through JsonEscape. The file also
 * formats CLAP versions and VST3 class ids as text.
 */
#include "probe/ModuleResult.h"

#include "app/LogLine.h"
#include "probe/ScanResult.h"

namespace {

// "[2, 1]": the channels of every bus in order; "[]" when there is none.
CSharedStringW ChannelList(const SAudioBuses& buses)
{
    CSharedStringW list;
    list.Assign(u"[");
    for (int i = 0; i < buses.count; ++i) {
        // Only the first number goes without the ", " separator. A Format or Insert that fails
        // makes the function return an empty string instead of a partial list.
        CSharedStringW number = Format(i == 0 ? u"%i" : u", %i", buses.channels[i]);
        if (!number.Get() || !list.Insert(-1, number.Get(), number.GetLength()))
            return {};
    }
    if (!list.Get() || !list.Insert(-1, u"]", 1))
        return {};
    return list;
}

void WriteInstanceFacts(const CModuleClass& entry)
{
    // MainChannels gives 0 when main is -1 or past count, so a plug-in without a main bus reports
    // 0 here, while its buses still appear in the list below.
    LogReport(u"    \"numInputs\": %i,\n", entry.inputs.MainChannels());
    LogReport(u"    \"numOutputs\": %i,\n", entry.outputs.MainChannels());
    LogReport(u"    \"midiInputs\": %i,\n", entry.midiInputs);
    LogReport(u"    \"midiOutputs\": %i,\n", entry.midiOutputs);
    LogReport(u"    \"audioInputs\": %s,\n", ChannelList(entry.inputs).CStr());
    LogReport(u"    \"audioOutputs\": %s,\n", ChannelList(entry.outputs).CStr());
    // The index is written as stored, so "none" shows up as -1.
    LogReport(u"    \"mainInput\": %i,\n", entry.inputs.main);
    LogReport(u"    \"mainOutput\": %i,\n", entry.outputs.main);
    LogReport(u"    \"error\": \"%s\",\n", JsonEscape(entry.error).CStr());
}

void WriteVst3Class(const CModuleClass& entry)
{
    LogReport(u"  \"class\": {\n");
    LogReport(u"    \"cid\": \"%s\",\n", JsonEscape(entry.pluginId).CStr());
    LogReport(u"    \"classCategory\": \"%s\",\n", JsonEscape(entry.classCategory).CStr());
    LogReport(u"    \"name\": \"%s\",\n", JsonEscape(entry.name).CStr());
    LogReport(u"    \"vendor\": \"%s\",\n", JsonEscape(entry.vendor).CStr());
    LogReport(u"    \"version\": \"%s\",\n", JsonEscape(entry.version).CStr());
    LogReport(u"    \"category\": \"%s\",\n", JsonEscape(entry.category).CStr());
    LogReport(u"    \"sdkVersion\": \"%s\",\n", JsonEscape(entry.sdkVersion).CStr());
    LogReport(u"    \"classFlags\": %u,\n", entry.classFlags);
    LogReport(u"    \"cardinality\": %i,\n", entry.cardinality);
    WriteInstanceFacts(entry);
    LogReport(u"  },\n");
}

void WriteClapPlugin(const CModuleClass& entry)
{
    LogReport(u"  \"plugin\": {\n");
    LogReport(u"    \"id\": \"%s\",\n", JsonEscape(entry.pluginId).CStr());
    LogReport(u"    \"name\": \"%s\",\n", JsonEscape(entry.name).CStr());
    LogReport(u"    \"vendor\": \"%s\",\n", JsonEscape(entry.vendor).CStr());
    LogReport(u"    \"version\": \"%s\",\n", JsonEscape(entry.version).CStr());
    LogReport(u"    \"category\": \"%s\",\n", JsonEscape(entry.category).CStr());
    LogReport(u"    \"url\": \"%s\",\n", JsonEscape(entry.url).CStr());
    LogReport(u"    \"manualUrl\": \"%s\",\n", JsonEscape(entry.manualUrl).CStr());
    LogReport(u"    \"supportUrl\": \"%s\",\n", JsonEscape(entry.supportUrl).CStr());
    LogReport(u"    \"description\": \"%s\",\n", JsonEscape(entry.description).CStr());
    LogReport(u"    \"clapVersion\": \"%s\",\n", JsonEscape(entry.clapVersion).CStr());
    WriteInstanceFacts(entry);
    LogReport(u"  },\n");
}

} // namespace

// The same framing as the VST2 record: fixed keys in a fixed order, one per
// line, every line ending in a comma; then one part per class or plug-in.
void CModuleResult::WriteReport() const
{
    // The format decides both the module-level keys and which writer each class goes through.
    const bool vst3 = format == EModuleFormat::kVst3;
    LogReport(u"{\n");
    LogReport(u"  \"format\": \"%s\",\n", vst3 ? u"vst3" : u"clap");
    LogReport(u"  \"platform\": \"%s\",\n", sizeof(void*) == 8 ? u"x64" : u"x86");
    if (vst3) {
        LogReport(u"  \"vendor\": \"%s\",\n", JsonEscape(vendor).CStr());
        LogReport(u"  \"url\": \"%s\",\n", JsonEscape(url).CStr());
        LogReport(u"  \"email\": \"%s\",\n", JsonEscape(email).CStr());
        LogReport(u"  \"flags\": %i,\n", flags);
    } else {
        LogReport(u"  \"clapVersion\": \"%s\",\n", JsonEscape(clapVersion).CStr());
    }
    LogReport(u"  \"error\": \"%s\",\n", JsonEscape(error).CStr());
    // Classes are written in index order, and null entries are skipped.
    for (int i = 0; i < classes.GetSize(); ++i) {
        const CModuleClass* entry = classes.GetAt(i);
        if (!entry)
            continue;
        if (vst3)
            WriteVst3Class(*entry);
        else
            WriteClapPlugin(*entry);
    }
    LogReport(u"}\n");
}

CSharedStringW ClapVersionText(uint32_t major, uint32_t minor, uint32_t revision)
{
    // For example, major 1, minor 2 and revision 0 give "1.2.0".
    return Format(u"%u.%u.%u", major, minor, revision);
}

CSharedStringW Vst3ClassIdText(const uint8_t (&b)[16])
{
    // For example, bytes 01 02 03 04 give first = 0x04030201, and bytes 05 06 07 08 give second =
    // 0x0605 << 16 | 0x0807 = 0x06050807. The last eight bytes are read in stored order.
    const uint32_t first = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const uint32_t second = (uint32_t(b[4]) | uint32_t(b[5]) << 8) << 16 | uint32_t(b[6]) | uint32_t(b[7]) << 8;
    const uint32_t third = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | uint32_t(b[11]);
    const uint32_t fourth = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | uint32_t(b[15]);
    // "%.8X" pads each word to eight uppercase digits, so the id is always 32 characters long.
    return Format(u"%.8X%.8X%.8X%.8X", first, second, third, fourth);
}
