/*
 * Tests how a catalogue is written to JSON text and read back from it. WriteCatalogueJson must
 * give one fixed, indented text in format version 2. ReadCatalogueJson must either fill its
 * catalogue or return false with a message that names where the bad value sits. The builders
 * ShellRecord, Sample, ModuleSample and kEntry supply entries of each kind: a VST2 shell and its
 * sub-plug-in, a retried crash, a skip, VST3 classes and a CLAP plug-in. Round trips require that
 * rewriting a read text gives the same bytes. Refusal tables change one piece of a good text and
 * compare the exact message. Further tests cover log bounding, file times, the block mark and the
 * host's own data.
 */
#include "client/Catalogue.h"
#include "client/Unicode.h"
#include "TalvarineVersion.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace talvarine::client;

// A VST2 record with every field set: UTF-8 text in the name and vendor, a negative output count,
// and a shells block whose second sub-plug-in has the largest id and an empty name.
// ReadsBackWhatItWrote compares the record it reads with this one using ==, so every field set
// here must survive the text.
ScanRecord ShellRecord()
{
    ScanRecord record;
    record.id = 0x53686C6C;
    record.name = "Shell \xE2\x80\x94 \"Bundle\"";
    record.vendor = "Caf\xC3\xA9 Audio";
    record.product = "Bundle";
    record.version = "1.0.0.3";
    record.numInputs = 2;
    record.numOutputs = -1;
    record.wantsMidi = true;
    record.platform = "x64";
    record.audio64 = true;
    record.category = 10;
    record.hasShellsBlock = true;
    record.shells = {{0x2E, "Sub One"}, {0xFFFFFFFF, ""}};
    return record;
}

// ReadsBackWhatItWrote expects the crash read back for entry 2 to name "Crashy.dll" as its module.
CrashInfo Crash()
{
    return {"Z:\\crash\\TalvarineScanServer.x64.2026-12-12-14-05-09.dmp", "0xC0000005", "access violation",
            "Crashy.dll", "0x1A2B", "main"};
}

// Builds four entries in an order the tests index by number: 0 is the shell, 1 its sub-plug-in, 2
// a crashed x86 entry that was tried twice, and 3 a skipped file with no platform, no record and
// an empty modified time.
Catalogue Sample()
{
    Catalogue catalogue;

    CatalogueEntry shell;
    shell.path = "Z:\\VST\\Shell.dll";
    shell.platform = "x64";
    // The three values are written as size, modified and peTimestamp, in that order, as the
    // expected text in WritesAStableText shows.
    shell.file = {123456, "2026-12-12T14:05:09Z", 0x5F5E1000};
    shell.status = ScanStatus::Ok;
    shell.record = ShellRecord();
    shell.attempts = 1;
    shell.seconds = 0.25;
    shell.log = {"info:Scanning plugin: 'Z:\\VST\\Shell.dll'", "info:Finished"};
    catalogue.plugins.push_back(shell);

    // The copy keeps the shell's path, file and log, then gets its own id and a fresh record
    // without a shells block. The read test expects subPluginId 0x2E here and none on the shell.
    CatalogueEntry sub = shell;
    sub.subPluginId = 0x2E;
    ScanRecord subRecord;
    subRecord.id = 0x2E;
    subRecord.name = "Sub One";
    subRecord.platform = "x64";
    subRecord.category = 2;
    sub.record = subRecord;
    sub.notes = {"closed dialog 'Register Sub One'"};
    catalogue.plugins.push_back(sub);

    CatalogueEntry crashed;
    crashed.path = "Z:\\VST\\Crashy.dll";
    crashed.platform = "x86";
    crashed.file = {4096, "2001-02-03T04:05:06Z", 0};
    crashed.status = ScanStatus::Crashed;
    crashed.reason = "access violation (0xC0000005) in Crashy.dll+0x1A2B";
    crashed.crash = Crash();
    // Two attempts come with a firstAttempt that holds the first run's own status, crash, log and
    // 1.5 seconds. Because that differs from the entry's 1.25, the read test can tell the two
    // timings apart.
    crashed.attempts = 2;
    AttemptInfo first;
    first.status = ScanStatus::Crashed;
    first.reason = crashed.reason;
    first.crash = Crash();
    first.seconds = 1.5;
    first.log = {"info:Calling entry point..."};
    crashed.firstAttempt = first;
    crashed.seconds = 1.25;
    crashed.log = {"info:Calling entry point..."};
    catalogue.plugins.push_back(crashed);

    CatalogueEntry skipped;
    skipped.path = "Z:\\VST\\readme.dll";
    // Leaving the platform and modified time empty checks that empty texts read back as empty and
    // are not refused as malformed.
    skipped.file = {17, "", 0};
    skipped.status = ScanStatus::Skipped;
    skipped.reason = "not a library";
    catalogue.plugins.push_back(skipped);
    return catalogue;
}

// Pins the exact output. It shows the two-space indent and key order, the id as 8 upper-case hex
// digits, every record field written even at its default, and the format written as "vst2".
TEST(Catalogue, WritesAStableText)
{
    Catalogue catalogue;
    CatalogueEntry entry;
    entry.path = "Z:\\VST\\Plain.dll";
    entry.platform = "x86";
    entry.file = {2048, "2026-12-12T14:05:09Z", 0x10};
    entry.status = ScanStatus::Ok;
    // The reason is set but missing from the expected text, so an entry that is ok never has its
    // reason written.
    entry.reason = "ignored when ok";
    ScanRecord record;
    record.id = 0x46787431;
    record.name = "Plain";
    record.platform = "x86";
    record.category = 1;
    entry.record = record;
    entry.attempts = 1;
    // Written as 0.123: seconds are rounded to milliseconds on output.
    entry.seconds = 0.123456;
    entry.log = {"info:Finished"};
    catalogue.plugins.push_back(entry);
    // The scanner value is this build's TALVARINE_VERSION, joined between the raw-string pieces by
    // literal concatenation.
    EXPECT_EQ(WriteCatalogueJson(catalogue), R"({
  "version": 2,
  "scanner": ")" TALVARINE_VERSION R"(",
  "plugins": [
    {
      "path": "Z:\\VST\\Plain.dll",
      "format": "vst2",
      "platform": "x86",
      "file": {
        "size": 2048,
        "modified": "2026-12-12T14:05:09Z",
        "peTimestamp": 16
      },
      "status": "ok",
      "record": {
        "id": "46787431",
        "name": "Plain",
        "vendor": "",
        "product": "",
        "version": "",
        "error": "",
        "numInputs": 0,
        "numOutputs": 0,
        "wantsMidi": false,
        "sendsMidi": false,
        "platform": "x86",
        "audio64": false,
        "category": 1,
        "synthEdit": false
      },
      "attempts": 1,
      "seconds": 0.123,
      "log": [
        "info:Finished"
      ]
    }
  ]
}
)");
    // Even an empty catalogue writes version and scanner, with the empty plugins list kept on one
    // line.
    EXPECT_EQ(WriteCatalogueJson(Catalogue()),
              "{\n  \"version\": 2,\n  \"scanner\": \"" TALVARINE_VERSION "\",\n  \"plugins\": []\n}\n");
}

