// The one exception type for fatal errors. A routine that cannot go on throws
// FatalError with the exact text the user reads; main() prints it and returns 1.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

struct FatalError : std::runtime_error {
  // Most stop messages go to the console stream; a few numeric routines
  // report on standard error instead.
  bool to_stderr = false;
  explicit FatalError(const std::string& message, bool stderr_stream = false)
      : std::runtime_error(message), to_stderr(stderr_stream) {}
};

}  // namespace morvane
