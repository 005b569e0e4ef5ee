/*
 * Converts a catalogue of scan results to JSON text and back. Writing builds ordered objects, so
 * keys always come out in the same order, and leaves out several empty or false members. Seconds
 * are rounded to milliseconds, and bytes that are not valid UTF-8 are replaced. Reading parses
 * strictly, then walks the tree with CObject, which refuses unknown keys, missing keys and wrong
 * types by throwing SUnreadable with a place such as "plugins[3].file.size". ReadCatalogueJson
 * catches that at its boundary and returns false with the text, leaving its output untouched; the
 * file also bounds logs and turns FILETIME ticks into UTC times.
 */
#include "client/Catalogue.h"

#include "client/StrictJson.h"
#include "TalvarineVersion.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace talvarine::client {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Ids are written as exactly eight upper-case hex digits, the only form HexId reads back; 0x1A2B
// gives "00001A2B".
std::string Hex8(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(value));
    return text;
}

// Deeper than `limit` levels of lists and objects.

// A host's value may nest as deep as the reader takes under an entry's own three levels.
constexpr size_t kMaxHostNesting = 29;

// ---- Writing ----

// Milliseconds are all a person reads, and they keep the file stable to diff.
// Past a trillion seconds (a hand-edited file may say so) they come near a
// double's precision: rounding there would only move the value at each
// writing, and near the largest double make it infinite, which JSON writes as
// null and no reader takes back.
double RoundedSeconds(double seconds)
{
    // Negative, NaN and infinite values are written as 0, because Seconds() refuses them on
    // reading.
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    if (seconds >= 1e12)
        return seconds;
    // For example 1.23456 becomes 1234.56, rounds to 1235, and is written as 1.235.
    return std::round(seconds * 1000) / 1000;
}

OrderedJson RecordJson(const ScanRecord& record)
{
    OrderedJson json;
    json["id"] = Hex8(record.id);
    json["name"] = record.name;
    json["vendor"] = record.vendor;
    json["product"] = record.product;
    json["version"] = record.version;
    json["error"] = record.error;
    json["numInputs"] = record.numInputs;
    json["numOutputs"] = record.numOutputs;
    json["wantsMidi"] = record.wantsMidi;
    json["sendsMidi"] = record.sendsMidi;
    json["platform"] = record.platform;
    json["audio64"] = record.audio64;
    json["category"] = record.category;
    json["synthEdit"] = record.synthEdit;
    // "shells" appears only when the record had the block, and ReadRecordJson sets hasShellsBlock
    // whenever the key is present, so an empty list and no list stay distinct through a write and
    // a read.
    if (record.hasShellsBlock) {
        OrderedJson shells = OrderedJson::array();
        for (const ShellEntry& shell : record.shells)
            shells.push_back(OrderedJson{{"id", Hex8(shell.id)}, {"name", shell.name}});
        json["shells"] = std::move(shells);
    }
    return json;
}

OrderedJson ChannelsJson(const std::vector<int32_t>& channels)
{
    OrderedJson json = OrderedJson::array();
    for (int32_t count : channels)
        json.push_back(count);
    return json;
}

// The key sets of both branches must match ReadModuleJson's, which refuses a key of the other
// format's branch.
OrderedJson ModuleJson(const ModuleRecord& module, PluginFormat format)
{
    OrderedJson json;
    if (format == PluginFormat::Vst3) {
        json["vendor"] = module.vendor;
        json["url"] = module.url;
        json["email"] = module.email;
        json["flags"] = module.flags;
    } else {
        json["clapVersion"] = module.clapVersion;
    }
    json["error"] = module.error;
    return json;
}