// The writer must be a fixed point: writing what was read from its own text gives the same bytes,
// which checks every written field at once.
TEST(Catalogue, ReadsBackWhatItWrote)
{
    std::string text = WriteCatalogueJson(Sample());
    Catalogue read;
    // Starting from a non-empty value proves that a successful read clears the failure text.
    std::string failure = "stale";
    ASSERT_TRUE(ReadCatalogueJson(text, read, failure)) << failure;
    EXPECT_EQ(failure, "");
    ASSERT_EQ(read.plugins.size(), 4u);
    EXPECT_EQ(WriteCatalogueJson(read), text);

    const CatalogueEntry& shell = read.plugins[0];
    ASSERT_TRUE(shell.record);
    EXPECT_EQ(*shell.record, ShellRecord());
    EXPECT_EQ(shell.subPluginId, std::nullopt);
    EXPECT_EQ(read.plugins[1].subPluginId, 0x2Eu);
    // The sub-plug-in's record was written without shells, and it reads back with hasShellsBlock
    // false.
    EXPECT_FALSE(read.plugins[1].record->hasShellsBlock);
    EXPECT_TRUE(shell.notes.empty());
    EXPECT_EQ(read.plugins[1].notes, std::vector<std::string>{"closed dialog 'Register Sub One'"});
    EXPECT_EQ(read.plugins[2].status, ScanStatus::Crashed);
    EXPECT_EQ(read.plugins[2].crash->module, "Crashy.dll");
    EXPECT_EQ(read.plugins[2].firstAttempt->seconds, 1.5);
    EXPECT_EQ(read.plugins[3].platform, "");
    EXPECT_EQ(read.plugins[3].file.modified, "");
    EXPECT_EQ(read.plugins[3].reason, "not a library");
    // A skipped entry has no record to read back.
    EXPECT_FALSE(read.plugins[3].record);
}

TEST(Catalogue, WritesValidUtf8WhateverTheTextsHold)
{
    Catalogue catalogue;
    CatalogueEntry entry;
    entry.path = "Z:\\VST\\Bad\xFF.dll";
    entry.reason = "cut \xE2\x82";
    // The length of 10 keeps the embedded NUL; building it from the bare literal would stop at
    // that byte.
    entry.log = {"info:\xC0\xAF", std::string("nul\0inside", 10), "tab\tand\x01"};
    catalogue.plugins.push_back(entry);
    std::string text = WriteCatalogueJson(catalogue);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_NE(text.find("Bad\xEF\xBF\xBD.dll"), std::string::npos);
    EXPECT_NE(text.find("nul\\u0000inside"), std::string::npos);
    EXPECT_NE(text.find("tab\\tand\\u0001"), std::string::npos);
    Catalogue read;
    std::string failure;
    EXPECT_TRUE(ReadCatalogueJson(text, read, failure)) << failure;
}

// NaN and -1 must both come back as 0. The reader refuses negative seconds (see the "negative
// seconds" row), so the writer has to clamp them, or the file could not be read again.
TEST(Catalogue, SecondsThatAreNoNumberBecomeZero)
{
    Catalogue catalogue;
    CatalogueEntry entry;
    entry.path = "Z:\\a.dll";
    entry.reason = "x";
    entry.seconds = std::numeric_limits<double>::quiet_NaN();
    catalogue.plugins.push_back(entry);
    entry.seconds = -1;
    catalogue.plugins.push_back(entry);
    Catalogue read;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueJson(WriteCatalogueJson(catalogue), read, failure)) << failure;
    EXPECT_EQ(read.plugins[0].seconds, 0);
    EXPECT_EQ(read.plugins[1].seconds, 0);
}

// A hand-edited file may hold any finite number of seconds; past the range
// where milliseconds mean anything the value is kept, so that rounding never
// makes it infinite (JSON null) or moves it at each writing.
TEST(Catalogue, SecondsTooLargeForMillisecondsAreKept)
{
    Catalogue catalogue;
    CatalogueEntry entry;
    entry.path = "Z:\\a.dll";
    entry.reason = "x";
    // Each of these values, the largest double included, must read back exactly equal and rewrite
    // to identical text.
    for (double seconds : {1e306, std::numeric_limits<double>::max(), 1e12 + 0.25, 1e20}) {
        entry.seconds = seconds;
        catalogue.plugins.push_back(entry);
    }
    std::string text = WriteCatalogueJson(catalogue);
    Catalogue read;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueJson(text, read, failure)) << failure;
    for (size_t i = 0; i < catalogue.plugins.size(); ++i)
        EXPECT_EQ(read.plugins[i].seconds, catalogue.plugins[i].seconds) << i;
    EXPECT_EQ(WriteCatalogueJson(read), text);
}

// One refusal case: a name shown when it fails, the text to read, and the message expected. In the
// first table an empty message means any non-empty message will do.
struct SBadRow
{
    const char* what;
    std::string text;
    std::string failure;
};

