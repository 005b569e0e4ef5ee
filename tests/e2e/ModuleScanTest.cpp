// VST3 and CLAP modules through the real server: the commands "vst3|PATH" and
// "clap|PATH", the calls named before they are made, the record byte for byte,
// and how each hostile module ends its scan.

#include "e2e/ModuleRecordText.h"
#include "e2e/ScanAnswer.h"
#include "e2e/TempFolder.h"
#include "host/HostSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The line the server writes before each call into a module, so an expected answer names every
// call in the order it is made.
std::string Calling(const std::string& call)
{
    return Info("Calling " + call + "...");
}

std::string Vst3Command(const std::wstring& name)
{
    // A fixture module under formats, found by name and extension; its path follows the format and
    // a bar, as UTF-8.
    return "vst3|" + Utf8(FixturePath(L"formats\\" + name + L".vst3"));
}

std::string ClapCommand(const std::wstring& name)
{
    return "clap|" + Utf8(FixturePath(L"formats\\" + name + L".clap"));
}

// Every module answer that ends normally has these lines after its calls, whether or not the
// record then holds an error.
const std::string kModuleEnd = kFreeing + kFinished;

// ---- VST3

// The processor's calls: a main stereo and an aux mono input, a main stereo output, one event input.
std::string ProcessorCalls(int index)
{
    // One processor class from creation to release. The audio input count is followed by one
    // getBusInfo for each of its two buses, and the output count by one getBusInfo. The event
    // counts come without any bus info, then terminate and release.
    const std::string i = std::to_string(index);
    return Calling("createInstance(" + i + ")") + Calling("initialize(" + i + ")") +
           Calling("getBusCount(" + i + ", audio, input)") + Calling("getBusInfo(" + i + ", audio, input, 0)") +
           Calling("getBusInfo(" + i + ", audio, input, 1)") + Calling("getBusCount(" + i + ", audio, output)") +
           Calling("getBusInfo(" + i + ", audio, output, 0)") + Calling("getBusCount(" + i + ", event, input)") +
           Calling("getBusCount(" + i + ", event, output)") + Calling("terminate(" + i + ")") +
           Calling("release(" + i + ")");
}

// The module-level calls before any class, the same whatever the factory level: both newer factory
// interfaces are asked for even from the factory-1 fixture, and the class count comes last.
const std::string kVst3Start = Calling("InitDll") + Calling("GetPluginFactory") + Calling("getFactoryInfo") +
                               Calling("queryInterface(IPluginFactory2)") +
                               Calling("queryInterface(IPluginFactory3)") + Calling("countClasses");

// The calls of the two classes of Vst3Fixture.cpp through the factory of `level`.
std::string Vst3ClassCalls(int level, const std::string& processorCalls = ProcessorCalls(0))
{
    // Level 3 asks each class for getClassInfoUnicode, level 2 for getClassInfo2, level 1 for
    // neither. For example, Vst3ClassCalls(1) is getClassInfo(0), the processor's calls,
    // getClassInfo(1) and release(factory).
    const char* detail = level == 3 ? "getClassInfoUnicode" : "getClassInfo2";
    std::string calls = Calling("getClassInfo(0)");
    if (level > 1)
        calls += Calling(std::string(detail) + "(0)");
    // Only class 0 is created and run; class 1 is only described.
    calls += processorCalls + Calling("getClassInfo(1)");
    if (level > 1)
        calls += Calling(std::string(detail) + "(1)");
    // The interfaces go back newest first, and only those the level had: level 3 releases three,
    // level 2 two, level 1 the factory alone.
    if (level == 3)
        calls += Calling("release(IPluginFactory3)");
    if (level >= 2)
        calls += Calling("release(IPluginFactory2)");
    return calls + Calling("release(factory)");
}

SModuleText Vst3Module()
{
    SModuleText module;
    module.vendor = "Fixture Vendor";
    // Texts are given as they stand escaped in the record, so each slash is written with a
    // backslash before it.
    module.url = "https:\\/\\/fixture.example\\/";
    module.email = "fixture@example.com";
    module.flags = 16;
    return module;
}