// VST3 and other formats write different keys; ReadClassJson accepts exactly these two sets.
OrderedJson ClassJson(const ModuleClass& plugin, PluginFormat format)
{
    OrderedJson json;
    json["name"] = plugin.name;
    json["vendor"] = plugin.vendor;
    json["version"] = plugin.version;
    json["category"] = plugin.category;
    if (format == PluginFormat::Vst3) {
        json["classCategory"] = plugin.classCategory;
        json["sdkVersion"] = plugin.sdkVersion;
        json["classFlags"] = plugin.classFlags;
        json["cardinality"] = plugin.cardinality;
    } else {
        json["url"] = plugin.url;
        json["manualUrl"] = plugin.manualUrl;
        json["supportUrl"] = plugin.supportUrl;
        json["description"] = plugin.description;
        json["clapVersion"] = plugin.clapVersion;
    }
    json["numInputs"] = plugin.numInputs;
    json["numOutputs"] = plugin.numOutputs;
    json["midiInputs"] = plugin.midiInputs;
    json["midiOutputs"] = plugin.midiOutputs;
    json["audioInputs"] = ChannelsJson(plugin.audioInputs);
    json["audioOutputs"] = ChannelsJson(plugin.audioOutputs);
    json["mainInput"] = plugin.mainInput;
    json["mainOutput"] = plugin.mainOutput;
    json["error"] = plugin.error;
    return json;
}

OrderedJson CrashJson(const CrashInfo& crash)
{
    OrderedJson json{{"dump", crash.dump},     {"code", crash.code},     {"what", crash.what},
                     {"module", crash.module}, {"offset", crash.offset}, {"thread", crash.thread}};
    // caller is written only when set, and ReadCrash treats it as optional, so an empty caller and
    // a missing one read back alike.
    if (!crash.caller.empty())
        json["caller"] = crash.caller;
    return json;
}

OrderedJson LogJson(const std::vector<std::string>& log)
{
    OrderedJson json = OrderedJson::array();
    for (const std::string& line : log)
        json.push_back(line);
    return json;
}

// ReadOutcome refuses a "reason" on an ok entry and requires one otherwise, so this writer and
// that reader agree.
void PutOutcome(OrderedJson& json, ScanStatus status, const std::string& reason)
{
    json["status"] = StatusWord(status);
    if (status != ScanStatus::Ok)
        json["reason"] = reason;
}

OrderedJson EntryJson(const CatalogueEntry& entry)
{
    OrderedJson json;
    json["path"] = entry.path;
    json["format"] = FormatName(entry.format);
    // Optional members are written only when set; ReadEntry refuses subPluginId outside VST2 and
    // pluginId inside it.
    if (entry.subPluginId)
        json["subPluginId"] = Hex8(*entry.subPluginId);
    if (entry.pluginId)
        json["pluginId"] = *entry.pluginId;
    if (!entry.platform.empty())
        json["platform"] = entry.platform;
    OrderedJson file;
    file["size"] = entry.file.size;
    if (!entry.file.modified.empty())
        file["modified"] = entry.file.modified;
    file["peTimestamp"] = entry.file.peTimestamp;
    json["file"] = std::move(file);
    PutOutcome(json, entry.status, entry.reason);
    // Only true is written; the reader takes a missing key as false.
    if (entry.blocked)
        json["blocked"] = true;
    // Only one kind of record is written, chosen in this order; on reading, the kind is decided
    // from the entry's format and pluginId, not from the object's keys.
    if (entry.record)
        json["record"] = RecordJson(*entry.record);
    else if (entry.module)
        json["record"] = ModuleJson(*entry.module, entry.format);
    else if (entry.plugin)
        json["record"] = ClassJson(*entry.plugin, entry.format);
    if (entry.crash)
        json["crash"] = CrashJson(*entry.crash);
    json["attempts"] = entry.attempts;
    if (entry.firstAttempt) {
        const AttemptInfo& first = *entry.firstAttempt;
        OrderedJson attempt;
        PutOutcome(attempt, first.status, first.reason);
        if (first.crash)
            attempt["crash"] = CrashJson(*first.crash);
        // Each seconds value goes through the same rounding, so both read back as the non-negative
        // finite numbers Seconds() requires.
        attempt["seconds"] = RoundedSeconds(first.seconds);
        attempt["log"] = LogJson(first.log);
        json["firstAttempt"] = std::move(attempt);
    }
    json["seconds"] = RoundedSeconds(entry.seconds);
    if (!entry.notes.empty())
        json["notes"] = LogJson(entry.notes);
    json["log"] = LogJson(entry.log);
    if (!entry.host.empty()) {
        // The reader made this text; one a C++ host set that does not parse,
        // or nests too deep to read back, is left out rather than making the
        // file unreadable.
        OrderedJson host = NestsDeeperThan(entry.host, kMaxHostNesting) ? OrderedJson(OrderedJson::value_t::discarded)
                                                                     : OrderedJson::parse(entry.host, nullptr, false);
        // A discarded value, from a text too deep or not JSON, leaves "host" out altogether, so
        // that text is gone after this write.
        if (!host.is_discarded())
            json["host"] = std::move(host);
    }
    return json;
}