// One entry with every key, as text, for the rows to change.
const std::string kEntry = R"({"path": "Z:\\a.dll", "subPluginId": "0000002E", "platform": "x64",
  "file": {"size": 1, "modified": "2026-12-12T14:05:09Z", "peTimestamp": 0},
  "status": "crashed", "reason": "r",
  "record": {"id": "0000002E", "name": "", "vendor": "", "product": "", "version": "", "error": "",
             "numInputs": 0, "numOutputs": 0, "wantsMidi": false, "sendsMidi": false, "platform": "x64",
             "audio64": false, "category": 10, "synthEdit": false, "shells": [{"id": "00000001", "name": "a"}]},
  "crash": {"dump": "", "code": "", "what": "", "module": "", "offset": "", "thread": ""},
  "attempts": 2,
  "firstAttempt": {"status": "timedOut", "reason": "t", "seconds": 60, "log": []},
  "seconds": 1.5, "log": ["a"]})";

// Wraps one entry in a version 1 catalogue, which is read as the first format, where a "format"
// key is unknown.
std::string WithEntry(const std::string& entry) { return "{\"version\": 1, \"plugins\": [" + entry + "]}"; }

// kEntry with the first `from` replaced by `to`.
std::string Changed(const std::string& from, const std::string& to)
{
    std::string entry = kEntry;
    // Only the first match is replaced. For example, "\"0000002E\"" first occurs at subPluginId,
    // so the "bad record id" row has to include the record prefix to reach the second occurrence.
    size_t at = entry.find(from);
    // A pattern that no longer occurs in kEntry is reported here by name, rather than leaving an
    // unchanged good text for the row.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        entry.replace(at, from.size(), to);
    return WithEntry(entry);
}