// The two classes as IPluginFactory3 tells them.
SModuleText PlainVst3Record()
{
    SModuleText module = Vst3Module();
    SModuleClassText processor;
    processor.pluginId = "123456789ABCDEF00FEDCBA987654321";
    processor.classCategory = "Audio Module Class";
    processor.name = "Fixture Delay \\u00e9";
    processor.vendor = "Fixture Vendor";
    processor.version = "1.2.3";
    processor.category = "Fx|Delay";
    processor.sdkVersion = "VST 3.7.2";
    processor.classFlags = 1;
    // The largest 32-bit int, written as a plain number.
    processor.cardinality = 2147483647;
    processor.numInputs = 2;
    processor.numOutputs = 2;
    processor.midiInputs = 1;
    // Channels of each input bus, main stereo then aux mono; numInputs is 2, the main bus's
    // channels, not 3, the sum over both buses.
    processor.audioInputs = "[2, 1]";
    processor.audioOutputs = "[2]";
    processor.mainInput = 0;
    processor.mainOutput = 0;
    // The controller has no buses, so its counts, lists and main indices keep their defaults.
    SModuleClassText controller;
    controller.pluginId = "C0FFEE00000100020003000400050006";
    controller.classCategory = "Component Controller Class";
    controller.name = "Fixture Delay Controller";
    controller.vendor = "Fixture Vendor";
    controller.version = "1.2.3";
    controller.sdkVersion = "VST 3.7.2";
    controller.cardinality = 2147483647;
    module.classes = {processor, controller};
    return module;
}

// ---- CLAP

std::string ClapPluginCalls(int index, bool synth)
{
    // Calls for one plug-in from descriptor to destroy. The synth has no audio input to get, and
    // it has its note ports counted. The delay asks for the note-ports extension but counts none.
    const std::string i = std::to_string(index);
    std::string calls = Calling("get_plugin_descriptor(" + i + ")") + Calling("create_plugin(" + i + ")") +
                        Calling("plugin.init(" + i + ")") + Calling("plugin.get_extension(" + i + ", clap.audio-ports)") +
                        Calling("audio_ports.count(" + i + ", input)");
    if (!synth)
        calls += Calling("audio_ports.get(" + i + ", input, 0)");
    calls += Calling("audio_ports.count(" + i + ", output)") + Calling("audio_ports.get(" + i + ", output, 0)") +
             Calling("plugin.get_extension(" + i + ", clap.note-ports)");
    if (synth)
        calls += Calling("note_ports.count(" + i + ", input)") + Calling("note_ports.count(" + i + ", output)");
    return calls + Calling("plugin.destroy(" + i + ")");
}

const std::string kClapStart = Calling("clap_entry.init") + Calling("clap_entry.get_factory");
// The whole CLAP scan of the plain fixture: entry and factory, the count, the delay at 0 and the
// synth at 1, then deinit.
const std::string kClapPlainCalls =
    kClapStart + Calling("get_plugin_count") + ClapPluginCalls(0, false) + ClapPluginCalls(1, true) +
    Calling("clap_entry.deinit");

SModuleText PlainClapRecord()
{
    SModuleText module;
    module.vst3 = false;
    module.clapVersion = "1.1.1";
    SModuleClassText delay;
    delay.pluginId = "org.talvarine.fixture.delay";
    delay.name = "Fixture Delay";
    delay.vendor = "Fixture Vendor";
    delay.version = "1.2.3";
    delay.category = "audio-effect|delay|stereo";
    delay.url = "https:\\/\\/fixture.example\\/delay";
    delay.manualUrl = "https:\\/\\/fixture.example\\/delay\\/manual";
    delay.supportUrl = "https:\\/\\/fixture.example\\/support";
    delay.description = "A delay that does nothing";
    delay.clapVersion = "1.1.1";
    delay.numInputs = 2;
    delay.numOutputs = 2;
    delay.audioInputs = "[2]";
    delay.audioOutputs = "[2]";
    delay.mainInput = 0;
    delay.mainOutput = 0;
    SModuleClassText synth;
    synth.pluginId = "org.talvarine.fixture.synth";
    synth.name = "Fixture Synth";
    synth.vendor = "Fixture Vendor";
    synth.version = "2.0.0-beta";
    synth.category = "instrument|synthesizer";
    synth.url = "https:\\/\\/fixture.example\\/synth";
    // Escaped as the record holds it, with a backslash before each quote.
    synth.description = "A synthesizer \\\"of sorts\\\"";
    synth.clapVersion = "1.1.1";
    // The synth has one stereo output bus and no audio input, so numInputs stays 0 and mainInput
    // -1.
    synth.numOutputs = 2;
    synth.midiInputs = 1;
    synth.audioOutputs = "[2]";
    synth.mainOutput = 0;
    module.classes = {delay, synth};
    return module;
}