// ---- Reading ----

// A catalogue that does not read is refused with the place and the reason;
// thrown inside the reader only, and caught at its boundary.
struct SUnreadable
{
    std::string text;
};

// Always throws; the place is prefixed unless empty, giving texts such as "plugins[2].file:
// missing key \"size\"".
[[noreturn]] void Refuse(const std::string& where, const std::string& what)
{
    throw SUnreadable{where.empty() ? what : where + ": " + what};
}

// "plugins[0]" and "file" give "plugins[0].file"; an empty place gives the bare key, so root keys
// show as "version" and not ".version".
std::string At(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

// "plugins" and 3 give "plugins[3]".
std::string At(const std::string& where, size_t index) { return where + "[" + std::to_string(index) + "]"; }

// Holds a reference to the JSON value, so it must not outlive it. The type and key checks happen
// in the constructor; each accessor throws on a missing key or a wrong type.
class CObject
{
public:
    // `keys`: every key the object may hold; anything else is refused, so
    // that a misspelt key in a hand-edited file is not silently ignored.
    CObject(const Json& json, std::string where, std::initializer_list<const char*> keys) : m_json(json), m_where(std::move(where))
    {
        if (!json.is_object())
            Refuse(m_where, "expected an object");
        // Duplicate keys never get this far: Parse refuses them first.
        for (const auto& member : json.items()) {
            bool known = false;
            for (const char* key : keys)
                known = known || member.key() == key;
            if (!known)
                Refuse(m_where, "unknown key \"" + member.key() + "\"");
        }
    }

    const std::string& Where() const { return m_where; }
    // True for a key of any type; the typed accessors check the type afterwards.
    bool Has(const char* key) const { return m_json.contains(key); }

    const Json& Get(const char* key) const
    {
        auto found = m_json.find(key);
        if (found == m_json.end())
            Refuse(m_where, "missing key \"" + std::string(key) + "\"");
        return *found;
    }

    std::string Text(const char* key) const
    {
        const Json& value = Get(key);
        if (!value.is_string())
            Refuse(At(m_where, key), "expected a text");
        return value.get<std::string>();
    }

    bool Flag(const char* key) const
    {
        const Json& value = Get(key);
        if (!value.is_boolean())
            Refuse(At(m_where, key), "expected true or false");
        return value.get<bool>();
    }

    // The parser stores non-negative integers as unsigned, so those are checked only against high,
    // and negative ones as signed integers against low. A float such as 3.0 fails
    // is_number_integer and is refused; 4294967296 for a range ending at UINT32_MAX is refused as
    // well.
    int64_t Whole(const char* key, int64_t low, uint64_t high) const
    {
        const Json& value = Get(key);
        std::string range = "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        if (value.is_number_unsigned()) {
            if (value.get<uint64_t>() > high)
                Refuse(At(m_where, key), range);
            return int64_t(value.get<uint64_t>());
        }
        if (!value.is_number_integer() || value.get<int64_t>() < low)
            Refuse(At(m_where, key), range);
        return value.get<int64_t>();
    }

    uint64_t Unsigned64(const char* key) const
    {
        const Json& value = Get(key);
        // A negative number is not unsigned, so it is refused; any value up to the largest
        // uint64_t is taken.
        if (!value.is_number_unsigned())
            Refuse(At(m_where, key), "expected a whole number from 0 to " +
                                         std::to_string(std::numeric_limits<uint64_t>::max()));
        return value.get<uint64_t>();
    }

    double Seconds(const char* key) const
    {
        const Json& value = Get(key);
        // Integers and fractions are both accepted; negative and non-finite values are refused,
        // matching what RoundedSeconds writes.
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0)
            Refuse(At(m_where, key), "expected a number of seconds, 0 or more");
        return value.get<double>();
    }

    // Exactly eight characters of 0-9 and A-F; lower-case letters are refused. "00001A2B" gives
    // 0x1A2B.
    uint32_t HexId(const char* key) const
    {
        std::string text = Text(key);
        uint32_t id = 0;
        bool good = text.size() == 8;
        for (size_t i = 0; good && i < 8; ++i) {
            char c = text[i];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            good = digit >= 0;
            // The loop stops at the first bad character; the masked value it shifts in then does
            // not matter, because the id is thrown away with the refusal.
            id = (id << 4) | uint32_t(digit & 0xF);
        }
        if (!good)
            Refuse(At(m_where, key), "\"" + text + "\" is not 8 upper-case hexadecimal digits");
        return id;
    }

    ScanStatus Status(const char* key) const
    {
        std::string word = Text(key);
        std::optional<ScanStatus> status = StatusFromWord(word);
        if (!status)
            Refuse(At(m_where, key), "\"" + word + "\" is not a status (ok, failed, crashed, ended, timedOut, skipped)");
        return *status;
    }

    // Every element must be a text; a bad one is placed as, for example, "plugins[0].log[5]".
    std::vector<std::string> Lines(const char* key) const
    {
        const Json& value = Get(key);
        if (!value.is_array())
            Refuse(At(m_where, key), "expected a list of texts");
        std::vector<std::string> lines;
        lines.reserve(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_string())
                Refuse(At(At(m_where, key), i), "expected a text");
            lines.push_back(value[i].get<std::string>());
        }
        return lines;
    }