// Each row breaks one thing a person editing the file could break, and must be refused with the
// stated message.
TEST(Catalogue, RefusesWhatAPersonMayHaveBroken)
{
    {
        Catalogue read;
        std::string failure;
        // Proves first that kEntry reads as it stands, so each row's refusal comes from its one
        // change.
        ASSERT_TRUE(ReadCatalogueJson(WithEntry(kEntry), read, failure)) << failure;
    }
    // Messages about a value give its full path from the top, such as plugins[0].file.size.
    // Missing or unknown keys instead name the enclosing object followed by a colon.
    const std::string p = "plugins[0].";
    // Rows with an empty message are errors from the JSON parser, whose wording isn't pinned: a
    // trailing comma, a comment, text after the end, invalid UTF-8, a number too large for a
    // double. The nesting limit of 32 is checked before the shape, and a newer version has its own
    // message, apart from out-of-range versions.
    const SBadRow rows[] = {
        // Not a catalogue.
        {"empty text", "", "empty, not a catalogue"},
        {"blanks only", " \r\n", "empty, not a catalogue"},
        {"cut short", "{\"version\": 1, \"plugins\": [",
         "not valid JSON: parse error at line 1, column 28: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
        {"list at the top", "[]", "expected an object"},
        {"trailing comma", "{\"version\": 1, \"plugins\": [],}", ""},
        {"comment", "{\"version\": 1, // c\n\"plugins\": []}", ""},
        {"text after the catalogue", "{\"version\": 1, \"plugins\": []} x", ""},
        {"invalid UTF-8 in a text", WithEntry("{\"path\": \"\xFF\"}"), ""},
        {"nested too deep", std::string(100, '[') + std::string(100, ']'),
         "not a catalogue: nested more than 32 levels deep"},
        {"duplicate key", "{\"version\": 1, \"plugins\": [], \"version\": 1}",
         "the key \"version\" appears twice in one object"},
        {"duplicate key in an entry", Changed("\"attempts\": 2", "\"attempts\": 2, \"attempts\": 3"),
         "the key \"attempts\" appears twice in one object"},
        // The top level.
        {"newer version", "{\"version\": 3, \"plugins\": []}",
         "written in a newer catalogue format (version 3; this program reads version 2)"},
        {"version as text", "{\"version\": \"1\", \"plugins\": []}",
         "version: \"1\" is not a catalogue version this program reads (it reads 1 to 2)"},
        {"version 0", "{\"version\": 0, \"plugins\": []}",
         "version: 0 is not a catalogue version this program reads (it reads 1 to 2)"},
        {"format in a version 1 entry", Changed("\"path\": \"Z:\\\\a.dll\", ", "\"path\": \"Z:\\\\a.dll\", \"format\": \"vst2\", "),
         "plugins[0]: unknown key \"format\""},
        {"no version", "{\"plugins\": []}", "missing key \"version\""},
        {"scanner as a number", "{\"version\": 1, \"scanner\": 9, \"plugins\": []}", "scanner: expected a text"},
        {"no plugins", "{\"version\": 1}", "missing key \"plugins\""},
        {"plugins not a list", "{\"version\": 1, \"plugins\": {}}", "plugins: expected a list of entries"},
        {"unknown top-level key", "{\"version\": 1, \"plugins\": [], \"extra\": 0}", "unknown key \"extra\""},
        {"entry not an object", WithEntry("5"), "plugins[0]: expected an object"},
        // Keys of an entry.
        {"misspelt key", Changed("\"status\"", "\"stauts\""), "plugins[0]: unknown key \"stauts\""},
        {"missing path", Changed("\"path\": \"Z:\\\\a.dll\", ", ""), "plugins[0]: missing key \"path\""},
        {"misspelt file key", Changed("\"file\"", "\"fil\""), "plugins[0]: unknown key \"fil\""},
        // Types.
        {"path as number", Changed("\"Z:\\\\a.dll\"", "5"), p + "path: expected a text"},
        {"empty path", Changed("\"Z:\\\\a.dll\"", "\"\""), p + "path: empty path"},
        {"null platform", Changed("\"platform\": \"x64\"", "\"platform\": null"), p + "platform: expected a text"},
        {"status word unknown", Changed("\"crashed\"", "\"done\""),
         p + "status: \"done\" is not a status (ok, failed, crashed, ended, timedOut, skipped)"},
        {"status in another case", Changed("\"crashed\"", "\"Crashed\""),
         p + "status: \"Crashed\" is not a status (ok, failed, crashed, ended, timedOut, skipped)"},
        {"status as number", Changed("\"crashed\"", "2"), p + "status: expected a text"},
        {"reason missing for a failure", Changed("\"reason\": \"r\",", ""), "plugins[0]: missing key \"reason\""},
        {"reason for an ok entry", Changed("\"crashed\"", "\"ok\""), "plugins[0]: an entry that is ok has no \"reason\""},
        {"lower-case hex id", Changed("\"0000002E\"", "\"0000002e\""),
         p + "subPluginId: \"0000002e\" is not 8 upper-case hexadecimal digits"},
        {"short hex id", Changed("\"0000002E\"", "\"2E\""), p + "subPluginId: \"2E\" is not 8 upper-case hexadecimal digits"},
        {"hex id with prefix", Changed("\"0000002E\"", "\"0x00002E\""),
         p + "subPluginId: \"0x00002E\" is not 8 upper-case hexadecimal digits"},
        {"hex id as number", Changed("\"0000002E\"", "46"), p + "subPluginId: expected a text"},
        {"bad record id", Changed("\"record\": {\"id\": \"0000002E\"", "\"record\": {\"id\": \"0000002G\""),
         p + "record.id: \"0000002G\" is not 8 upper-case hexadecimal digits"},
        {"negative size", Changed("\"size\": 1", "\"size\": -1"),
         p + "file.size: expected a whole number from 0 to 18446744073709551615"},
        {"size beyond 64 bits", Changed("\"size\": 1", "\"size\": 18446744073709551616"),
         p + "file.size: expected a whole number from 0 to 18446744073709551615"},
        {"fractional size", Changed("\"size\": 1", "\"size\": 1.5"),
         p + "file.size: expected a whole number from 0 to 18446744073709551615"},
        {"size as text", Changed("\"size\": 1", "\"size\": \"1\""),
         p + "file.size: expected a whole number from 0 to 18446744073709551615"},
        {"time stamp beyond 32 bits", Changed("\"peTimestamp\": 0", "\"peTimestamp\": 4294967296"),
         p + "file.peTimestamp: expected a whole number from 0 to 4294967295"},
        {"modified not a time", Changed("2026-12-12T14:05:09Z", "yesterday"),
         p + "file.modified: \"yesterday\" is not a time like 2026-12-12T14:05:09Z"},
        {"modified month 13", Changed("2026-12-12T14:05:09Z", "2026-13-12T14:05:09Z"),
         p + "file.modified: \"2026-13-12T14:05:09Z\" is not a time like 2026-12-12T14:05:09Z"},
        {"modified without Z", Changed("2026-12-12T14:05:09Z", "2026-12-12T14:05:09+01:00"),
         p + "file.modified: \"2026-12-12T14:05:09+01:00\" is not a time like 2026-12-12T14:05:09Z"},
        {"inputs beyond 32 bits", Changed("\"numInputs\": 0", "\"numInputs\": 3000000000"),
         p + "record.numInputs: expected a whole number from -2147483648 to 2147483647"},
        {"inputs below 32 bits", Changed("\"numInputs\": 0", "\"numInputs\": -3000000000"),
         p + "record.numInputs: expected a whole number from -2147483648 to 2147483647"},
        {"inputs as float", Changed("\"numInputs\": 0", "\"numInputs\": 1e3"),
         p + "record.numInputs: expected a whole number from -2147483648 to 2147483647"},
        {"huge number", Changed("\"numInputs\": 0", "\"numInputs\": 1e400"), ""},
        {"bool as text", Changed("\"wantsMidi\": false", "\"wantsMidi\": \"false\""),
         p + "record.wantsMidi: expected true or false"},
        {"bool as number", Changed("\"synthEdit\": false", "\"synthEdit\": 0"), p + "record.synthEdit: expected true or false"},
        {"record platform unknown", Changed("\"platform\": \"x64\",\n             \"audio64\"", "\"platform\": \"arm64\", \"audio64\""),
         p + "record.platform: \"arm64\" is not x64 or x86"},
        {"record key missing", Changed("\"vendor\": \"\", ", ""), p + "record: missing key \"vendor\""},
        {"shells not a list", Changed("\"shells\": [{\"id\": \"00000001\", \"name\": \"a\"}]", "\"shells\": {}"),
         p + "record.shells: expected a list of sub-plug-ins"},
        {"shell without name", Changed("{\"id\": \"00000001\", \"name\": \"a\"}", "{\"id\": \"00000001\"}"),
         p + "record.shells[0]: missing key \"name\""},
        {"shell id bad", Changed("\"id\": \"00000001\"", "\"id\": \"1\""),
         p + "record.shells[0].id: \"1\" is not 8 upper-case hexadecimal digits"},
        {"crash key missing", Changed("\"thread\": \"\"", "\"threads\": \"\""), p + "crash: unknown key \"threads\""},
        {"crash not an object", Changed("\"crash\": {\"dump\": \"\", \"code\": \"\", \"what\": \"\", \"module\": \"\", "
                                        "\"offset\": \"\", \"thread\": \"\"}", "\"crash\": []"),
         p + "crash: expected an object"},
        {"negative attempts", Changed("\"attempts\": 2", "\"attempts\": -1"),
         p + "attempts: expected a whole number from 0 to 2147483647"},
        {"attempts beyond int", Changed("\"attempts\": 2", "\"attempts\": 9999999999"),
         p + "attempts: expected a whole number from 0 to 2147483647"},
        {"seconds as text", Changed("\"seconds\": 1.5", "\"seconds\": \"1.5\""),
         p + "seconds: expected a number of seconds, 0 or more"},
        {"negative seconds", Changed("\"seconds\": 1.5", "\"seconds\": -1"),
         p + "seconds: expected a number of seconds, 0 or more"},
        {"first attempt status", Changed("\"timedOut\"", "\"timedout\""),
         p + "firstAttempt.status: \"timedout\" is not a status (ok, failed, crashed, ended, timedOut, skipped)"},
        {"first attempt without log", Changed(", \"log\": []}", "}"), p + "firstAttempt: missing key \"log\""},
        {"log not a list", Changed("\"log\": [\"a\"]", "\"log\": \"a\""), p + "log: expected a list of texts"},
        {"log line not a text", Changed("\"log\": [\"a\"]", "\"log\": [\"a\", 2]"), p + "log[1]: expected a text"},
    };
    // Every refused read goes into this one catalogue, and the final comparison requires that it
    // is still Sample, so ReadCatalogueJson must leave its output as it was on any failure.
    Catalogue untouched = Sample();
    const std::string before = WriteCatalogueJson(untouched);
    for (const SBadRow& row : rows) {
        std::string failure;
        EXPECT_FALSE(ReadCatalogueJson(row.text, untouched, failure)) << row.what;
        // An empty expected message accepts any message, as long as there is one.
        if (row.failure.empty())
            EXPECT_NE(failure, "") << row.what;
        else
            EXPECT_EQ(failure, row.failure) << row.what;
    }
    EXPECT_EQ(WriteCatalogueJson(untouched), before) << "a refused text leaves the catalogue as it was";
}

// Version 1 files read with no scanner key or with any scanner text, since the scanner value isn't
// matched against this build.
TEST(Catalogue, ReadsTheCataloguesOfEveryScannerVersion)
{
    // Written before the key existed, by an older or a newer program.
    for (const char* text : {"{\"version\": 1, \"plugins\": []}", "{\"version\": 1, \"scanner\": \"0.1.0\", \"plugins\": []}",
                             "{\"version\": 1, \"scanner\": \"12.0.3-beta\", \"plugins\": []}"}) {
        Catalogue read;
        std::string failure;
        EXPECT_TRUE(ReadCatalogueJson(text, read, failure)) << text << ": " << failure;
    }
}

// A VST3 module of two classes and a CLAP file of one plug-in, as a scan writes them.
Catalogue ModuleSample()
{
    Catalogue catalogue;
    CatalogueEntry module;
    // The path is the binary inside a VST3 bundle's folders, not the bundle folder itself.
    module.path = "Z:\\VST3\\Delay.vst3\\Contents\\x86_64-win\\Delay.vst3";
    module.format = PluginFormat::Vst3;
    module.platform = "x64";
    module.file = {8192, "2026-12-12T14:05:09Z", 0x1234};
    module.status = ScanStatus::Ok;
    // The facts about the whole module sit only on the module's own entry. Each class entry below
    // resets them and carries a ModuleClass record instead.
    ModuleRecord facts;
    facts.format = "vst3";
    facts.platform = "x64";
    facts.vendor = "Caf\xC3\xA9 Audio";
    facts.url = "https://example.com";
    facts.email = "a@example.com";
    facts.flags = 16;
    module.module = facts;
    module.attempts = 1;
    module.seconds = 0.5;
    module.log = {"info:Calling GetPluginFactory..."};
    catalogue.plugins.push_back(module);

    // The class entry copies the module's path and file, drops its facts and log, and gets a
    // 32-hex-digit class id.
    CatalogueEntry processor = module;
    processor.module.reset();
    processor.log.clear();
    processor.pluginId = "0123456789ABCDEF0123456789ABCDEF";
    ModuleClass delay;
    delay.pluginId = *processor.pluginId;
    delay.name = "Delay";
    delay.vendor = "Caf\xC3\xA9 Audio";
    delay.version = "1.0.0";
    delay.category = "Fx|Delay";
    delay.classCategory = "Audio Module Class";
    delay.sdkVersion = "VST 3.7.9";
    // These extremes are checked in the written text, where classFlags must show as the unsigned
    // 4294967295.
    delay.classFlags = 0xFFFFFFFF;
    delay.cardinality = 0x7FFFFFFF;
    delay.numInputs = 2;
    delay.numOutputs = 2;
    delay.midiInputs = 1;
    // One channel count per bus; the refusal rows require each count to be a whole number from 0
    // up.
    delay.audioInputs = {2, 1};
    delay.audioOutputs = {2};
    delay.mainInput = 0;
    delay.mainOutput = 0;
    processor.plugin = delay;
    catalogue.plugins.push_back(processor);

    // A class that could not be made: Failed status with a reason, and a record that holds little
    // more than its class category and the same error text.
    CatalogueEntry controller = processor;
    controller.pluginId = "FEDCBA9876543210FEDCBA9876543210";
    controller.status = ScanStatus::Failed;
    controller.reason = "createInstance gave no component, result 0x80004002";
    ModuleClass edit;
    edit.pluginId = *controller.pluginId;
    edit.classCategory = "Component Controller Class";
    edit.error = controller.reason;
    controller.plugin = edit;
    catalogue.plugins.push_back(controller);

    // A CLAP module on x86 carries clapVersion and no vendor. The refusal rows show that its
    // record may not even hold a vendor key, so which keys are allowed depends on the format.
    CatalogueEntry clap;
    clap.path = "Z:\\CLAP\\Synth.clap";
    clap.format = PluginFormat::Clap;
    clap.platform = "x86";
    clap.file = {4096, "2026-12-12T14:05:09Z", 0x99};
    clap.status = ScanStatus::Ok;
    ModuleRecord clapFacts;
    clapFacts.format = "clap";
    clapFacts.platform = "x86";
    clapFacts.clapVersion = "1.1.1";
    clap.module = clapFacts;
    clap.attempts = 1;
    catalogue.plugins.push_back(clap);

    // A CLAP plug-in id is free text, here dotted, unlike the hexadecimal ids of VST3 classes.
    CatalogueEntry synth = clap;
    synth.module.reset();
    synth.pluginId = "com.example.synth";
    ModuleClass one;
    one.pluginId = *synth.pluginId;
    one.name = "Synth";
    one.category = "instrument|synthesizer|stereo";
    one.url = "https://example.com/synth";
    one.manualUrl = "https://example.com/manual";
    one.supportUrl = "https://example.com/support";
    one.description = "A synth";
    one.clapVersion = "1.1.1";
    one.numOutputs = 2;
    one.midiInputs = 1;
    one.audioOutputs = {2};
    one.mainOutput = 0;
    synth.plugin = one;
    catalogue.plugins.push_back(synth);
    return catalogue;
}

// Module and class entries round-trip: same text on rewrite, same format, id and module facts, and
// a class record equal to what was written, apart from its id.
TEST(Catalogue, ReadsBackModulesAndTheirClasses)
{
    const Catalogue sample = ModuleSample();
    const std::string text = WriteCatalogueJson(sample);
    Catalogue read;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueJson(text, read, failure)) << failure;
    EXPECT_EQ(WriteCatalogueJson(read), text);
    ASSERT_EQ(read.plugins.size(), sample.plugins.size());
    for (size_t i = 0; i < sample.plugins.size(); ++i) {
        SCOPED_TRACE(i);
        const CatalogueEntry& was = sample.plugins[i];
        const CatalogueEntry& now = read.plugins[i];
        EXPECT_EQ(now.format, was.format);
        EXPECT_EQ(now.pluginId, was.pluginId);
        EXPECT_EQ(now.module, was.module);
        ASSERT_EQ(now.plugin.has_value(), was.plugin.has_value());
        if (was.plugin) {
            // The id is the entry's, not repeated in its record.
            ModuleClass expected = *was.plugin;
            // The written record leaves out the class id, which is kept on the entry, so the class
            // that is read has an empty pluginId.
            expected.pluginId.clear();
            EXPECT_EQ(*now.plugin, expected);
        }
        // Module and class entries never read back with a VST2 record.
        EXPECT_FALSE(now.record);
    }
    // The keys a host reads, where it reads them.
    EXPECT_NE(text.find("\"format\": \"vst3\",\n      \"pluginId\": \"0123456789ABCDEF0123456789ABCDEF\""),
              std::string::npos);
    EXPECT_NE(text.find("\"sdkVersion\": \"VST 3.7.9\""), std::string::npos);
    EXPECT_NE(text.find("\"classFlags\": 4294967295"), std::string::npos);
    EXPECT_NE(text.find("\"pluginId\": \"com.example.synth\""), std::string::npos);
    EXPECT_NE(text.find("\"category\": \"instrument|synthesizer|stereo\""), std::string::npos);
}

