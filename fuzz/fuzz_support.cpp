/*
 * Gives each fuzz target one scratch directory per process, made on first use in /dev/shm when
 * that is a writable directory and in the system temporary directory otherwise, and deleted with
 * its contents at exit. Every file helper resolves its name through InWorkDir, SplitInput cuts one
 * input into views of the caller's buffer, and Quiet hands out one shared stream that drops all
 * text.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>

namespace morvane::fuzz {

namespace {

struct ScratchDir {
  std::string path;
  ScratchDir() {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
            ? shm
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "morvane_fuzz_XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the buffer in place; no target can run without the directory,
    // so a failure aborts.
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class NullBuffer : public std::streambuf {
 protected:
  // Returning not_eof tells the stream the write succeeded, so it never sets badbit and goes on
  // discarding.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

const std::string& WorkDir() {
  // Made on the first call and destroyed at exit, which removes the directory tree.
  static ScratchDir dir;
  return dir.path;
}

std::string InWorkDir(const std::string& name) { return WorkDir() + "/" + name; }

void WriteFile(const std::string& name, std::string_view text) {
  std::ofstream out(InWorkDir(name), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void RemoveFile(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(InWorkDir(name), ec);
}

std::string SourceFile(const std::string& relative) {
  std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void CopyFixture(const std::string& relative, const std::string& name) { WriteFile(name, SourceFile(relative)); }

std::vector<Part> SplitInput(const uint8_t* data, size_t size, size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<Part> parts(count);
  for (size_t k = 0; k < count; ++k) {
    // Only the first count - 1 parts look for a separator; the last takes the rest whole. With
    // count 3 and input "a\n@@@@\nb", parts 0 and 1 are "a" and "b", and part 2 stays absent, so
    // WritePart removes its file.
    const size_t at = k + 1 < count ? rest.find(kPartSeparator) : std::string_view::npos;
    parts[k].present = true;
    if (at == std::string_view::npos) {
      parts[k].text = rest;
      rest = std::string_view();
      break;
    }
    parts[k].text = rest.substr(0, at);
    rest = rest.substr(at + kPartSeparator.size());
  }
  return parts;
}

void WritePart(const Part& part, const std::string& name) {
  if (part.present)
    WriteFile(name, part.text);
  else
    RemoveFile(name);
}

bool Verbose() {
  static const bool verbose = std::getenv("MORVANE_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

void ReportNormalEnd(const char* message) { std::cerr << "normal end:" << message << "\n"; }

std::ostream& Quiet() {
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

}  // namespace morvane::fuzz