// ---- Whole answers

struct SModuleCase
{
    const char* name;
    std::string command;
    std::string calls;  // what the host receives between "Loading library..." and "Freeing library..."
    SModuleText record;
};

// GoogleTest prints a row by its name in messages rather than as the bytes of its fields.
void PrintTo(const SModuleCase& row, std::ostream* out)
{
    *out << row.name;
}

// Each row is a command, the calls expected between loading and freeing, and the record. Most
// variants start from the plain record and change only what their fixture changes.
std::vector<SModuleCase> ModuleCases()
{
    std::vector<SModuleCase> rows;
    rows.push_back({"Vst3Plain", Vst3Command(L"plain"), kVst3Start + Vst3ClassCalls(3) + Calling("ExitDll"),
                    PlainVst3Record()});
    {
        // IPluginFactory2: 8-bit texts, the name of getClassInfo.
        SModuleText record = PlainVst3Record();
        // Without the Unicode class info, the processor's name has no é.
        record.classes[0].name = "Fixture Delay";
        for (SModuleClassText& entry : record.classes)
            entry.vendor = "Fixture Vendor (8-bit)";
        rows.push_back({"Vst3Factory2", Vst3Command(L"factory-2"),
                        kVst3Start + Vst3ClassCalls(2) + Calling("ExitDll"), record});
    }
    {
        // IPluginFactory alone: what getClassInfo tells, nothing more.
        SModuleText record = PlainVst3Record();
        record.classes[0].name = "Fixture Delay";
        for (SModuleClassText& entry : record.classes) {
            // The chained assignment clears all four texts of both classes.
            entry.vendor = entry.version = entry.category = entry.sdkVersion = "";
            entry.classFlags = 0;
        }
        rows.push_back({"Vst3Factory1", Vst3Command(L"factory-1"),
                        kVst3Start + Vst3ClassCalls(1) + Calling("ExitDll"), record});
    }
    {
        // Without InitDll there is none to call, and no ExitDll either.
        std::string start = kVst3Start.substr(Calling("InitDll").size());
        rows.push_back({"Vst3WithoutInitDll", Vst3Command(L"without-init-dll"), start + Vst3ClassCalls(3),
                        PlainVst3Record()});
    }
    {
        SModuleText record = PlainVst3Record();
        SModuleClassText& processor = record.classes[0];
        // Only the processor fails: its calls shrink to createInstance, and its bus fields go back
        // to the defaults of a class without buses. The controller stays as in the plain record.
        processor.error = "createInstance gave no component, result 0x80004002";
        processor.numInputs = processor.numOutputs = processor.midiInputs = 0;
        processor.audioInputs = processor.audioOutputs = "[]";
        processor.mainInput = processor.mainOutput = -1;
        rows.push_back({"Vst3NoComponent", Vst3Command(L"no-component"),
                        kVst3Start + Vst3ClassCalls(3, Calling("createInstance(0)")) + Calling("ExitDll"), record});
    }
    {
        // A negative count reads as none.
        SModuleText record = Vst3Module();
        // No class is asked for: after the count only the releases follow, and the record has no
        // classes.
        rows.push_back({"Vst3NegativeClassCount", Vst3Command(L"class-count-negative"),
                        kVst3Start + Calling("release(IPluginFactory3)") + Calling("release(IPluginFactory2)") +
                            Calling("release(factory)") + Calling("ExitDll"),
                        record});
    }
    {
        SModuleText record = Vst3Module();
        // The next rows change this record and push it again. Each push copies it as it stands at
        // that moment, so the order of these steps matters.
        record.vendor = record.url = record.email = "";
        record.flags = 0;
        record.error = "GetPluginFactory returned NULL";
        rows.push_back({"Vst3NullFactory", Vst3Command(L"null-factory"),
                        Calling("InitDll") + Calling("GetPluginFactory") + Calling("ExitDll"), record});
        record.error = "InitDll failed";
        // A failed InitDll stops the scan at once: no GetPluginFactory and no ExitDll.
        rows.push_back({"Vst3InitDllFails", Vst3Command(L"init-fails"), Calling("InitDll"), record});
        // Its InitDll faults: not called when there is no factory to get.
        record.error = "GetPluginFactory not found, not a VST3 module";
        // No call at all reaches the host.
        rows.push_back({"Vst3WithoutFactory", Vst3Command(L"no-factory"), "", record});
    }

    {
        // A fault in terminate is swallowed as one in effClose is: the record still comes.
        std::string processor = ProcessorCalls(0);
        const std::string terminate = Calling("terminate(0)");
        // The warning comes right after the terminate line and before release, so the server goes
        // on with the class after the fault.
        processor.insert(processor.find(terminate) + terminate.size(), "warn:Exception in terminate, ignored\n");
        rows.push_back({"Vst3CrashInTerminate", Vst3Command(L"crash-in-terminate"),
                        kVst3Start + Vst3ClassCalls(3, processor) + Calling("ExitDll"), PlainVst3Record()});
    }

    rows.push_back({"ClapPlain", ClapCommand(L"plain"), kClapPlainCalls, PlainClapRecord()});
    {
        std::string calls = kClapPlainCalls;
        // Each plug-in's destroy faults on its own, so each one gets its own warning after its
        // destroy line.
        for (const char* index : {"0", "1"}) {
            const std::string destroy = Calling(std::string("plugin.destroy(") + index + ")");
            calls.insert(calls.find(destroy) + destroy.size(), "warn:Exception in plugin.destroy, ignored\n");
        }
        rows.push_back({"ClapCrashInDestroy", ClapCommand(L"crash-in-destroy"), calls, PlainClapRecord()});
    }
    {
        SModuleText record = PlainClapRecord();
        for (SModuleClassText& entry : record.classes) {
            // Both plug-ins fail at creation, so each gets only a descriptor and a create call,
            // the error and default bus fields. The texts from the descriptor stay.
            entry.error = "create_plugin gave no plug-in";
            entry.numInputs = entry.numOutputs = entry.midiInputs = 0;
            entry.audioInputs = entry.audioOutputs = "[]";
            entry.mainInput = entry.mainOutput = -1;
        }
        rows.push_back({"ClapNoPlugin", ClapCommand(L"no-plugin"),
                        kClapStart + Calling("get_plugin_count") + Calling("get_plugin_descriptor(0)") +
                            Calling("create_plugin(0)") + Calling("get_plugin_descriptor(1)") +
                            Calling("create_plugin(1)") + Calling("clap_entry.deinit"),
                        record});
    }
    {
        // Null texts read as empty; a list of features ends at its first null;
        // a text without a terminator ends where its memory does.
        SModuleText record = PlainClapRecord();
        SModuleClassText& delay = record.classes[0];
        // The delay's null texts read as empty strings; its description shows a newline, a
        // backslash, an é and a U+FFFD, each escaped.
        delay.name = delay.vendor = delay.url = delay.category = "";
        delay.description = "line\\nfeed \\\\ \\u00e9 \\ufffd";
        SModuleClassText& synth = record.classes[1];
        synth.name = "no terminator";
        // Only the first feature, the one before the null, is kept.
        synth.category = "instrument";
        rows.push_back({"ClapOddTexts", ClapCommand(L"odd-texts"), kClapPlainCalls, record});
    }
    {
        SModuleText record;
        record.vst3 = false;
        record.clapVersion = "1.1.1";
        // These rows share one record, each changing its version or error before its push.
        record.error = "clap_entry.get_factory gave no plug-in factory";
        rows.push_back({"ClapNullFactory", ClapCommand(L"null-factory"), kClapStart + Calling("clap_entry.deinit"),
                        record});
        // After a failed init not even deinit.
        record.error = "clap_entry.init failed";
        rows.push_back({"ClapInitFails", ClapCommand(L"init-fails"), Calling("clap_entry.init"), record});
        // A major version from the future: no call at all (its init faults).
        record.clapVersion = "2.1.1";
        // The version in the error is the one the module gave, and it still stands in the record.
        record.error = "Unknown CLAP version 2.1.1";
        rows.push_back({"ClapFutureMajor", ClapCommand(L"future-major"), "", record});
        // Without an entry there is no version to report.
        record.clapVersion = "";
        record.error = "clap_entry not found, not a CLAP plug-in";
        rows.push_back({"ClapWithoutEntry", ClapCommand(L"no-entry"), "", record});
    }
    return rows;
}

