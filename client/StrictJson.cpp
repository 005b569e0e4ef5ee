/*
 * Parses JSON in two passes: a cheap bracket count refuses deep nesting before nlohmann-json runs,
 * then a parse callback keeps one key set per open object and records the first repeated key.
 * Parser exceptions become NotJson with their message in detail, and `out` is written only on
 * success.
 */
#include "client/StrictJson.h"

#include <set>
#include <vector>

namespace talvarine::client {

bool NestsDeeperThan(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    // A backslash inside a string skips the next character, so \" does not end the string. Closers
    // at depth 0 are ignored instead of wrapping the counter. With limit 1, "[[1]]" returns true
    // at the second "[".
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return false;
}

JsonFault ParseStrictJson(std::string_view text, nlohmann::json& out, std::string& detail)
{
    using Json = nlohmann::json;
    detail.clear();
    // Counted before the parser runs, so that a hostile text costs no more than its length.
    if (NestsDeeperThan(text, kMaxJsonNesting))
        return JsonFault::TooDeep;
    // One set per currently open object; arrays push nothing, and equal keys in different objects
    // are not duplicates.
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto noteKeys = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!keys.empty())
                keys.pop_back();
        } else if (event == Json::parse_event_t::key && !keys.empty() && parsed.is_string()) {
            if (!keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
        }
        // Returning true keeps every value; the callback only observes.
        return true;
    };
    try {
        Json json = Json::parse(text.begin(), text.end(), noteKeys);
        if (!duplicate.empty()) {
            detail = duplicate;
            return JsonFault::DuplicateKey;
        }
        out = std::move(json);
        return JsonFault::None;
    } catch (const Json::exception& error) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the tag.
        const std::string what = error.what();
        const size_t tagEnd = what.find("] ");
        // The tag ends at "] ", which is cut off; a message without it is kept whole.
        detail = tagEnd == std::string::npos ? what : what.substr(tagEnd + 2);
    } catch (const std::exception& error) {
        // Any other exception, such as a failed allocation, gives its own text.
        detail = error.what();
    }
    return JsonFault::NotJson;
}

} // namespace talvarine::client