private:
    const Json& m_json;
    std::string m_where;
};

// Accepts only the fixed 20-character form that IsoUtcFromFileTime writes; the year starts at
// 1601, the first year of FILETIME, and the second may be 60.
bool IsIsoUtc(const std::string& text)
{
    // "2026-12-12T14:05:09Z"
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    // Returns false on any non-digit, before the range is checked.
    auto number = [&](size_t at, size_t count, int low, int high) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        return value >= low && value <= high;
    };
    // For "2026-12-12T14:05:09Z" the fields 2026, 12, 12, 14, 05 and 09 all fall in their ranges.
    return number(0, 4, 1601, 9999) && number(5, 2, 1, 12) && number(8, 2, 1, 31) && number(11, 2, 0, 23) &&
           number(14, 2, 0, 59) && number(17, 2, 0, 60);
}

void ReadOutcome(const CObject& object, ScanStatus& status, std::string& reason)
{
    status = object.Status("status");
    if (status == ScanStatus::Ok) {
        if (object.Has("reason"))
            Refuse(object.Where(), "an entry that is ok has no \"reason\"");
    } else {
        reason = object.Text("reason");
    }
}

CrashInfo ReadCrash(const Json& json, const std::string& where)
{
    // caller is the only optional key; the other six must all be present as texts.
    CObject object(json, where, {"dump", "code", "what", "module", "offset", "thread", "caller"});
    CrashInfo crash;
    crash.dump = object.Text("dump");
    crash.code = object.Text("code");
    crash.what = object.Text("what");
    crash.module = object.Text("module");
    crash.offset = object.Text("offset");
    crash.thread = object.Text("thread");
    if (object.Has("caller"))
        crash.caller = object.Text("caller");
    return crash;
}