// A catalogue of the first format is all VST2, and is written back in this one.
TEST(Catalogue, ReadsVersionOneAsVst2)
{
    Catalogue read;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueJson(WithEntry(kEntry), read, failure)) << failure;
    // The read catalogue keeps the version it was read from, while the text written from it always
    // starts with version 2.
    EXPECT_EQ(read.version, 1);
    ASSERT_EQ(read.plugins.size(), 1u);
    EXPECT_EQ(read.plugins[0].format, PluginFormat::Vst2);
    EXPECT_EQ(read.plugins[0].subPluginId, 0x2Eu);
    ASSERT_TRUE(read.plugins[0].record);
    EXPECT_EQ(read.plugins[0].record->shells.size(), 1u);
    const std::string written = WriteCatalogueJson(read);
    // rfind with position 0 can only match at the start, so this checks the text's prefix.
    EXPECT_EQ(written.rfind("{\n  \"version\": 2,", 0), 0u) << written;
    EXPECT_NE(written.find("\"format\": \"vst2\""), std::string::npos);
    Catalogue again;
    ASSERT_TRUE(ReadCatalogueJson(written, again, failure)) << failure;
    EXPECT_EQ(again.version, 2);
    EXPECT_EQ(WriteCatalogueJson(again), written);
}

// These rows edit the written ModuleSample text, so the patterns include the writer's newlines and
// indentation, and each message is compared exactly. Index 0 is the VST3 module, 1 its first class
// and 3 the CLAP module.
TEST(Catalogue, RefusesModuleEntriesAPersonMayHaveBroken)
{
    const std::string good = WriteCatalogueJson(ModuleSample());
    // Same as Changed but over the module text: replaces the first match and reports a pattern
    // that has gone.
    const auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };
    const std::string p = "plugins[0].";
    const SBadRow rows[] = {
        {"format unknown", changed("\"format\": \"vst3\"", "\"format\": \"au\""),
         p + "format: \"au\" is not a format (vst2, vst3, clap)"},
        {"format in upper case", changed("\"format\": \"vst3\"", "\"format\": \"VST3\""),
         p + "format: \"VST3\" is not a format (vst2, vst3, clap)"},
        {"format missing", changed("\"format\": \"vst3\",", ""), "plugins[0]: missing key \"format\""},
        {"plug-in id on a VST2 entry", changed("\"format\": \"vst3\",\n      \"pluginId\"", "\"format\": \"vst2\",\n      \"pluginId\""),
         "plugins[1].pluginId: only a VST3 class or a CLAP plug-in has one"},
        {"sub-plug-in id on a module", changed("\"format\": \"vst3\",", "\"format\": \"vst3\", \"subPluginId\": \"00000001\","),
         p + "subPluginId: only a VST2 shell's sub-plug-in has one"},
        {"VST2 key in a module's record", changed("\"flags\": 16", "\"flags\": 16, \"shells\": []"),
         p + "record: unknown key \"shells\""},
        {"CLAP key in a VST3 class", changed("\"sdkVersion\": \"VST 3.7.9\"", "\"sdkVersion\": \"VST 3.7.9\", \"url\": \"\""),
         "plugins[1].record: unknown key \"url\""},
        {"class key missing", changed("\"cardinality\": 2147483647,", ""), "plugins[1].record: missing key \"cardinality\""},
        {"class flags negative", changed("\"classFlags\": 4294967295", "\"classFlags\": -1"),
         "plugins[1].record.classFlags: expected a whole number from 0 to 4294967295"},
        {"channels not a list", changed("\"audioOutputs\": [\n          2\n        ]", "\"audioOutputs\": 2"),
         "plugins[1].record.audioOutputs: expected a list of channel counts"},
        {"channel count negative", changed("\"audioInputs\": [\n          2,", "\"audioInputs\": [\n          -2,"),
         "plugins[1].record.audioInputs[0]: expected a whole number from 0 to 2147483647"},
        {"CLAP module with VST3 facts", changed("\"clapVersion\": \"1.1.1\",\n        \"error\"", "\"vendor\": \"\",\n        \"error\""),
         "plugins[3].record: unknown key \"vendor\""},
    };
    for (const SBadRow& row : rows) {
        Catalogue read;
        std::string failure;
        EXPECT_FALSE(ReadCatalogueJson(row.text, read, failure)) << row.what;
        EXPECT_EQ(failure, row.failure) << row.what;
    }
}

