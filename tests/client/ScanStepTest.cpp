/*
 * Checks CStepTracker, which reads the server's scan lines one at a time through OnLine and
 * reports through Step, LastHostCall and LastPluginCall where a scan stands and which call it saw
 * last. The table tests replay their rows in order against a single tracker, so each row's
 * expected values depend on every row before it. The other tests cover Reset, lines that only look
 * like real server lines, the shortening of long call texts, and the wording DescribeStep gives
 * each step.
 */
#include "client/ScanStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace talvarine::client;

// One server line, with the step and host-call text the tracker must report after reading it; an
// empty lastCall means LastHostCall returns an empty string.
struct SStepRow
{
    const char* line;
    ScanStep step;          // after the line
    const char* lastCall;   // after the line
};

// The lines of a shell scan as the server writes them, then a plain library
// that replaces it, each with where the plug-in is afterwards.
TEST(StepTracker, FollowsTheServerLines)
{
    // A Scanning line clears the host call. Lines such as the entry-point search or the duplicate
    // note leave the step alone. Each host call replaces the one before it, so 'audioMaster opcode
    // 5' outlasts the whole shell listing until opcode 32 arrives during Closing. 'Freed' returns
    // the step to Starting, and an error line jumps straight to Done.
    const SStepRow rows[] = {
        {"info:Scanning plugin: 'C:\\VST\\Shell.dll'", ScanStep::Starting, ""},
        {"info:Loading library...", ScanStep::LoadingLibrary, ""},
        {"info:Looking for entry point in module 00007FF612340000", ScanStep::LoadingLibrary, ""},
        {"info:Found VSTPluginMain()", ScanStep::LoadingLibrary, ""},
        {"info:Calling entry point...", ScanStep::EntryPoint, ""},
        {"info:Audio master callback: 1 - audioMasterVersion", ScanStep::EntryPoint, "audioMasterVersion"},
        {"info:Audio master callback: 2 - audioMasterCurrentId", ScanStep::EntryPoint, "audioMasterCurrentId"},
        {"info:Query host can do: 'shellCategory'", ScanStep::EntryPoint, "can do 'shellCategory'"},
        {"info:Audio master callback: 5 - <unknown>", ScanStep::EntryPoint, "audioMaster opcode 5"},
        {"warn:Unhandled audioMaster opCode - 5", ScanStep::EntryPoint, "audioMaster opcode 5"},
        {"info:Found shell: 00000011 - First", ScanStep::ListingShells, "audioMaster opcode 5"},
        {"info:   - duplicate, ignoring", ScanStep::ListingShells, "audioMaster opcode 5"},
        {"info:Found shell: 00000022 - Second", ScanStep::ListingShells, "audioMaster opcode 5"},
        {"info:Dispatching effClose...", ScanStep::Closing, "audioMaster opcode 5"},
        {"info:Audio master callback: 32 - audioMasterGetVendorString", ScanStep::Closing, "audioMasterGetVendorString"},
        {"info:Keeping shell library loaded for now...", ScanStep::Closing, "audioMasterGetVendorString"},
        {"info:Finished", ScanStep::Done, "audioMasterGetVendorString"},
        {">:{", ScanStep::Done, "audioMasterGetVendorString"},
        {">:}", ScanStep::Done, "audioMasterGetVendorString"},
        // The next command names another library: the cached one is freed first.
        {"info:Scanning plugin: 'C:\\VST\\Plain.dll'", ScanStep::Starting, ""},
        {"info:Freeing cached library...", ScanStep::Unloading, ""},
        {"info:Freed", ScanStep::Starting, ""},
        {"info:Loading library...", ScanStep::LoadingLibrary, ""},
        {"info:Calling entry point...", ScanStep::EntryPoint, ""},
        {"info:Dispatching effClose...", ScanStep::Closing, ""},
        {"info:Freeing library...", ScanStep::Unloading, ""},
        {"info:Finished", ScanStep::Done, ""},
        // A library that does not load: its error line ends the answer.
        {"info:Scanning plugin: 'C:\\VST\\Missing.dll'", ScanStep::Starting, ""},
        {"info:Loading library...", ScanStep::LoadingLibrary, ""},
        {"error:Failed to load library, err=126", ScanStep::Done, ""},
    };
    // A fresh tracker already reads Starting, the same step a Scanning line sets.
    CStepTracker tracker;
    EXPECT_EQ(tracker.Step(), ScanStep::Starting);
    for (const SStepRow& row : rows) {
        tracker.OnLine(row.line);
        // The line just read is added to each failure message, so the first row that diverges is
        // named.
        EXPECT_EQ(tracker.Step(), row.step) << row.line;
        EXPECT_EQ(tracker.LastHostCall(), row.lastCall) << row.line;
    }
}

