#pragma once

// The CLAP interfaces the probe calls, from the declarations of Debian's
// dpf-source (include path /usr/share/dpf/distrho/src).

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/note-ports.h"
#include "clap/plugin-factory.h"

// The one major version whose layout this server knows. Versions 0.x were
// drafts with other layouts; a later major may change anything.
constexpr uint32_t kClapKnownMajor = 1;

// Features joined into the category text: real plug-ins list a handful.
constexpr int kMaxClapFeatures = 64;