// The three bytes an editor may put at the start of a UTF-8 file are skipped before parsing.
TEST(Catalogue, AcceptsTheByteOrderMarkOfAnEditor)
{
    Catalogue read;
    std::string failure;
    EXPECT_TRUE(ReadCatalogueJson("\xEF\xBB\xBF{\"version\": 1, \"plugins\": []}", read, failure)) << failure;
}

// Reads every seventh prefix of a good text, from empty upward. Results are ignored; the test only
// requires that no cut crashes or hangs the reader.
TEST(Catalogue, SurvivesEveryCutOfAGoodText)
{
    const std::string text = WriteCatalogueJson(Sample());
    for (size_t length = 0; length < text.size(); length += 7) {
        Catalogue read;
        std::string failure;
        ReadCatalogueJson(std::string_view(text).substr(0, length), read, failure);
    }
}

// A file time in 100-nanosecond ticks and the text expected for it, where empty means out of
// range.
struct STimeRow
{
    uint64_t ticks;
    const char* text;
};

// Ten million ticks make one second, and partial seconds are dropped, not rounded, so 9,999,999
// still prints the epoch's first second. The rows cover a leap day in a year divisible by 400 and
// the day after February in years divisible by 100 but not 400. The first tick past a four-digit
// year, and UINT64_MAX, both give empty text.
TEST(Catalogue, IsoUtcFromFileTime)
{
    const STimeRow rows[] = {
        {0, "1601-01-01T00:00:00Z"},
        {9999999, "1601-01-01T00:00:00Z"},
        {10000000, "1601-01-01T00:00:01Z"},
        {314496000000000, "1601-12-31T00:00:00Z"},
        {94405824000000000, "1900-03-01T00:00:00Z"},
        {116444736000000000, "1970-01-01T00:00:00Z"},
        {125963423990000000, "2000-02-29T23:59:59Z"},
        {134415579090000000, "2026-12-12T14:05:09Z"},
        {157520160000000000, "2100-03-01T00:00:00Z"},
        {2650467743990000000, "9999-12-31T23:59:59Z"},
        {2650467744000000000, ""},
        {UINT64_MAX, ""},
    };
    for (const STimeRow& row : rows)
        EXPECT_EQ(IsoUtcFromFileTime(row.ticks), row.text) << row.ticks;
}

} // namespace

