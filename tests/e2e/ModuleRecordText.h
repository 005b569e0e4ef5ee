/*
 * Writes, line by line, the answer a host gets for one scanned module. SModuleText holds the
 * module's fields and one SModuleClassText for each class. ModuleRecordText writes the module
 * fields of the format that vst3 picks. It then writes a block for each class: first that format's
 * fields, then those both formats share.
 */
#pragma once

// The VST3 and CLAP records exactly as the host receives them, built from field
// values, so that end-to-end tests compare whole answers byte for byte.

#include <string>
#include <vector>

struct SModuleClassText
{
    // Texts as they stand in the record, that is already escaped.
    std::string pluginId, name, vendor, version, category;
    std::string classCategory, sdkVersion;                              // VST3
    std::string url, manualUrl, supportUrl, description, clapVersion;  // CLAP
    unsigned classFlags = 0;
    int cardinality = 0;
    int numInputs = 0, numOutputs = 0, midiInputs = 0, midiOutputs = 0;
    // Written unquoted, as lists of channels per bus, so they must already read as a list; a class
    // without buses keeps "[]".
    std::string audioInputs = "[]", audioOutputs = "[]";
    // -1 when the class has no main bus, as the controller and the failed classes of the tests
    // show.
    int mainInput = -1, mainOutput = -1;
    std::string error;
};

struct SModuleText
{
    bool vst3 = true;
    std::string vendor, url, email; // VST3
    int flags = 0;
    std::string clapVersion; // CLAP
    std::string error;
    std::vector<SModuleClassText> classes;
#ifdef _WIN64
    std::string platform = "x64";
#else
    std::string platform = "x86";
#endif
};

inline std::string ModuleRecordText(const SModuleText& m)
{
    // Every line, the last field of a block included, starts with ">:" and ends with a comma and a
    // newline, so the expected text holds those commas too.
    auto line = [](const std::string& text) { return ">:" + text + ",\n"; };
    // Only wraps the text in quotes; a quote or backslash inside it goes out as given.
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    std::string text = ">:{\n";
    text += line("  \"format\": " + quoted(m.vst3 ? "vst3" : "clap"));
    text += line("  \"platform\": " + quoted(m.platform));
    if (m.vst3) {
        text += line("  \"vendor\": " + quoted(m.vendor));
        text += line("  \"url\": " + quoted(m.url));
        text += line("  \"email\": " + quoted(m.email));
        text += line("  \"flags\": " + std::to_string(m.flags));
    } else {
        text += line("  \"clapVersion\": " + quoted(m.clapVersion));
    }
    text += line("  \"error\": " + quoted(m.error));
    for (const SModuleClassText& c : m.classes) {
        // VST3 names each block "class" and CLAP names it "plugin". The block's closing line is
        // written bare, without line(), yet it ends with a comma just the same.
        text += m.vst3 ? ">:  \"class\": {\n" : ">:  \"plugin\": {\n";
        if (m.vst3) {
            text += line("    \"cid\": " + quoted(c.pluginId));
            text += line("    \"classCategory\": " + quoted(c.classCategory));
            text += line("    \"name\": " + quoted(c.name));
            text += line("    \"vendor\": " + quoted(c.vendor));
            text += line("    \"version\": " + quoted(c.version));
            text += line("    \"category\": " + quoted(c.category));
            text += line("    \"sdkVersion\": " + quoted(c.sdkVersion));
            text += line("    \"classFlags\": " + std::to_string(c.classFlags));
            text += line("    \"cardinality\": " + std::to_string(c.cardinality));
        } else {
            text += line("    \"id\": " + quoted(c.pluginId));
            text += line("    \"name\": " + quoted(c.name));
            text += line("    \"vendor\": " + quoted(c.vendor));
            text += line("    \"version\": " + quoted(c.version));
            text += line("    \"category\": " + quoted(c.category));
            text += line("    \"url\": " + quoted(c.url));
            text += line("    \"manualUrl\": " + quoted(c.manualUrl));
            text += line("    \"supportUrl\": " + quoted(c.supportUrl));
            text += line("    \"description\": " + quoted(c.description));
            text += line("    \"clapVersion\": " + quoted(c.clapVersion));
        }
        // From here the fields are those both formats share, in the same order for each.
        text += line("    \"numInputs\": " + std::to_string(c.numInputs));
        text += line("    \"numOutputs\": " + std::to_string(c.numOutputs));
        text += line("    \"midiInputs\": " + std::to_string(c.midiInputs));
        text += line("    \"midiOutputs\": " + std::to_string(c.midiOutputs));
        text += line("    \"audioInputs\": " + c.audioInputs);
        text += line("    \"audioOutputs\": " + c.audioOutputs);
        text += line("    \"mainInput\": " + std::to_string(c.mainInput));
        text += line("    \"mainOutput\": " + std::to_string(c.mainOutput));
        text += line("    \"error\": " + quoted(c.error));
        text += ">:  },\n";
    }
    // The record's closing line alone has no comma.
    text += ">:}\n";
    return text;
}
