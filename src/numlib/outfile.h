// Atomic output files. A file is written under a temporary name in its own
// directory, every write is checked, and only a complete, flushed file is
// renamed to its final name. A failure (full disk, file-size limit, missing
// directory) throws FatalError naming the file and the system's reason, and
// removes the temporary file, so a report that exists is always whole.
#pragma once

#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

namespace morvane {

class AtomicOutFile {
 public:
  // Opens "<path>.tmp<pid>" for writing (binary, so text is written byte for
  // byte). Throws FatalError when it cannot be created.
  explicit AtomicOutFile(std::string path);
  AtomicOutFile(const AtomicOutFile&) = delete;
  AtomicOutFile& operator=(const AtomicOutFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~AtomicOutFile();

  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }

  // Flushes, syncs and closes the temporary file, then renames it to path().
  // Throws FatalError (and removes the temporary file) when any write, the
  // flush, the close or the rename failed.
  void commit();

 private:
  std::string path_;
  std::string tmp_;
  std::ofstream out_;
  bool committed_ = false;
};

// A report stream for writers that write with << as they go: the text goes to
// "<path>.tmp<pid>" and, when the object goes out of scope, the file is
// flushed, checked and renamed to path. A failed write throws FatalError
// "Cannot write '<path>': <reason>" from the destructor (so the caller's
// "finished" line is never reached) and leaves any earlier file in place.
// When the scope is left by another exception the temporary file is removed
// and nothing else is thrown. With append the file itself is extended (no
// temporary name), and every write is still checked when it is closed.
// Writers that take a std::ofstream or std::ostream take it unchanged (it
// converts to its stream); a default-constructed one is opened later with
// create().
class CheckedOutFile {
 public:
  CheckedOutFile() = default;
  explicit CheckedOutFile(std::string path, bool append = false);
  CheckedOutFile(const CheckedOutFile&) = delete;
  CheckedOutFile& operator=(const CheckedOutFile&) = delete;
  ~CheckedOutFile() noexcept(false);

  // Opens the file (see above); throws FatalError when it cannot be created.
  // A file already opened by this object is committed first.
  void create(std::string path, bool append = false);
  bool is_open() const { return out_.is_open(); }

  // The stream itself, for writers that take a std::ofstream& or std::ostream&.
  operator std::ofstream&() { return out_; }
  std::ofstream& stream() { return out_; }
  template <typename T>
  std::ostream& operator<<(const T& value) {
    return out_ << value;
  }

  // Closes, checks and renames now (for a file that is read again in the
  // same scope); the destructor then does nothing.
  void commit();

 private:
  std::string path_;
  std::string tmp_;
  bool append_ = false;
  bool done_ = true;
  int uncaught_ = 0;
  std::ofstream out_;
};

// Writes content to path atomically (see AtomicOutFile).
void write_file_atomic(const std::string& path, std::string_view content);

// Throws FatalError "Cannot write '<path>': <reason>" with the reason of the
// last system error (errno), for writers that check their own streams.
[[noreturn]] void fatal_write_error(const std::string& path);

}  // namespace morvane