namespace {

using namespace talvarine::client;

// A plug-in that talks for ever costs its entry a bounded log: the first and
// last lines, a line that counts the rest, and no line longer than the bound.
TEST(Catalogue, LogsAreBoundedPerEntry)
{
    std::vector<std::string> endless;
    for (size_t i = 0; i < 5000; ++i)
        endless.push_back("info:Audio master callback " + std::to_string(i));
    const std::vector<std::string> bounded = BoundedLog(endless);
    // A long log keeps kLogHeadLines lines from the start, one line that counts the rest, and
    // kLogTailLines lines from the end.
    ASSERT_EQ(bounded.size(), kLogHeadLines + 1 + kLogTailLines);
    EXPECT_EQ(bounded.front(), endless.front());
    EXPECT_EQ(bounded[kLogHeadLines - 1], endless[kLogHeadLines - 1]);
    // The count is the number of lines dropped, so the kept lines plus that count add up to all
    // 5000.
    EXPECT_EQ(bounded[kLogHeadLines], "... " + std::to_string(5000 - kLogHeadLines - kLogTailLines) + " lines not kept");
    EXPECT_EQ(bounded.back(), endless.back());

    const std::vector<std::string> few = {"info:a", "info:b"};
    EXPECT_EQ(BoundedLog(few), few);
    // One line over head plus tail is still kept whole, because replacing a single line with a
    // count line would save nothing.
    const std::vector<std::string> exact(kLogHeadLines + kLogTailLines + 1, "info:x");
    EXPECT_EQ(BoundedLog(exact), exact);

    // A long line is cut at a character's start, never inside one.
    std::string wide = "info:";
    // After the five bytes of "info:", each addition is 3 bytes. The cut must therefore land on a
    // character boundary, or it would split a sequence.
    while (wide.size() < 1000)
        wide += "\xE2\x82\xAC"; // the euro sign, 3 bytes
    const std::string cut = BoundedLog({wide})[0];
    EXPECT_LE(cut.size(), kMaxLogLineBytes);
    // A cut line ends in "..." and, with those dots, fits in kMaxLogLineBytes.
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    Catalogue one;
    one.plugins.push_back(CatalogueEntry());
    one.plugins[0].path = "C:\\a.dll";
    one.plugins[0].log = {cut};
    Catalogue back;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueJson(WriteCatalogueJson(one), back, failure)) << failure;
    // Reading back the very same bytes shows the writer found nothing to replace with U+FFFD, so
    // the cut left valid UTF-8.
    EXPECT_EQ(back.plugins[0].log[0], cut); // no U+FFFD: valid UTF-8

    // 10,000 entries of the longest plain logs (a retried one has two) stay far below the read limit.
    CatalogueEntry chatty;
    chatty.path = "C:\\Program Files\\VSTPlugins\\Some Vendor\\Some Plug-in.dll";
    // The worst plain case: 5000 lines of 2000 bytes each, bounded, and copied into firstAttempt
    // as a retried entry would have.
    chatty.log = BoundedLog(std::vector<std::string>(5000, std::string(2000, 'x')));
    chatty.firstAttempt = AttemptInfo();
    chatty.firstAttempt->log = chatty.log;
    // The braces build a Catalogue holding just this entry. Ten thousand such entries must stay
    // under a third of kMaxCatalogueBytes.
    EXPECT_LT(WriteCatalogueJson({{chatty}}).size() * 10000, kMaxCatalogueBytes / 3);
}

} // namespace