ScanRecord ReadRecordJson(const Json& json, const std::string& where)
{
    CObject object(json, where,
                   {"id", "name", "vendor", "product", "version", "error", "numInputs", "numOutputs", "wantsMidi",
                    "sendsMidi", "platform", "audio64", "category", "synthEdit", "shells"});
    ScanRecord record;
    record.id = object.HexId("id");
    record.name = object.Text("name");
    record.vendor = object.Text("vendor");
    record.product = object.Text("product");
    record.version = object.Text("version");
    record.error = object.Text("error");
    record.numInputs = int32_t(object.Whole("numInputs", INT32_MIN, INT32_MAX));
    record.numOutputs = int32_t(object.Whole("numOutputs", INT32_MIN, INT32_MAX));
    record.wantsMidi = object.Flag("wantsMidi");
    record.sendsMidi = object.Flag("sendsMidi");
    record.platform = object.Text("platform");
    // A VST2 record's platform is only x64 or x86, unlike the entry's own platform, which may be
    // any non-empty text.
    if (record.platform != "x64" && record.platform != "x86")
        Refuse(At(where, "platform"), "\"" + record.platform + "\" is not x64 or x86");
    record.audio64 = object.Flag("audio64");
    record.category = int32_t(object.Whole("category", INT32_MIN, INT32_MAX));
    record.synthEdit = object.Flag("synthEdit");
    // The key alone sets hasShellsBlock, even for an empty list, so the writer puts the block
    // back.
    if (object.Has("shells")) {
        record.hasShellsBlock = true;
        const Json& shells = object.Get("shells");
        std::string shellsWhere = At(where, "shells");
        if (!shells.is_array())
            Refuse(shellsWhere, "expected a list of sub-plug-ins");
        for (size_t i = 0; i < shells.size(); ++i) {
            // Each sub-plug-in is its own object, placed as "shells[i]", holding exactly an id and
            // a name.
            CObject shell(shells[i], At(shellsWhere, i), {"id", "name"});
            record.shells.push_back({shell.HexId("id"), shell.Text("name")});
        }
    }
    return record;
}

std::vector<int32_t> ReadChannels(const CObject& object, const char* key)
{
    const Json& value = object.Get(key);
    const std::string where = At(object.Where(), key);
    if (!value.is_array())
        Refuse(where, "expected a list of channel counts");
    std::vector<int32_t> channels;
    for (size_t i = 0; i < value.size(); ++i) {
        // Only whole numbers from 0 to INT32_MAX are taken as channel counts, each refused at its
        // own index.
        if (!value[i].is_number_integer() || value[i].get<int64_t>() < 0 || value[i].get<int64_t>() > INT32_MAX)
            Refuse(At(where, i), "expected a whole number from 0 to " + std::to_string(INT32_MAX));
        channels.push_back(int32_t(value[i].get<int64_t>()));
    }
    return channels;
}

ModuleRecord ReadModuleJson(const Json& json, const std::string& where, PluginFormat format,
                            const std::string& platform)
{
    // format and platform are not stored in the record object; they come from the entry that holds
    // it.
    ModuleRecord module;
    module.format = FormatName(format);
    module.platform = platform;
    if (format == PluginFormat::Vst3) {
        CObject object(json, where, {"vendor", "url", "email", "flags", "error"});
        module.vendor = object.Text("vendor");
        module.url = object.Text("url");
        module.email = object.Text("email");
        module.flags = int32_t(object.Whole("flags", INT32_MIN, INT32_MAX));
        module.error = object.Text("error");
    } else {
        CObject object(json, where, {"clapVersion", "error"});
        module.clapVersion = object.Text("clapVersion");
        module.error = object.Text("error");
    }
    return module;
}

