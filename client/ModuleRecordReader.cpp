/*
 * Parses the server's VST3 or CLAP record line by line against fixed tables of member lines, each
 * entry giving a line's exact text up to the value, the kind of value and the field it fills.
 * CLines walks the lines in order, and Members demands every table entry in table order, each line
 * ending in a comma with nothing after it, so reordered, missing or extra lines fail.
 * ReadModuleRecord reads the opening, format and platform lines, then the module members, then any
 * number of class blocks (class members, instance facts, a main-bus cross-check), then the closing
 * brace. On the first mismatch the reader's position gives the line number reported in the
 * failure.
 */
#include "client/ModuleRecordReader.h"

#include "client/RecordCursor.h"
#include "client/Unicode.h"

#include <cstdint>
#include <string_view>

namespace talvarine::client {

namespace {

// The server's bounds: more classes or buses than these are never written.
constexpr size_t kMaxClasses = 1024;
// Also the greatest length of a bus list, and the bound a main bus index must stay below.
constexpr size_t kMaxBuses = 64;

// Text and ClassId fill a string (ClassId must also pass IsClassId), Int and UInt take any 32-bit
// value, Count one of at least 0, Index one from -1 up to below kMaxBuses, and List a bracketed
// channel list.
enum class EValue { Text, ClassId, Int, UInt, Count, List, Index };

// One member line: its fixed text up to the value, and the field the value fills.
template <typename Record>
struct SMember
{
    std::string_view prefix; // blanks, key, colon and the blank before the value
    EValue value;
    // Each table entry sets exactly the one pointer its kind uses: text for Text and ClassId,
    // number for Int, Count and Index, unsignedNumber for UInt, list for List.
    std::string Record::*text = nullptr;
    int32_t Record::*number = nullptr;
    uint32_t Record::*unsignedNumber = nullptr;
    std::vector<int32_t> Record::*list = nullptr;
};

using SClassMember = SMember<ModuleClass>;
using SModuleMember = SMember<ModuleRecord>;

// Members demands these lines after the platform line, in this order and no other.
const SModuleMember kVst3Module[] = {
    {"  \"vendor\": ", EValue::Text, &ModuleRecord::vendor},
    {"  \"url\": ", EValue::Text, &ModuleRecord::url},
    {"  \"email\": ", EValue::Text, &ModuleRecord::email},
    {"  \"flags\": ", EValue::Int, nullptr, &ModuleRecord::flags},
    {"  \"error\": ", EValue::Text, &ModuleRecord::error},
};

const SModuleMember kClapModule[] = {
    {"  \"clapVersion\": ", EValue::Text, &ModuleRecord::clapVersion},
    {"  \"error\": ", EValue::Text, &ModuleRecord::error},
};

// The prefixes are indented four spaces, one level inside the class block; the cid line accepts
// only the forms IsClassId allows.
const SClassMember kVst3Class[] = {
    {"    \"cid\": ", EValue::ClassId, &ModuleClass::pluginId},
    {"    \"classCategory\": ", EValue::Text, &ModuleClass::classCategory},
    {"    \"name\": ", EValue::Text, &ModuleClass::name},
    {"    \"vendor\": ", EValue::Text, &ModuleClass::vendor},
    {"    \"version\": ", EValue::Text, &ModuleClass::version},
    {"    \"category\": ", EValue::Text, &ModuleClass::category},
    {"    \"sdkVersion\": ", EValue::Text, &ModuleClass::sdkVersion},
    {"    \"classFlags\": ", EValue::UInt, nullptr, nullptr, &ModuleClass::classFlags},
    {"    \"cardinality\": ", EValue::Int, nullptr, &ModuleClass::cardinality},
};

const SClassMember kClapPlugin[] = {
    {"    \"id\": ", EValue::Text, &ModuleClass::pluginId},
    {"    \"name\": ", EValue::Text, &ModuleClass::name},
    {"    \"vendor\": ", EValue::Text, &ModuleClass::vendor},
    {"    \"version\": ", EValue::Text, &ModuleClass::version},
    {"    \"category\": ", EValue::Text, &ModuleClass::category},
    {"    \"url\": ", EValue::Text, &ModuleClass::url},
    {"    \"manualUrl\": ", EValue::Text, &ModuleClass::manualUrl},
    {"    \"supportUrl\": ", EValue::Text, &ModuleClass::supportUrl},
    {"    \"description\": ", EValue::Text, &ModuleClass::description},
    {"    \"clapVersion\": ", EValue::Text, &ModuleClass::clapVersion},
};

// What an instance told, the same lines in both formats.
const SClassMember kInstanceFacts[] = {
    {"    \"numInputs\": ", EValue::Count, nullptr, &ModuleClass::numInputs},
    {"    \"numOutputs\": ", EValue::Count, nullptr, &ModuleClass::numOutputs},
    {"    \"midiInputs\": ", EValue::Count, nullptr, &ModuleClass::midiInputs},
    {"    \"midiOutputs\": ", EValue::Count, nullptr, &ModuleClass::midiOutputs},
    {"    \"audioInputs\": ", EValue::List, nullptr, nullptr, nullptr, &ModuleClass::audioInputs},
    {"    \"audioOutputs\": ", EValue::List, nullptr, nullptr, nullptr, &ModuleClass::audioOutputs},
    {"    \"mainInput\": ", EValue::Index, nullptr, &ModuleClass::mainInput},
    {"    \"mainOutput\": ", EValue::Index, nullptr, &ModuleClass::mainOutput},
    {"    \"error\": ", EValue::Text, &ModuleClass::error},
};

// "[]" or "[2, 1]": channel counts, none negative, at most the server's bound.
bool ReadList(CCursor& cursor, std::vector<int32_t>& list)
{
    // The list must open with a bracket right after the prefix; an empty list is exactly "[]".
    if (!cursor.Literal("["))
        return false;
    list.clear();
    if (cursor.Literal("]"))
        return true;
    for (;;) {
        int32_t value = 0;
        // The bound is tested before each read, so a 65th value fails, and so does a negative one.
        // Separators must be exactly ", ": "[2, 1]" gives {2, 1}, while "[2,1]" fails.
        if (list.size() == kMaxBuses || !cursor.Int32(value) || value < 0)
            return false;
        list.push_back(value);
        if (cursor.Literal("]"))
            return true;
        if (!cursor.Literal(", "))
            return false;
    }
}

// The server's class id text: empty (when getClassInfo failed) or 32 upper-case hexadecimal digits.
bool IsClassId(const std::string& text)
{
    // Empty text is accepted as the class id of a failed getClassInfo.
    if (text.empty())
        return true;
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

template <typename Record>
bool ReadValue(CCursor& cursor, const SMember<Record>& member, Record& record)
{
    std::u16string units;
    switch (member.value) {
    case EValue::Text:
    case EValue::ClassId:
        if (!cursor.Quoted(units))
            return false;
        record.*member.text = Utf8FromUtf16(units);
        // The text is stored before the check, so when a class id fails, the field holds the read
        // text while the record is refused.
        return member.value == EValue::Text || IsClassId(record.*member.text);
    case EValue::Int:
        return cursor.Int32(record.*member.number);
    case EValue::UInt:
        return cursor.UInt32(record.*member.unsignedNumber);
    case EValue::Count:
        // Count refuses negatives; Index allows -1 (no main bus) up to kMaxBuses - 1.
        return cursor.Int32(record.*member.number) && record.*member.number >= 0;
    case EValue::Index:
        return cursor.Int32(record.*member.number) && record.*member.number >= -1 &&
               record.*member.number < int32_t(kMaxBuses);
    case EValue::List:
        return ReadList(cursor, record.*member.list);
    }
    // Reached only for a value outside the enum.
    return false;
}

// The main bus's channels are what numInputs and numOutputs say; the server
// derives the one from the other, so a record where they disagree is not its text.
bool MainBusesAgree(const ModuleClass& entry)
{
    // With no main bus the channel count must be 0; otherwise the index must name an existing bus
    // with exactly that many channels. Example: audioOutputs [2, 1] with mainOutput 0 agrees with
    // a numOutputs of 2 and fails with 1.
    auto agrees = [](const std::vector<int32_t>& buses, int32_t main, int32_t channels) {
        if (main == -1)
            return channels == 0;
        return size_t(main) < buses.size() && buses[size_t(main)] == channels;
    };
    return agrees(entry.audioInputs, entry.mainInput, entry.numInputs) &&
           agrees(entry.audioOutputs, entry.mainOutput, entry.numOutputs);
}

class CLines
{
public:
    // Holds a reference to the caller's vector, which must outlive the reader.
    explicit CLines(const std::vector<std::string>& lines) : m_lines(lines) {}

    bool AtEnd() const { return m_at >= m_lines.size(); }
    // Past the end the line reads as empty, so every comparison with a nonempty line fails.
    std::string_view Line() const { return AtEnd() ? std::string_view() : std::string_view(m_lines[m_at]); }
    size_t Position() const { return m_at; }
    void Next() { ++m_at; }

    // Consumes the line only when it matches in full.
    bool Exact(std::string_view text)
    {
        if (AtEnd() || Line() != text)
            return false;
        Next();
        return true;
    }

    template <typename Record, size_t N>
    bool Members(const SMember<Record> (&members)[N], Record& record)
    {
        // On a mismatch the position stays on the failing line, which ReadModuleRecord reports;
        // lines already consumed are not given back, and fields already filled keep their values.
        for (const SMember<Record>& member : members) {
            if (AtEnd())
                return false;
            CCursor cursor(Line());
            // Each line must be the prefix, the value, a comma and nothing more; the comma is
            // required even on the last member.
            if (!(cursor.Literal(member.prefix) && ReadValue(cursor, member, record) && cursor.Literal(",") &&
                  cursor.AtEnd()))
                return false;
            Next();
        }
        return true;
    }

private:
    const std::vector<std::string>& m_lines;
    size_t m_at = 0;
};

bool ReadPlatform(CLines& lines, ModuleRecord& record)
{
    // Only "x64" or "x86" is accepted, and only as the whole line.
    for (const char* platform : {"x64", "x86"}) {
        if (lines.Exact(std::string("  \"platform\": \"") + platform + "\",")) {
            record.platform = platform;
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<ModuleRecord> ReadModuleRecord(const std::vector<std::string>& lines, std::string& failure)
{
    CLines reader(lines);
    auto fail = [&]() -> std::optional<ModuleRecord> {
        failure = "unreadable record line " + std::to_string(reader.Position() + 1);
        return std::nullopt;
    };

    ModuleRecord record;
    if (!reader.Exact("{"))
        return fail();
    if (reader.Exact("  \"format\": \"vst3\","))
        record.format = "vst3";
    else if (reader.Exact("  \"format\": \"clap\","))
        record.format = "clap";
    else
        return fail();
    const bool vst3 = record.format == "vst3";
    if (!ReadPlatform(reader, record))
        return fail();
    if (!(vst3 ? reader.Members(kVst3Module, record) : reader.Members(kClapModule, record)))
        return fail();

    const std::string_view opening = vst3 ? "  \"class\": {" : "  \"plugin\": {";
    // Class blocks repeat while the next line opens one; at the end Line() is empty, so the loop
    // stops and the closing check below reports the missing line.
    while (reader.Line() == opening) {
        // Checked before the block is read, so the 1025th block fails.
        if (record.classes.size() == kMaxClasses)
            return fail();
        reader.Next();
        ModuleClass entry;
        if (!(vst3 ? reader.Members(kVst3Class, entry) : reader.Members(kClapPlugin, entry)))
            return fail();
        if (!reader.Members(kInstanceFacts, entry))
            return fail();
        if (!MainBusesAgree(entry)) {
            // No + 1 here: the position is already on the "  }," line, so the reported number is
            // the last instance line (the error member), counted from 1.
            failure = "unreadable record line " + std::to_string(reader.Position());
            return std::nullopt;
        }
        // Every block closes with a comma, the last one too.
        if (!reader.Exact("  },"))
            return fail();
        record.classes.push_back(std::move(entry));
    }

    if (!reader.Exact("}"))
        return fail();
    // Any line after the closing brace makes the record unreadable.
    if (!reader.AtEnd())
        return fail();
    // Cleared so that earlier failure text is not left beside a returned record.
    failure.clear();
    return record;
}

} // namespace talvarine::client
