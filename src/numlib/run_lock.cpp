#include "numlib/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "numlib/format.h"

namespace morvane {

RunDirLock::RunDirLock(const std::string& dir, const char* program) {
  const std::string path = dir + "/" + kRunLockFile;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    // A directory the user may read but not write: no other run can write
    // there either, so there is nothing to guard.
    if (errno == EACCES || errno == EROFS) return;
    fatal("\nERROR: cannot create the lock file %s: %s", path.c_str(), std::strerror(errno));
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    char holder[128] = {0};
    const ssize_t n = ::pread(fd_, holder, sizeof holder - 1, 0);
    std::string who = n > 0 ? std::string(holder, static_cast<size_t>(n)) : std::string("unknown");
    while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK)
      fatal("\nERROR: another run is using directory %s (%s)\n Wait until it ends, or run %s in a copy of the"
            " directory: two runs in one directory would mix their sample files.",
            dir.c_str(), who.c_str(), program);
    fatal("\nERROR: cannot lock %s: %s", path.c_str(), std::strerror(err));
  }
  const std::string me = strfmt("%s, process %ld\n", program, static_cast<long>(::getpid()));
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd_, me.data(), me.size(), 0);
  }
}

RunDirLock::~RunDirLock() {
  if (fd_ < 0) return;
  // An ended run leaves an empty file: the holder named in it is always live.
  [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
  ::close(fd_);  // closing releases the lock
}

}  // namespace morvane
