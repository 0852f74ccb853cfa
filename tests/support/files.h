// Files for tests: a fresh directory of its own per call, and whole-file
// reading, so tests never see each other's output.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::testsupport {

// A new, empty directory below the system's temporary directory, unique even
// when several test programs or builds run at the same time. The directories
// are removed when the test program ends.
inline std::string TempDir(const std::string& name) {
  struct Created {
    std::vector<std::string> dirs;
    ~Created() {
      std::error_code ec;
      for (const std::string& d : dirs) std::filesystem::remove_all(d, ec);
    }
  };
  static Created created;
  std::string pattern = (std::filesystem::temp_directory_path() / ("morvane_" + name + "_XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory for " + name);
  created.dirs.push_back(pattern);
  return pattern;
}

// A fresh directory that is removed with everything in it when the object
// goes out of scope.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name = "test") {
    std::string pattern = (std::filesystem::temp_directory_path() / ("morvane_" + name + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory for " + name);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

}  // namespace morvane::testsupport