class ModuleScanTest : public TScanSessionTest<testing::TestWithParam<SModuleCase>>
{
};

TEST_P(ModuleScanTest, HostReceivesExactAnswer)
{
    const SModuleCase& row = GetParam();
    // The error line comes only when the record has an error, between the end of the module and
    // the record.
    const std::string error = row.record.error.empty() ? "" : "error:" + row.record.error + "\n";
    // The whole answer in order: the scanning line, loading, the calls, freeing and finished, any
    // error, the record and the ready line.
    EXPECT_EQ(Scan(row.command),
              ScanningLine(row.command) + kLoading + row.calls + kModuleEnd + error + ModuleRecordText(row.record) + kReady);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ModuleScanTest, testing::ValuesIn(ModuleCases()),
                         [](const testing::TestParamInfo<SModuleCase>& info) { return info.param.name; });

class ModuleSequenceTest : public TScanSessionTest<>
{
};

// The VST2 answer is the same before and after a module, in the same server,
// and a kept shell library is freed before a module loads.
TEST_F(ModuleSequenceTest, Vst2AnswersStayAsTheyAreAroundModules)
{
    const std::string effect = FixtureCommand(L"effect.dll");
    // The first VST2 answer is kept to compare with the same scan at the end.
    const std::string vst2Answer = Scan(effect);
    const std::string shell = FixtureCommand(L"shell.dll");
    // The shell's library is kept after its scan, which the next check relies on.
    ASSERT_NE(Scan(shell).find(kKeeping), std::string::npos);
    const std::string clap = ClapCommand(L"plain");
    // kFreeingCached before kLoading shows the kept shell library freed before the CLAP module
    // loads.
    EXPECT_EQ(Scan(clap), ScanningLine(clap) + kFreeingCached + kLoading + kClapPlainCalls + kModuleEnd +
                              ModuleRecordText(PlainClapRecord()) + kReady);
    const std::string vst3 = Vst3Command(L"plain");
    EXPECT_EQ(Scan(vst3), ScanningLine(vst3) + kLoading + kVst3Start + Vst3ClassCalls(3) + Calling("ExitDll") +
                              kModuleEnd + ModuleRecordText(PlainVst3Record()) + kReady);
    EXPECT_EQ(Scan(effect), vst2Answer);
}

