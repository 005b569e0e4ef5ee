/*
 * Parses one scan record, given as the server's text lines, into a ScanRecord by matching each
 * line against a fixed template. ReadRecord walks an index over the lines in a set order. First
 * comes the "{" line, then one line per kMembers row in table order. A CCursor must consume each
 * member line fully: its prefix, the value through ReadValue, a comma and the end. When the
 * category equals kShellCategory, a block of ReadShellEntry lines follows, and the closing "}"
 * ends the record.
 */
#include "client/RecordReader.h"

#include "client/RecordCursor.h"
#include "client/TextRepair.h"
#include "client/Unicode.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_set>

namespace talvarine::client {

namespace {

constexpr int32_t kShellCategory = 10;

enum class EValue { Hex, PluginText, ServerText, Int, Bool, Platform };

// One member line: its fixed text up to the value, and the field the value fills.
struct SMember
{
    std::string_view prefix; // blanks, key, colon and the blanks before the value
    EValue value;
    // Each row sets only the pointer that suits its `value`, and ReadValue dereferences that one
    // alone.
    uint32_t ScanRecord::*hex = nullptr;
    std::string ScanRecord::*text = nullptr;
    int32_t ScanRecord::*number = nullptr;
    bool ScanRecord::*flag = nullptr;
};

// The member lines after "{", in the order the server writes them.
const SMember kMembers[] = {
    {"  \"id\":        ", EValue::Hex, &ScanRecord::id},
    {"  \"name\":      ", EValue::PluginText, nullptr, &ScanRecord::name},
    {"  \"vendor\":    ", EValue::PluginText, nullptr, &ScanRecord::vendor},
    {"  \"product\":   ", EValue::PluginText, nullptr, &ScanRecord::product},
    {"  \"version\":   ", EValue::ServerText, nullptr, &ScanRecord::version},
    {"  \"error\":     ", EValue::ServerText, nullptr, &ScanRecord::error},
    {"  \"numInputs\": ", EValue::Int, nullptr, nullptr, &ScanRecord::numInputs},
    {"  \"numOutputs\":", EValue::Int, nullptr, nullptr, &ScanRecord::numOutputs},
    {"  \"wantsMidi\":  ", EValue::Bool, nullptr, nullptr, nullptr, &ScanRecord::wantsMidi},
    {"  \"sendsMidi\": ", EValue::Bool, nullptr, nullptr, nullptr, &ScanRecord::sendsMidi},
    {"  \"platform\":  ", EValue::Platform, nullptr, &ScanRecord::platform},
    {"  \"audio64\":   ", EValue::Bool, nullptr, nullptr, nullptr, &ScanRecord::audio64},
    {"  \"category\":  ", EValue::Int, nullptr, nullptr, &ScanRecord::category},
    {"  \"synthEdit\": ", EValue::Bool, nullptr, nullptr, nullptr, &ScanRecord::synthEdit},
};

// Returns false as soon as the text differs, leaving the cursor part-way; ReadRecord then drops
// the whole record.
bool ReadValue(CCursor& cursor, const SMember& member, ScanRecord& record)
{
    std::u16string units;
    switch (member.value) {
    case EValue::Hex:
        return cursor.Literal("\"") && cursor.Hex8(record.*member.hex) && cursor.Literal("\"");
    case EValue::PluginText:
        if (!cursor.Quoted(units))
            return false;
        // Plug-in texts go through RepairPluginText, while server texts (version, error) are only
        // converted from UTF-16 to UTF-8.
        record.*member.text = RepairPluginText(units);
        return true;
    case EValue::ServerText:
        if (!cursor.Quoted(units))
            return false;
        record.*member.text = Utf8FromUtf16(units);
        return true;
    case EValue::Int:
        return cursor.Int32(record.*member.number);
    case EValue::Bool:
        return cursor.Bool(record.*member.flag);
    case EValue::Platform:
        // Only these two quoted literals are accepted, and the bare text is stored, so a value
        // written as "x86" in quotes stores x86.
        for (const char* platform : {"x64", "x86"}) {
            if (cursor.Literal(std::string("\"") + platform + "\"")) {
                record.*member.text = platform;
                return true;
            }
        }
        return false;
    }
    return false;
}

// The line must be exactly eight blanks, a quoted hex id, ": ", a quoted name and a comma, the
// last entry included.
bool ReadShellEntry(std::string_view line, ShellEntry& entry)
{
    CCursor cursor(line);
    std::u16string units;
    if (!(cursor.Literal("        \"") && cursor.Hex8(entry.id) && cursor.Literal("\": ") && cursor.Quoted(units) &&
          cursor.Literal(",") && cursor.AtEnd()))
        return false;
    entry.name = RepairPluginText(units);
    return true;
}

} // namespace

std::optional<ScanRecord> ReadRecord(const std::vector<std::string>& lines, std::string& failure)
{
    size_t at = 0; // index of the line being read
    auto fail = [&]() -> std::optional<ScanRecord> {
        failure = "unreadable record line " + std::to_string(at + 1);
        return std::nullopt;
    };
    // Past the end this yields an empty view, which equals no expected line.
    auto line = [&]() -> std::string_view { return at < lines.size() ? std::string_view(lines[at]) : std::string_view(); };

    ScanRecord record;
    if (at >= lines.size() || line() != "{")
        return fail();
    ++at;
    for (const SMember& member : kMembers) {
        if (at >= lines.size())
            return fail();
        CCursor cursor(line());
        if (!(cursor.Literal(member.prefix) && ReadValue(cursor, member, record) && cursor.Literal(",") &&
              cursor.AtEnd()))
            return fail();
        ++at;
    }

    // The shells block stands exactly when the category is the shell category,
    // also when it lists nothing.
    if (record.category == kShellCategory) {
        if (at >= lines.size() || line() != "  \"shells\": {")
            return fail();
        record.hasShellsBlock = true;
        ++at;
        std::unordered_set<uint32_t> seen;
        // Entries run until the "  }," line. With two shells a full record is 20 lines: "{", 14
        // members, the block opener, two entries, "  }," and "}".
        for (; at < lines.size() && line() != "  },"; ++at) {
            ShellEntry entry;
            // The server lists each id once; a repeat is not its text.
            if (!ReadShellEntry(line(), entry) || !seen.insert(entry.id).second)
                return fail();
            record.shells.push_back(std::move(entry));
        }
        if (at >= lines.size())
            return fail();
        ++at;
    }

    if (at >= lines.size() || line() != "}")
        return fail();
    ++at;
    // Lines after "}" also fail, so the vector must hold exactly one record.
    if (at != lines.size())
        return fail();
    // Emptied on success so that an earlier call's message does not linger.
    failure.clear();
    return record;
}

} // namespace talvarine::client
