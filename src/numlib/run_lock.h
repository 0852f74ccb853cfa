// One run per directory. Morvane and the standalone Tallyra hold an advisory
// lock (flock) on "morvane.lock" in the run directory for the whole run, so a
// second run started in the same directory stops at once instead of mixing
// its samples with the first run's. The lock goes with the process: a killed
// run leaves the file behind but never a held lock.
#pragma once

#include <string>

namespace morvane {

inline constexpr char kRunLockFile[] = "morvane.lock";

class RunDirLock {
 public:
  // Takes the lock of dir for program ("Morvane", "Tallyra"); throws
  // FatalError naming the process that holds it.
  RunDirLock(const std::string& dir, const char* program);
  RunDirLock(const RunDirLock&) = delete;
  RunDirLock& operator=(const RunDirLock&) = delete;
  ~RunDirLock();

 private:
  int fd_ = -1;
};

}  // namespace morvane
