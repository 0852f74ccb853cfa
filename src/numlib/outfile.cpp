#include "numlib/outfile.h"

#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "numlib/error.h"

namespace morvane {

[[noreturn]] void fatal_write_error(const std::string& path) {
  const int err = errno;
  std::string reason = err != 0 ? std::strerror(err) : "write failed";
  throw FatalError("Cannot write '" + path + "': " + reason);
}

AtomicOutFile::AtomicOutFile(std::string path)
    : path_(std::move(path)), tmp_(path_ + ".tmp" + std::to_string(::getpid())) {
  errno = 0;
  out_.open(tmp_, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out_) fatal_write_error(path_);
}

AtomicOutFile::~AtomicOutFile() {
  if (!committed_) {
    out_.close();
    std::remove(tmp_.c_str());
  }
}

void AtomicOutFile::commit() {
  // A write that failed earlier left its reason in errno; keep it rather than
  // the reason of a later call.
  int err = 0;
  if (!out_) err = errno != 0 ? errno : EIO;
  if (err == 0) {
    errno = 0;
    out_.flush();
    if (!out_) err = errno != 0 ? errno : EIO;
  }
  out_.close();
  if (err == 0 && out_.fail()) err = errno != 0 ? errno : EIO;
  if (err == 0) {
    // The data must be on disk before the rename makes the file visible, so
    // a crash never leaves a complete-looking name over incomplete data.
    const int fd = ::open(tmp_.c_str(), O_RDONLY);
    if (fd >= 0) {
      if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
      ::close(fd);
    }
  }
  if (err == 0 && std::rename(tmp_.c_str(), path_.c_str()) != 0) err = errno;
  if (err != 0) {
    std::remove(tmp_.c_str());
    errno = err;
    fatal_write_error(path_);
  }
  committed_ = true;
}

CheckedOutFile::CheckedOutFile(std::string path, bool append) { create(std::move(path), append); }

void CheckedOutFile::create(std::string path, bool append) {
  commit();
  path_ = std::move(path);
  tmp_ = append ? path_ : path_ + ".tmp" + std::to_string(::getpid());
  append_ = append;
  uncaught_ = std::uncaught_exceptions();
  done_ = false;
  out_.clear();
  errno = 0;
  out_.open(tmp_, append ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    done_ = true;
    fatal_write_error(path_);
  }
}

CheckedOutFile::~CheckedOutFile() noexcept(false) {
  if (!done_) commit();
}

void CheckedOutFile::commit() {
  if (done_) return;
  done_ = true;
  // A write that failed earlier left its reason in errno; keep it rather than
  // the reason of a later call.
  int err = 0;
  if (out_.fail()) err = errno != 0 ? errno : EIO;
  if (out_.is_open()) {
    if (err == 0) {
      errno = 0;
      out_.flush();
      if (out_.fail()) err = errno != 0 ? errno : EIO;
    }
    out_.close();
    if (err == 0 && out_.fail()) err = errno != 0 ? errno : EIO;
  }
  const bool unwinding = std::uncaught_exceptions() > uncaught_;
  if (!append_) {
    if (err == 0 && !unwinding && std::rename(tmp_.c_str(), path_.c_str()) != 0) err = errno;
    if (err != 0 || unwinding) std::remove(tmp_.c_str());
  }
  if (err != 0 && !unwinding) {
    errno = err;
    fatal_write_error(path_);
  }
}

void write_file_atomic(const std::string& path, std::string_view content) {
  AtomicOutFile file(path);
  file.stream().write(content.data(), static_cast<std::streamsize>(content.size()));
  file.commit();
}

}  // namespace morvane
