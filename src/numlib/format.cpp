/*
 * Formats printf-style text through one helper that tries a 512-byte stack buffer and, when the
 * text is longer, formats again into a heap buffer sized from the returned length. The public
 * routines return that text, write and flush it to a stream, or throw it in a FatalError, while
 * fileprintf hands its arguments straight to vfprintf.
 */
#include "numlib/format.h"

#include <cstdarg>
#include <vector>

namespace morvane {

namespace {

std::string vformat(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  // The copy is consumed by the first pass, leaving ap unread for the second pass on long text.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void oprintf(std::ostream& os, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  os << s;
  os.flush();
}

void fileprintf(std::FILE* fp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(fp, fmt, ap);
  va_end(ap);
}

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  throw FatalError(s);
}

void fatal_stderr(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  throw FatalError(s, true);
}

}  // namespace morvane
