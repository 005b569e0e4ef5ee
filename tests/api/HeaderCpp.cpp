// The public header in a C++ host: extern "C" names, and the pointer types usable as they are.
#include "include/talvarine_scan.h"

#include <type_traits>

static_assert(std::is_same<tscan_open_fn, decltype(&tscan_open)>::value, "tscan_open_fn matches tscan_open");
static_assert(std::is_same<tscan_close_fn, decltype(&tscan_close)>::value, "tscan_close_fn matches tscan_close");
static_assert(std::is_same<tscan_progress_fn, decltype(&tscan_progress)>::value, "tscan_progress_fn matches");