// More classes than any module has: cut at 1024 with one warning. The classes
// past the fixture's two fail one by one, and the module's record still comes.
TEST_F(ModuleSequenceTest, AbsurdClassCountsAreCutWithOneWarning)
{
    struct SRow
    {
        std::string command;
        std::string warning;
        std::string part;
        std::string failedClass;
    };
    // One row per format: the command, its one warning, the opening line of a class block, and the
    // error of a class past the fixture's two.
    const SRow rows[] = {
        {Vst3Command(L"class-count-absurd"), "warn:Class count 100000 cut to 1024\n", ">:  \"class\": {\n",
         ">:    \"error\": \"getClassInfo failed, result 0x80070057\",\n"},
        {ClapCommand(L"plugin-count-absurd"), "warn:Plug-in count 4294967295 cut to 1024\n", ">:  \"plugin\": {\n",
         ">:    \"error\": \"No descriptor\",\n"},
    };
    for (const SRow& row : rows) {
        const std::string answer = Scan(row.command);
        // Counts the places where the text starts, moving on by one so that overlapping matches
        // are counted too.
        auto count = [&](const std::string& text) {
            size_t found = 0;
            for (size_t at = answer.find(text); at != std::string::npos; at = answer.find(text, at + 1))
                ++found;
            return found;
        };
        EXPECT_EQ(count(row.warning), 1u) << row.command;
        // The cut warning is the only warning in the whole answer.
        EXPECT_EQ(count("warn:"), 1u) << row.command;
        EXPECT_EQ(count(row.part), 1024u) << row.command;
        // 1022 is the 1024 blocks less the fixture's two real classes.
        EXPECT_EQ(count(row.failedClass), 1022u) << row.command;
        // No module-level error: the record is whole despite the failing classes.
        EXPECT_EQ(answer.find("error:"), std::string::npos) << row.command;
        const std::string end = ">:  },\n>:}\n" + kReady;
        // The min keeps substr in range when the answer is shorter than the expected ending.
        EXPECT_EQ(answer.substr(answer.size() - std::min(answer.size(), end.size())), end) << row.command;
    }
}

