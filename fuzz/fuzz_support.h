// Shared pieces of the fuzz targets: a scratch working directory per fuzzing
// process, inputs written into it as files, multi-file inputs, a console that
// discards its text, and the rule of what counts as a normal outcome.
//
// A target is a function LLVMFuzzerTestOneInput(data, size) that writes the
// input into one or more files of WorkDir() and runs a reader on them inside
// Guard(). A fatal input error (FatalError) is a normal outcome, like status
// 1 of the programs; a crash, leak, sanitizer report, an exception of any
// other type or a run of more than a few seconds on one input is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "numlib/error.h"

namespace morvane::fuzz {

// A fresh directory for this process (on a memory file system when there is
// one), removed when the process ends. The example and fixture files named
// by CopyFixture land here too.
const std::string& WorkDir();
std::string InWorkDir(const std::string& name);

// Writes text as the file `name` of WorkDir() (replacing it).
void WriteFile(const std::string& name, std::string_view text);
// Removes the file `name` of WorkDir() when it is there.
void RemoveFile(const std::string& name);
// Text of a file of the source tree (path relative to the source root); an
// empty text when it cannot be read.
std::string SourceFile(const std::string& relative);
// Copies a file of the source tree into WorkDir() under `name`.
void CopyFixture(const std::string& relative, const std::string& name);

// Several files in one input: the parts are separated by lines that hold
// exactly "@@@@". Returns `count` parts; a part the input does not have is
// marked by `present` = false.
struct Part {
  std::string_view text;
  bool present = false;
};
std::vector<Part> SplitInput(const uint8_t* data, size_t size, size_t count);
inline constexpr std::string_view kPartSeparator = "\n@@@@\n";

// Writes part k as file `name`, or removes the file when the part is absent.
void WritePart(const Part& part, const std::string& name);

void ReportNormalEnd(const char* message);

// A stream that swallows everything written to it (readers print progress).
std::ostream& Quiet();

// True when MORVANE_FUZZ_VERBOSE is set: Guard then prints the message of
// every fatal input error on standard error (to see how far seeds get).
bool Verbose();

// Runs f; a FatalError is a normal end, as are the memory errors that the
// programs turn into "not enough memory" messages. Anything else goes on to
// libFuzzer, which reports it.
template <class F>
void Guard(F&& f) {
  try {
    f();
  } catch (const FatalError& e) {
    if (Verbose()) ReportNormalEnd(e.what());
  } catch (const std::bad_alloc& e) {
    if (Verbose()) ReportNormalEnd(e.what());
  } catch (const std::length_error& e) {
    if (Verbose()) ReportNormalEnd(e.what());
  }
}

}  // namespace morvane::fuzz
