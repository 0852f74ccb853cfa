// printf-style formatting with formats the compiler checks against their
// arguments. Every console line and report line of the system goes through here.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>

#include "numlib/error.h"

#define MORVANE_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace morvane {

// Returns the formatted text.
std::string strfmt(const char* fmt, ...) MORVANE_PRINTF(1, 2);

// Writes the formatted text to a stream and flushes it, so console text
// appears as it is produced.
void oprintf(std::ostream& os, const char* fmt, ...) MORVANE_PRINTF(2, 3);

// Writes the formatted text to a C stream (report files opened with fopen).
void fileprintf(std::FILE* fp, const char* fmt, ...) MORVANE_PRINTF(2, 3);

// Throws FatalError carrying the formatted text (console stream).
[[noreturn]] void fatal(const char* fmt, ...) MORVANE_PRINTF(1, 2);

// Throws FatalError whose text belongs on standard error.
[[noreturn]] void fatal_stderr(const char* fmt, ...) MORVANE_PRINTF(1, 2);

}  // namespace morvane