ModuleClass ReadClassJson(const Json& json, const std::string& where, PluginFormat format)
{
    const bool vst3 = format == PluginFormat::Vst3;
    // The allowed keys depend on the format, so a CLAP key in a VST3 class, or the reverse, is
    // refused.
    CObject object(json, where,
                   vst3 ? std::initializer_list<const char*>{"name", "vendor", "version", "category", "classCategory",
                                                              "sdkVersion", "classFlags", "cardinality", "numInputs",
                                                              "numOutputs", "midiInputs", "midiOutputs",
                                                              "audioInputs", "audioOutputs", "mainInput",
                                                              "mainOutput", "error"}
                        : std::initializer_list<const char*>{"name", "vendor", "version", "category", "url",
                                                              "manualUrl", "supportUrl", "description",
                                                              "clapVersion", "numInputs", "numOutputs",
                                                              "midiInputs", "midiOutputs", "audioInputs",
                                                              "audioOutputs", "mainInput", "mainOutput", "error"});
    ModuleClass plugin;
    plugin.name = object.Text("name");
    plugin.vendor = object.Text("vendor");
    plugin.version = object.Text("version");
    plugin.category = object.Text("category");
    if (vst3) {
        plugin.classCategory = object.Text("classCategory");
        plugin.sdkVersion = object.Text("sdkVersion");
        plugin.classFlags = uint32_t(object.Whole("classFlags", 0, UINT32_MAX));
        plugin.cardinality = int32_t(object.Whole("cardinality", INT32_MIN, INT32_MAX));
    } else {
        plugin.url = object.Text("url");
        plugin.manualUrl = object.Text("manualUrl");
        plugin.supportUrl = object.Text("supportUrl");
        plugin.description = object.Text("description");
        plugin.clapVersion = object.Text("clapVersion");
    }
    plugin.numInputs = int32_t(object.Whole("numInputs", INT32_MIN, INT32_MAX));
    plugin.numOutputs = int32_t(object.Whole("numOutputs", INT32_MIN, INT32_MAX));
    plugin.midiInputs = int32_t(object.Whole("midiInputs", INT32_MIN, INT32_MAX));
    plugin.midiOutputs = int32_t(object.Whole("midiOutputs", INT32_MIN, INT32_MAX));
    plugin.audioInputs = ReadChannels(object, "audioInputs");
    plugin.audioOutputs = ReadChannels(object, "audioOutputs");
    plugin.mainInput = int32_t(object.Whole("mainInput", INT32_MIN, INT32_MAX));
    plugin.mainOutput = int32_t(object.Whole("mainOutput", INT32_MIN, INT32_MAX));
    plugin.error = object.Text("error");
    return plugin;
}

// `version`: the file's; version 1 entries have no `format` and are all VST2. The
// block mark and the host's data are taken in either: a host may add them to
// a file the next scan has not yet written as version 2.
CatalogueEntry ReadEntry(const Json& json, const std::string& where, int64_t version)
{
    // Version 1 files have no "format" or "pluginId" key, so those keys are refused there.
    CObject object(json, where,
                   version == 1 ? std::initializer_list<const char*>{"path", "subPluginId", "platform", "file",
                                                                     "status", "reason", "record", "crash",
                                                                     "attempts", "firstAttempt", "seconds", "notes",
                                                                     "log", "blocked", "host"}
                                : std::initializer_list<const char*>{"path", "format", "subPluginId", "pluginId",
                                                                     "platform", "file", "status", "reason",
                                                                     "record", "crash", "attempts", "firstAttempt",
                                                                     "seconds", "notes", "log", "blocked", "host"});
    CatalogueEntry entry;
    entry.path = object.Text("path");
    if (entry.path.empty())
        Refuse(At(where, "path"), "empty path");
    if (version != 1) {
        const std::string name = object.Text("format");
        const std::optional<PluginFormat> format = FormatFromName(name);
        if (!format)
            Refuse(At(where, "format"), "\"" + name + "\" is not a format (vst2, vst3, clap)");
        entry.format = *format;
    }
    // The format decides which ids are allowed and which kind of record is read.
    const bool vst2 = entry.format == PluginFormat::Vst2;
    if (object.Has("subPluginId")) {
        if (!vst2)
            Refuse(At(where, "subPluginId"), "only a VST2 shell's sub-plug-in has one");
        entry.subPluginId = object.HexId("subPluginId");
    }
    if (object.Has("pluginId")) {
        if (vst2)
            Refuse(At(where, "pluginId"), "only a VST3 class or a CLAP plug-in has one");
        entry.pluginId = object.Text("pluginId");
    }
    if (object.Has("platform")) {
        entry.platform = object.Text("platform");
        if (entry.platform.empty())
            Refuse(At(where, "platform"), "empty platform");
    }
    // "file" is required, with size and peTimestamp; modified is optional.
    CObject file(object.Get("file"), At(where, "file"), {"size", "modified", "peTimestamp"});
    entry.file.size = file.Unsigned64("size");
    if (file.Has("modified")) {
        entry.file.modified = file.Text("modified");
        if (!IsIsoUtc(entry.file.modified))
            Refuse(At(file.Where(), "modified"), "\"" + entry.file.modified + "\" is not a time like 2026-12-12T14:05:09Z");
    }
    entry.file.peTimestamp = uint32_t(file.Whole("peTimestamp", 0, UINT32_MAX));
    ReadOutcome(object, entry.status, entry.reason);
    // VST2 reads a ScanRecord; a VST3 or CLAP entry with a pluginId reads a class, and one without
    // reads a module.
    if (object.Has("record")) {
        if (vst2)
            entry.record = ReadRecordJson(object.Get("record"), At(where, "record"));
        else if (entry.pluginId)
            entry.plugin = ReadClassJson(object.Get("record"), At(where, "record"), entry.format);
        else
            entry.module = ReadModuleJson(object.Get("record"), At(where, "record"), entry.format, entry.platform);
    }
    if (object.Has("crash"))
        entry.crash = ReadCrash(object.Get("crash"), At(where, "crash"));
    // attempts may be any whole number from 0 to INT32_MAX.
    entry.attempts = int(object.Whole("attempts", 0, INT32_MAX));
    if (object.Has("firstAttempt")) {
        CObject first(object.Get("firstAttempt"), At(where, "firstAttempt"),
                      {"status", "reason", "crash", "seconds", "log"});
        AttemptInfo attempt;
        ReadOutcome(first, attempt.status, attempt.reason);
        if (first.Has("crash"))
            attempt.crash = ReadCrash(first.Get("crash"), At(first.Where(), "crash"));
        attempt.seconds = first.Seconds("seconds");
        attempt.log = first.Lines("log");
        entry.firstAttempt = std::move(attempt);
    }
    entry.seconds = object.Seconds("seconds");
    if (object.Has("notes"))
        entry.notes = object.Lines("notes");
    entry.log = object.Lines("log");
    // The writer leaves out false; a host that writes it means the same.
    entry.blocked = object.Has("blocked") && object.Flag("blocked");
    if (object.Has("host"))
        entry.host = object.Get("host").dump();
    return entry;
}

