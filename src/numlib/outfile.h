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

// Writes content to path atomically (see AtomicOutFile).
void write_file_atomic(const std::string& path, std::string_view content);

// Throws FatalError "Cannot write '<path>': <reason>" with the reason of the
// last system error (errno), for writers that check their own streams.
[[noreturn]] void fatal_write_error(const std::string& path);

}  // namespace morvane
