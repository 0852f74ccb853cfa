// Runs the built programs, as users call them, on copies of the examples in
// fresh temporary directories.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/files.h"

namespace morvane::e2e {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

inline std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A fresh directory, removed at the end of its scope.
class TempDir : public testsupport::ScratchDir {
 public:
  TempDir() : ScratchDir("e2e") {}
};

// A copy of examples/<name> in a directory of its own; the console of every
// program run is kept beside it, outside the working directory.
class ExampleRun {
 public:
  explicit ExampleRun(const std::string& name) {
    fs::create_directory(root_.file("run"));
    fs::copy(std::string(MORVANE_SOURCE_DIR) + "/examples/" + name, dir());
  }
  std::string dir() const { return root_.file("run"); }
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  std::string par() const { return file("morvane.par"); }

  // Sets a keyword of the parameter file: every line whose first word is the
  // keyword is replaced by "keyword value" (appended when there is none).
  void Set(const std::string& keyword, const std::string& value) {
    std::string text;
    bool found = false;
    for (const std::string& line : Lines(ReadFile(par()))) {
      const std::vector<std::string> w = Words(line);
      if (!w.empty() && w[0] == keyword) {
        text += keyword + " " + value + "\n";
        found = true;
      } else {
        text += line + "\n";
      }
    }
    if (!found) text += keyword + " " + value + "\n";
    WriteFile(par(), text);
  }

  struct Result {
    int status = -1;
    std::string console;
  };
  // Runs a program in the working directory (PWD set as a shell sets it).
  Result Run(const std::string& binary, const std::string& args = "") {
    const std::string out = root_.file("console.txt");
    const std::string command =
        "cd '" + dir() + "' && PWD='" + dir() + "' '" + binary + "' " + args + " > '" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.console = ReadFile(out);
    return r;
  }
  Result Morvane(const std::string& args = "") { return Run(MORVANE_BINARY, args); }
  Result Tallyra(const std::string& args) { return Run(TALLYRA_BINARY, args); }

  // Every file of the working directory with its content.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path().string());
    return files;
  }

 private:
  TempDir root_;
};

// The sample lines of a sample file (comments from ';' on and blank lines left
// out), as rows of words.
inline std::vector<std::vector<std::string>> SampleRows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (std::string line : Lines(ReadFile(path))) {
    line = line.substr(0, line.find(';'));
    std::vector<std::string> w = Words(line);
    if (!w.empty()) rows.push_back(std::move(w));
  }
  return rows;
}

// Time stamps as GetTimeDateString writes them ("Sat,  5 Dec 2026, 21:50:25")
// replaced by "<time>".
inline std::string MaskTimes(const std::string& text) {
  static const std::regex stamp("[A-Z][a-z]{2}, [ 0-9][0-9] [A-Z][a-z]{2} [0-9]{4}, [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, stamp, "<time>");
}

// Equal texts, or the first line where they part.
inline ::testing::AssertionResult SameText(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  const std::vector<std::string> la = Lines(a), lb = Lines(b);
  size_t i = 0;
  while (i < la.size() && i < lb.size() && la[i] == lb[i]) ++i;
  return ::testing::AssertionFailure() << "texts part at line " << i + 1 << ":\n  "
                                       << (i < la.size() ? la[i] : "<end>") << "\n  "
                                       << (i < lb.size() ? lb[i] : "<end>");
}

// True when the marks occur in this order in text.
inline ::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& marks) {
  size_t at = 0;
  for (const std::string& m : marks) {
    const size_t next = text.find(m, at);
    if (next == std::string::npos) return ::testing::AssertionFailure() << "missing, or out of order: \"" << m << "\"";
    at = next + m.size();
  }
  return ::testing::AssertionSuccess();
}

// The end of a run that is meant to complete: status 0 and samples written.
inline void ExpectRunToTheEnd(const ExampleRun::Result& r, const ExampleRun& run) {
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(fs::exists(run.file("genpar.out")));
}

}  // namespace morvane::e2e
