#pragma once

#include "base/SharedString.h"

// One read of the command pipe takes at most this many bytes. A longer command
// is cut there; the rest stays in the pipe and is read as the next command.
constexpr int kCommandReadSize = 1023;

// The command in the bytes of one read: everything before the first line feed
// or zero byte (a carriage return before the line feed stays), converted from
// UTF-8, each invalid sequence as U+FFFD. Reads no further than `count` bytes.
// Null when memory runs out.
CSharedStringW CommandFromRead(const char* bytes, int count);
