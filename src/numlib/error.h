// The one exception type for fatal errors. A routine that cannot go on throws
// FatalError with the exact text the user reads; main() prints it and returns
// its exit status (1, or 128 + the signal for a chain stopped by a signal).
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

struct FatalError : std::runtime_error {
  // Most stop messages go to the console stream; a few numeric routines
  // report on standard error instead.
  bool to_stderr = false;
  int exit_status = 1;
  explicit FatalError(const std::string& message, bool stderr_stream = false)
      : std::runtime_error(message), to_stderr(stderr_stream) {}
};

}  // namespace morvane