// More audio buses than any plug-in has: cut at 64 with one warning; those
// whose info fails count no channels.
TEST_F(ModuleSequenceTest, AbsurdBusCountsAreCutWithOneWarning)
{
    const std::string answer = Scan(Vst3Command(L"bus-count-absurd"));
    // 64 entries: 2 and 1 for the two real buses, then 62 zeros for those whose info fails.
    std::string buses = "[2, 1";
    for (int bus = 2; bus < 64; ++bus)
        buses += ", 0";
    buses += "]";
    const std::string warning = "warn:Audio input bus count 1000 cut to 64\n";
    const size_t at = answer.find(warning);
    ASSERT_NE(at, std::string::npos);
    // No second warning anywhere after the first.
    EXPECT_EQ(answer.find("warn:", at + 1), std::string::npos);
    const std::string around =
        Calling("getBusCount(0, audio, input)") + warning + Calling("getBusInfo(0, audio, input, 0)");
    // The warning sits between the input count and the first getBusInfo; at, less the length of
    // the count line, is where that line starts.
    EXPECT_EQ(answer.substr(at - Calling("getBusCount(0, audio, input)").size(), around.size()), around);
    // The last input bus asked for is 63, and the output count comes right after it.
    EXPECT_NE(answer.find(Calling("getBusInfo(0, audio, input, 63)") + Calling("getBusCount(0, audio, output)")),
              std::string::npos);
    EXPECT_NE(answer.find(">:    \"audioInputs\": " + buses + ",\n"), std::string::npos);
    // numInputs still counts only the main bus's channels, 2.
    EXPECT_NE(answer.find(">:    \"numInputs\": 2,\n"), std::string::npos);
}

