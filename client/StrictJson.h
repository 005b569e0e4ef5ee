#pragma once

// JSON that people and hosts write, read strictly. nlohmann-json keeps the
// last of two equal keys, which hides a mistake, and recurses once per level
// of nesting, which lets a hostile text of a few kilobytes exhaust the stack:
// both are refused here before anything reads the value.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace talvarine::client {

// Deeper than any catalogue, option set or path list nests.
constexpr size_t kMaxJsonNesting = 32;

enum class JsonFault
{
    None,
    TooDeep,      // nested more than kMaxJsonNesting levels
    NotJson,      // `detail`: the parser's words, "parse error at line 3, column 5: ..."
    DuplicateKey, // `detail`: the key
};

// Whether the text's brackets nest deeper than `limit` (brackets in strings
// not counted): cheap, and safe on any bytes.
bool NestsDeeperThan(std::string_view text, size_t limit);

// Never throws.
JsonFault ParseStrictJson(std::string_view text, nlohmann::json& out, std::string& detail);

} // namespace talvarine::client