// A host blocks an entry and keeps its own data on it: both are written where
// a person reads them, read back as they were, and the host's value is never
// looked into.
TEST(Catalogue, KeepsTheBlockMarkAndTheHostsData)
{
    Catalogue catalogue;
    CatalogueEntry entry;
    entry.path = "Z:\\VST\\Crashy.dll";
    entry.status = ScanStatus::Skipped;
    entry.reason = "blocked by the user";
    entry.blocked = true;
    // The host's value is raw JSON text that the catalogue stores and writes without interpreting
    // its keys.
    entry.host = R"({"favourite":true,"tags":["drums",1,null,{"x":[]}]})";
    catalogue.plugins.push_back(entry);
    const std::string text = WriteCatalogueJson(catalogue);
    // Blocked is written between reason and attempts, and only when true.
    EXPECT_NE(text.find("\"reason\": \"blocked by the user\",\n      \"blocked\": true,\n      \"attempts\""),
              std::string::npos)
        << text;
    // The host value comes last, after log, and is laid out as nested JSON in the catalogue's own
    // indentation, not as one quoted string.
    EXPECT_NE(text.find("\"log\": [],\n      \"host\": {\n        \"favourite\": true,"), std::string::npos) << text;
    Catalogue read;
    std::string failure;
    ASSERT_TRUE(ReadCatalogueJson(text, read, failure)) << failure;
    ASSERT_EQ(read.plugins.size(), 1u);
    EXPECT_TRUE(read.plugins[0].blocked);
    // The host text that is read back is compact JSON, which matches here because the original
    // held no spaces.
    EXPECT_EQ(read.plugins[0].host, entry.host);
    EXPECT_EQ(WriteCatalogueJson(read), text);

    struct SHostRow
    {
        const char* what;
        std::string entry;
        bool blocked;
        std::string host;
    };
    const SHostRow rows[] = {
        {"neither key", WithEntry(kEntry), false, ""},
        {"blocked false is not blocked, and not written", Changed("\"attempts\": 2", "\"blocked\": false, \"attempts\": 2"),
         false, ""},
        {"host null is kept", Changed("\"attempts\": 2", "\"host\": null, \"attempts\": 2"), false, "null"},
        {"host text", Changed("\"attempts\": 2", "\"host\": \"\\u00e9\", \"attempts\": 2"), false, "\"\xC3\xA9\""},
        {"host list", Changed("\"attempts\": 2", "\"host\": [1, 2.5, \"a\"], \"attempts\": 2"), false, "[1,2.5,\"a\"]"},
        {"host with keys the reader knows", Changed("\"attempts\": 2", "\"host\": {\"path\": 1, \"blocked\": \"no\"}, "
                                                                        "\"attempts\": 2"),
         false, R"({"blocked":"no","path":1})"},
        {"blocked", Changed("\"attempts\": 2", "\"blocked\": true, \"attempts\": 2"), true, ""},
    };
    for (const SHostRow& row : rows) {
        Catalogue one;
        std::string why;
        ASSERT_TRUE(ReadCatalogueJson(row.entry, one, why))
            << row.what << ": " << why;
        ASSERT_EQ(one.plugins.size(), 1u) << row.what;
        EXPECT_EQ(one.plugins[0].blocked, row.blocked) << row.what;
        EXPECT_EQ(one.plugins[0].host, row.host) << row.what;
        // A false mark is never written, so only blocked entries carry the key.
        EXPECT_EQ(WriteCatalogueJson(one).find("\"blocked\": false"), std::string::npos) << row.what;
        Catalogue again;
        ASSERT_TRUE(ReadCatalogueJson(WriteCatalogueJson(one), again, why)) << row.what << ": " << why;
        EXPECT_EQ(again.plugins[0].host, row.host) << row.what;
    }

    const std::string p = "plugins[0].";
    // The host's own nesting counts toward the limit of 32: 40 brackets inside an entry fail the
    // whole read.
    const SBadRow bad[] = {
        {"blocked as text", Changed("\"attempts\": 2", "\"blocked\": \"yes\", \"attempts\": 2"),
         p + "blocked: expected true or false"},
        {"blocked as number", Changed("\"attempts\": 2", "\"blocked\": 1, \"attempts\": 2"),
         p + "blocked: expected true or false"},
        {"host twice", Changed("\"attempts\": 2", "\"host\": 1, \"host\": 2, \"attempts\": 2"),
         "the key \"host\" appears twice in one object"},
        {"host nested too deep", Changed("\"attempts\": 2", "\"host\": " + std::string(40, '[') + std::string(40, ']') +
                                                                ", \"attempts\": 2"),
         "not a catalogue: nested more than 32 levels deep"},
    };
    for (const SBadRow& row : bad) {
        Catalogue untouched;
        std::string why;
        EXPECT_FALSE(ReadCatalogueJson(row.text, untouched, why)) << row.what;
        EXPECT_EQ(why, row.failure) << row.what;
    }
}

// A C++ host that set a host text the reader would refuse loses that text, not the catalogue.
TEST(Catalogue, HostTextThatWouldNotReadBackIsLeftOut)
{
    // The writer drops any host text that could not be read back (broken JSON, invalid UTF-8, too
    // deep) and keeps the rest of the entry. The host sits three levels down (top object, plugins
    // list, entry), so 29 brackets reach depth 32 and are kept, while 30 would reach 33 and are
    // left out.
    const struct
    {
        std::string host, kept;
    } rows[] = {
        {"{not json", ""},
        {std::string(29, '[') + std::string(29, ']'), std::string(29, '[') + std::string(29, ']')},
        {std::string(30, '[') + std::string(30, ']'), ""},
        {"\"\xFF\"", ""},
    };
    for (const auto& row : rows) {
        Catalogue catalogue;
        CatalogueEntry entry;
        entry.path = "Z:\\a.dll";
        entry.host = row.host;
        catalogue.plugins.push_back(entry);
        Catalogue read;
        std::string failure;
        ASSERT_TRUE(ReadCatalogueJson(WriteCatalogueJson(catalogue), read, failure)) << row.host << ": " << failure;
        EXPECT_EQ(read.plugins[0].host, row.kept) << row.host;
    }
}