// Every text fills its field without a terminator: each is read up to the
// field's end, 8-bit ones decoded as UTF-8 (the 0xFF byte, and a sequence cut
// at the end, as U+FFFD), UTF-16 ones unit by unit, lone surrogate included.
TEST_F(ModuleSequenceTest, UnterminatedFieldsAreReadToTheirEnd)
{
    const std::string command = Vst3Command(L"odd-texts");
    const std::string answer = Scan(command);
    // rfind from position 0 can match only at the start, so this checks the answer's beginning up
    // to the record's opening line.
    EXPECT_EQ(answer.rfind(ScanningLine(command) + kLoading + kVst3Start + Vst3ClassCalls(3) + Calling("ExitDll") +
                               kModuleEnd + ">:{\n",
                           0),
              0u);
    const std::string eightBit = "\\\"quoted\\\" \\\\ back\\/slash\\nline\\ttab \\u00e9t\\u00e9 \\ufffd bad byte, and more";
    const std::string wide = "\\\"wide\\\" \\u00e9\\ud83c\\udfb9 \\ud800 lone";
    const std::string lines[] = {
        ">:  \"vendor\": \"" + eightBit + " text t\",\n",
        ">:    \"name\": \"" + wide + wide + wide + "\\\"wide\\\" \\u00e9\\ud83c\\udfb9 \\ud800 \",\n",
        ">:    \"cid\": \"123456789ABCDEF00FEDCBA987654321\",\n",
        ">:    \"audioInputs\": [2, 1],\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(answer.find(line), std::string::npos) << line;
    EXPECT_EQ(answer.find("error:"), std::string::npos);
}

// ---- Modules that take the server down

struct SDownCase
{
    const char* name;
    std::string command;
    std::string calls; // what the host receives after "Loading library..." before the end
    DWORD exitCode;    // 9 with a dump, 3 for abort
};

void PrintTo(const SDownCase& row, std::ostream* out)
{
    *out << row.name;
}

class ModuleDownTest : public testing::TestWithParam<SDownCase>
{
};

// The answer ends with the call that was under way: the host names the step.
TEST_P(ModuleDownTest, EndsAtTheCallThatWasUnderWay)
{
    const SDownCase& row = GetParam();
    // The crash folder is passed as the fourth argument, so a dump can be counted there.
    CTempFolder folder;
    CHostSession session(ServerPath());
    ASSERT_TRUE(session.Start(L"{in} {out} 0 \"" + folder.Path() + L"\""));
    ASSERT_EQ(session.ReadUntilReady(), kBanner + kReady);
    ASSERT_TRUE(session.Send(row.command + "\n"));
    // The answer stops at the last call line, with no freeing line, record or ready line.
    EXPECT_EQ(session.ReadToEnd(), ScanningLine(row.command) + kLoading + row.calls);
    EXPECT_EQ(session.WaitForExit(), row.exitCode);
    // A crash with exit code 9 leaves exactly one dump; an abort leaves none.
    EXPECT_EQ(FilesIn(folder.Path()).size(), row.exitCode == 9 ? 1u : 0u) << "dumps in the crash folder";
}

// Each row names the fixture, the calls the answer ends with and the exit code. A fault on a
// thread of the module's own still ends the answer at the call under way, GetPluginFactory or
// clap_entry.init.
INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleDownTest,
    testing::Values(
        SDownCase{"Vst3CrashInInitDll", Vst3Command(L"crash-in-init-dll"), Calling("InitDll"), 9},
        SDownCase{"Vst3CrashInGetPluginFactory", Vst3Command(L"crash-in-factory"),
                  Calling("InitDll") + Calling("GetPluginFactory"), 9},
        SDownCase{"Vst3CrashInGetClassInfo", Vst3Command(L"crash-in-class-info"),
                  kVst3Start + Calling("getClassInfo(0)"), 9},
        SDownCase{"Vst3CrashInInitialize", Vst3Command(L"crash-in-initialize"),
                  kVst3Start + Calling("getClassInfo(0)") + Calling("getClassInfoUnicode(0)") +
                      Calling("createInstance(0)") + Calling("initialize(0)"),
                  9},
        SDownCase{"Vst3CrashOnAThreadOfItsOwn", Vst3Command(L"thread-crash"),
                  Calling("InitDll") + Calling("GetPluginFactory"), 9},
        SDownCase{"Vst3Abort", Vst3Command(L"abort"), Calling("InitDll") + Calling("GetPluginFactory"), 3},
        SDownCase{"ClapCrashInInit", ClapCommand(L"crash-in-init"), Calling("clap_entry.init"), 9},
        SDownCase{"ClapCrashInCreatePlugin", ClapCommand(L"crash-in-create"),
                  kClapStart + Calling("get_plugin_count") + Calling("get_plugin_descriptor(0)") +
                      Calling("create_plugin(0)"),
                  9},
        SDownCase{"ClapCrashOnAThreadOfItsOwn", ClapCommand(L"thread-crash"), Calling("clap_entry.init"), 9},
        SDownCase{"ClapAbort", ClapCommand(L"abort"), Calling("clap_entry.init"), 3},
        // The module's own filter from InitDll or init is replaced again after the call.
        SDownCase{"Vst3OwnFilterInInitDllThenCrash", Vst3Command(L"own-filter-then-crash"),
                  kVst3Start + Calling("getClassInfo(0)"), 9},
        SDownCase{"ClapOwnFilterInInitThenCrash", ClapCommand(L"own-filter-then-crash"),
                  kClapStart + Calling("get_plugin_count") + Calling("get_plugin_descriptor(0)") +
                      Calling("create_plugin(0)"),
                  9}),
    [](const testing::TestParamInfo<SDownCase>& info) { return info.param.name; });

// A module that never returns from its entry: the last line names the call,
// and the server is still in it (the host's watchdog ends it).
TEST(ModuleHang, LastLineNamesTheCallThatNeverReturns)
{
    struct SRow
    {
        std::string command;
        std::string calls;
    };
    const SRow rows[] = {
        {Vst3Command(L"hang"), Calling("InitDll") + Calling("GetPluginFactory")},
        {ClapCommand(L"hang"), Calling("clap_entry.init")},
    };
    // Each format's hang runs in a server of its own.
    for (const SRow& row : rows) {
        CHostSession session(ServerPath());
        ASSERT_TRUE(session.Start());
        ASSERT_EQ(session.ReadUntilReady(), kBanner + kReady);
        ASSERT_TRUE(session.Send(row.command + "\n"));
        const std::string expected = ScanningLine(row.command) + kLoading + row.calls;
        // The last call line, from its "info:" on, is what the read waits for.
        const std::string lastLine = row.calls.substr(row.calls.rfind("info:"));
        EXPECT_EQ(session.ReadUntil(lastLine), expected);
        // With no wait the process is still running, still inside the call.
        EXPECT_EQ(session.WaitForExit(0), DWORD(STILL_ACTIVE)) << row.command;
    }
}

} // namespace