Json Parse(std::string_view text)
{
    // A file of only spaces and line breaks is refused here with a plainer message than the parser
    // would give.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        Refuse("", "empty, not a catalogue");
    Json json;
    std::string detail;
    // Each fault case throws through Refuse, which never returns, so none falls into the next
    // case.
    switch (ParseStrictJson(text, json, detail)) {
    case JsonFault::None:
        break;
    case JsonFault::TooDeep:
        Refuse("", "not a catalogue: nested more than " + std::to_string(kMaxJsonNesting) + " levels deep");
    case JsonFault::NotJson:
        Refuse("", "not valid JSON: " + detail);
    case JsonFault::DuplicateKey:
        Refuse("", "the key \"" + detail + "\" appears twice in one object");
    }
    return json;
}

} // namespace

// The result is indented by two spaces and ends with a line feed.
std::string WriteCatalogueJson(const Catalogue& catalogue)
{
    OrderedJson root;
    root["version"] = kCatalogueVersion;
    root["scanner"] = TALVARINE_VERSION; // the program that wrote it; the format is "version"
    OrderedJson plugins = OrderedJson::array();
    for (const CatalogueEntry& entry : catalogue.plugins)
        plugins.push_back(EntryJson(entry));
    root["plugins"] = std::move(plugins);
    // Plug-in texts were repaired and log lines came as UTF-8, but a byte that
    // is not valid UTF-8 must still not make the file unreadable: U+FFFD.
    return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// out is assigned only after every entry has been read, so it keeps its old content on any
// failure. newerVersion is set to 0 and becomes the file's version only when that is newer than
// this program's.
bool ReadCatalogueJson(std::string_view text, Catalogue& out, std::string& failure, int64_t* newerVersion)
{
    if (newerVersion)
        *newerVersion = 0;
    try {
        Json json = Parse(text);
        // A newer format may have other keys: its version is told first.
        if (json.is_object() && json.contains("version") && json["version"].is_number_integer() &&
            json["version"].get<int64_t>() > kCatalogueVersion) {
            const int64_t version = json["version"].get<int64_t>();
            if (newerVersion)
                *newerVersion = version;
            Refuse("", "written in a newer catalogue format (version " + std::to_string(version) +
                           "; this program reads version " + std::to_string(kCatalogueVersion) + ")");
        }
        CObject root(json, "", {"version", "scanner", "plugins"});
        if (root.Has("scanner"))
            root.Text("scanner"); // any writer's version: only its type is checked
        const Json& version = root.Get("version");
        // A version of 0, one above kCatalogueVersion, or a text such as "2" is refused at
        // "version".
        if (!version.is_number_integer() || version.get<int64_t>() < 1 || version.get<int64_t>() > kCatalogueVersion)
            Refuse("version", version.dump() + " is not a catalogue version this program reads (it reads 1 to " +
                                  std::to_string(kCatalogueVersion) + ")");
        const Json& plugins = root.Get("plugins");
        if (!plugins.is_array())
            Refuse("plugins", "expected a list of entries");
        Catalogue catalogue;
        catalogue.version = int(version.get<int64_t>());
        catalogue.plugins.reserve(plugins.size());
        // Every entry is read by the rules of the file's own version.
        for (size_t i = 0; i < plugins.size(); ++i)
            catalogue.plugins.push_back(ReadEntry(plugins[i], At("plugins", i), version.get<int64_t>()));
        out = std::move(catalogue);
        failure.clear();
        return true;
    } catch (const SUnreadable& unreadable) {
        failure = unreadable.text;
    } catch (const std::bad_alloc&) {
        failure = "not enough memory to read the catalogue";
    } catch (const std::exception& error) {
        failure = std::string("unreadable catalogue: ") + error.what();
    } catch (...) {
        failure = "unreadable catalogue";
    }
    return false;
}

std::vector<std::string> BoundedLog(std::vector<std::string> log)
{
    if (log.size() > kLogHeadLines + kLogTailLines + 1) {
        const size_t dropped = log.size() - kLogHeadLines - kLogTailLines;
        log.erase(log.begin() + kLogHeadLines, log.end() - kLogTailLines);
        log.insert(log.begin() + kLogHeadLines, "... " + std::to_string(dropped) + " lines not kept");
    }
    for (std::string& line : log) {
        if (line.size() <= kMaxLogLineBytes)
            continue;
        // Room is left for the "..." added after the cut, so the line ends at kMaxLogLineBytes
        // bytes at most.
        size_t cut = kMaxLogLineBytes - 3;
        // Moves back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the first byte
        // of a character, which is dropped with the rest, and no character is split.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
        line += "...";
    }
    return log;
}

// FILETIME counts 100 ns ticks from 1601-01-01 UTC. The date comes from the
// day count by the proleptic Gregorian rules (days from civil, in reverse).
std::string IsoUtcFromFileTime(uint64_t ticks)
{
    // Seconds are truncated, not rounded.
    uint64_t seconds = ticks / 10000000;
    uint64_t days = seconds / 86400;
    uint64_t second = seconds % 86400;
    // Shift to 0000-03-01 so that a leap day ends each 4-year cycle: 1601-01-01 is day 584694 from there.
    uint64_t shifted = days + 584694;
    // 146097 is the number of days in a 400-year Gregorian cycle.
    uint64_t era = shifted / 146097;
    uint64_t dayOfEra = shifted - era * 146097;
    // Gives the year within the cycle, 0 to 399, once the 4-, 100- and 400-year leap days are
    // taken out.
    uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index 0 is March. Ticks 0 give shifted 584694, era 4, dayOfEra 306, yearOfEra 0,
    // dayOfYear 306, monthIndex 10, day 1, month 1, year 1601: "1601-01-01T00:00:00Z".
    uint64_t monthIndex = (5 * dayOfYear + 2) / 153;
    unsigned day = unsigned(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    unsigned month = unsigned(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Years here start in March, so January and February belong to the next calendar year.
    uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Past year 9999 the text is empty; EntryJson then leaves "modified" out, and IsIsoUtc would
    // refuse a longer year anyway.
    if (year > 9999)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned(year), month, day,
                  unsigned(second / 3600), unsigned(second / 60 % 60), unsigned(second % 60));
    return text;
}

} // namespace talvarine::client
