#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A property that does not hold ends the run like a sanitizer report does:
// libFuzzer keeps the input as a crash artifact and prints its name.
#define FUZZ_CHECK(condition, what)                                                              \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: property broken: %s\n  (%s)\n", __FILE__, __LINE__,     \
                         std::string(what).c_str(), #condition);                                 \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// Bytes as C escapes, for the message of a broken property.
inline std::string Shown(const std::string& bytes)
{
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += char(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

inline std::string Shown(const std::u16string& units)
{
    std::string shown;
    for (char16_t u : units) {
        if (u >= 0x20 && u < 0x7F && u != u'\\') {
            shown += char(u);
        } else {
            char escape[10];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(u));
            shown += escape;
        }
    }
    return shown;
}