TEST(StepTracker, ResetStartsOver)
{
    CStepTracker tracker;
    tracker.OnLine("info:Calling entry point...");
    tracker.OnLine("info:Audio master callback: 1 - audioMasterVersion");
    // Reset has to clear both the step reached through the entry-point line and the recorded
    // audioMasterVersion call.
    tracker.Reset();
    EXPECT_EQ(tracker.Step(), ScanStep::Starting);
    EXPECT_EQ(tracker.LastHostCall(), "");
}

TEST(StepTracker, PluginTextsInLinesDoNotMoveTheStep)
{
    CStepTracker tracker;
    // Starting from EntryPoint, a Finished look-alike taken as real would show up as Done.
    tracker.OnLine("info:Calling entry point...");
    // A can-do text with a line feed in it: "x\nFinished" splits the line.
    for (const char* line : {"info:Query host can do: 'x", "Finished", "info:Finished ", "info:finished", ""})
        tracker.OnLine(line);
    // Only the exact 'info:Finished' moves the step: a bare text, a trailing space, lower case and
    // an empty line do not. The unterminated can-do line is still recorded as 'x', with its
    // closing quote added.
    EXPECT_EQ(tracker.Step(), ScanStep::EntryPoint);
    EXPECT_EQ(tracker.LastHostCall(), "can do 'x'");
}

TEST(StepTracker, CanDoTextsAreRepairedAndShortened)
{
    CStepTracker tracker;
    // The plug-in's Windows-1252 byte 0xE9, widened and sent as UTF-8.
    tracker.OnLine("info:Query host can do: 'caf\xC3\xA9'");
    // A can-do text whose bytes are already the expected UTF-8 is quoted back unchanged.
    EXPECT_EQ(tracker.LastHostCall(), "can do 'caf\xC3\xA9'");
    // Its UTF-8 bytes C3 A9, widened and sent as UTF-8.
    tracker.OnLine("info:Query host can do: 'caf\xC3\x83\xC2\xA9'");
    // The doubly encoded spelling is folded back to the same bytes, so both spellings report one
    // text.
    EXPECT_EQ(tracker.LastHostCall(), "can do 'caf\xC3\xA9'");

    // 79 single-byte letters plus two 3-byte sequences make 85 bytes, over the 80-byte limit. A
    // cut at byte 80 would split the first sequence, so the text stops at 79 bytes before '...' is
    // added.
    std::string longText(79, 'a');
    longText += "\xE2\x82\xAC\xE2\x82\xAC"; // a sequence across the cut
    tracker.OnLine("info:Query host can do: '" + longText + "'");
    EXPECT_EQ(tracker.LastHostCall(), "can do '" + std::string(79, 'a') + "...'");
    // This callback line has an opcode but no ' - name' part after it.
    tracker.OnLine("info:Audio master callback: 99");
    EXPECT_EQ(tracker.LastHostCall(), "can do '" + std::string(79, 'a') + "...'") << "a malformed line changes nothing";
}

TEST(StepTracker, HostCallLinesOfAnyLengthGiveAShortText)
{
    CStepTracker tracker;
    // An unnamed opcode is reported as 'audioMaster opcode ' (19 bytes) plus its digits, and the
    // whole is held to 80 bytes: 19 + 61 digits = 80, then '...' marks the cut.
    tracker.OnLine("info:Audio master callback: " + std::string(100, '7') + " - <unknown>");
    EXPECT_EQ(tracker.LastHostCall(), "audioMaster opcode " + std::string(61, '7') + "...");
    // A named callback is reported by its name alone, so 100 letters shrink to the same 80 bytes
    // plus '...'.
    tracker.OnLine("info:Audio master callback: 32 - " + std::string(100, 'a'));
    EXPECT_EQ(tracker.LastHostCall(), std::string(80, 'a') + "...");
}

TEST(StepTracker, EveryStepReadsAfterTimedOut)
{
    // The exact wording DescribeStep must give each listed step, including Questions, which no
    // table row reaches.
    const std::vector<std::pair<ScanStep, std::string>> phrases = {
        {ScanStep::Starting, "starting the scan"},
        {ScanStep::LoadingLibrary, "loading the library (DllMain)"},
        {ScanStep::EntryPoint, "in the entry point"},
        {ScanStep::Questions, "answering questions"},
        {ScanStep::ListingShells, "listing sub-plug-ins"},
        {ScanStep::Closing, "closing the plug-in (effClose)"},
        {ScanStep::Unloading, "unloading the library"},
        {ScanStep::Done, "finishing the scan"},
    };
    for (const auto& phrase : phrases)
        EXPECT_EQ(DescribeStep(phrase.first), phrase.second);
}

} // namespace

