#pragma once

// A strict reader of the VST3 and CLAP records exactly as the server writes
// them, beside ReadRecord for VST2: anything else is not guessed at.

#include "client/ModuleRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace talvarine::client {

// `lines` are the texts of the record's ">:" lines in order, "{" first and "}"
// last; the format line decides which record it is. On any mismatch: nothing,
// and `failure` says "unreadable record line N", N counted from 1 at the "{"
// line (one past the end when lines are missing).
std::optional<ModuleRecord> ReadModuleRecord(const std::vector<std::string>& lines, std::string& failure);

} // namespace talvarine::client
