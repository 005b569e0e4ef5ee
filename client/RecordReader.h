#pragma once

// A strict reader of the record text exactly as the server writes it: every
// key, blank, trailing comma and escape. Anything else is not guessed at.

#include "client/ScanRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace talvarine::client {

// `lines` are the texts of the record's ">:" lines in order, "{" first and "}"
// last. On any mismatch: nothing, and `failure` says "unreadable record line N",
// N counted from 1 at the "{" line (one past the end when lines are missing).
std::optional<ScanRecord> ReadRecord(const std::vector<std::string>& lines, std::string& failure);

} // namespace talvarine::client