// A VST3 and a CLAP module: every call is named before it is made, and the
// step and the last call follow them.
TEST(StepTracker, FollowsTheCallsIntoModules)
{
    // The same shape as SStepRow, but lastCall is checked against LastPluginCall.
    struct SModuleRow
    {
        const char* line;
        ScanStep step;
        const char* lastCall;
    };
    // The 'vst3|' and 'clap|' prefixes name the module kind. A step moves only on an 'info:Calling
    // <known call>...' line, whose call text is the part between 'Calling ' and the trailing dots.
    // Unknown names, missing dots, an empty name and the warn level all leave both the step and
    // the call as they were. A Scanning line clears the plug-in call, while the final error line
    // moves to Done but keeps it.
    const SModuleRow rows[] = {
        {"info:Scanning plugin: 'vst3|C:\\VST3\\Delay.vst3'", ScanStep::Starting, ""},
        {"info:Loading library...", ScanStep::LoadingLibrary, ""},
        {"info:Calling InitDll...", ScanStep::ModuleInit, "InitDll"},
        {"info:Calling GetPluginFactory...", ScanStep::ModuleFactory, "GetPluginFactory"},
        {"info:Calling queryInterface(IPluginFactory3)...", ScanStep::ModuleFactory, "queryInterface(IPluginFactory3)"},
        {"info:Calling countClasses...", ScanStep::ModuleFactory, "countClasses"},
        {"warn:Class count 5000 cut to 1024", ScanStep::ModuleFactory, "countClasses"},
        {"info:Calling getClassInfo(0)...", ScanStep::ClassInfo, "getClassInfo(0)"},
        {"info:Calling getClassInfoUnicode(0)...", ScanStep::ClassInfo, "getClassInfoUnicode(0)"},
        {"info:Calling createInstance(0)...", ScanStep::Instance, "createInstance(0)"},
        {"info:Calling initialize(0)...", ScanStep::Instance, "initialize(0)"},
        {"info:Calling getBusInfo(0, audio, input, 1)...", ScanStep::Instance, "getBusInfo(0, audio, input, 1)"},
        {"info:Calling terminate(0)...", ScanStep::Release, "terminate(0)"},
        {"warn:Exception in terminate, ignored", ScanStep::Release, "terminate(0)"},
        {"info:Calling release(factory)...", ScanStep::Release, "release(factory)"},
        {"info:Calling ExitDll...", ScanStep::ModuleExit, "ExitDll"},
        {"info:Freeing library...", ScanStep::Unloading, "ExitDll"},
        {"info:Finished", ScanStep::Done, "ExitDll"},
        {"info:Scanning plugin: 'clap|C:\\CLAP\\Synth.clap'", ScanStep::Starting, ""},
        {"info:Loading library...", ScanStep::LoadingLibrary, ""},
        {"info:Calling clap_entry.init...", ScanStep::ModuleInit, "clap_entry.init"},
        {"info:Calling clap_entry.get_factory...", ScanStep::ModuleFactory, "clap_entry.get_factory"},
        {"info:Calling get_plugin_count...", ScanStep::ModuleFactory, "get_plugin_count"},
        {"info:Calling get_plugin_descriptor(2)...", ScanStep::ClassInfo, "get_plugin_descriptor(2)"},
        {"info:Calling create_plugin(2)...", ScanStep::Instance, "create_plugin(2)"},
        {"info:Calling plugin.get_extension(2, clap.audio-ports)...", ScanStep::Instance,
         "plugin.get_extension(2, clap.audio-ports)"},
        {"info:Calling note_ports.count(2, input)...", ScanStep::Instance, "note_ports.count(2, input)"},
        {"info:Calling plugin.destroy(2)...", ScanStep::Release, "plugin.destroy(2)"},
        // Not a call the server names: the step stays.
        {"info:Calling nothing(2)...", ScanStep::Release, "plugin.destroy(2)"},
        {"info:Calling plugin.destroy(2)", ScanStep::Release, "plugin.destroy(2)"},
        {"info:Calling ...", ScanStep::Release, "plugin.destroy(2)"},
        {"warn:Calling clap_entry.deinit...", ScanStep::Release, "plugin.destroy(2)"},
        {"info:Calling clap_entry.deinit...", ScanStep::ModuleExit, "clap_entry.deinit"},
        {"error:clap_entry.get_factory gave no plug-in factory", ScanStep::Done, "clap_entry.deinit"},
    };
    CStepTracker tracker;
    for (const SModuleRow& row : rows) {
        tracker.OnLine(row.line);
        EXPECT_EQ(tracker.Step(), row.step) << row.line;
        EXPECT_EQ(tracker.LastPluginCall(), row.lastCall) << row.line;
        // Module calls must never show up in the host-call text, which stays empty on every row.
        EXPECT_EQ(tracker.LastHostCall(), "") << row.line;
    }
    // Each module-call step needs wording of its own, at least distinct from the Starting phrase.
    for (ScanStep step : {ScanStep::ModuleInit, ScanStep::ModuleFactory, ScanStep::ClassInfo, ScanStep::Instance,
                          ScanStep::Release, ScanStep::ModuleExit})
        EXPECT_STRNE(DescribeStep(step), DescribeStep(ScanStep::Starting));
}
