/*
 * Tests write_file_atomic and AtomicOutFile by writing into a ScratchDir and then checking both
 * the target's contents and the number of directory entries, so any leftover temporary file shows
 * up as an extra entry. A replacement must keep embedded NUL bytes. An AtomicOutFile destroyed
 * without a commit must leave nothing behind. Failures must raise FatalError with text that names
 * the target path and gives the system error text. The write-failure case runs in a forked child,
 * so its file-size limit and signal setting stay out of the test process.
 */
#include "numlib/outfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "numlib/error.h"
#include "../support/files.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Counts every directory entry, files and subdirectories alike; an extra count means a temporary
// file was left beside the target.
int files_in(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicOutFile, CompleteFileReplacesOldOneAndLeavesNoTemporary) {
  testsupport::ScratchDir dir("outfile");
  const std::string path = dir.path() + "/report.csv";
  write_file_atomic(path, "old\n");
  // The explicit length of 10 keeps the embedded NUL and the trailing 'x', which the C-string
  // constructor would cut off at the NUL.
  write_file_atomic(path, std::string("a,b\n1,2\n\0x", 10));
  EXPECT_EQ(testsupport::ReadFile(path), std::string("a,b\n1,2\n\0x", 10));
  EXPECT_EQ(files_in(dir.path()), 1);
}

TEST(AtomicOutFile, UncommittedFileNeverAppears) {
  testsupport::ScratchDir dir("outfile");
  const std::string path = dir.path() + "/half.xml";
  {
    // There is no commit call before the scope ends, so only the destructor decides what is left
    // on disk.
    AtomicOutFile f(path);
    f.stream() << "<doc>";
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(files_in(dir.path()), 0);
}

TEST(AtomicOutFile, MissingDirectoryNamesTheFile) {
  testsupport::ScratchDir dir("outfile");
  const std::string path = dir.path() + "/no/such/dir/x.txt";
  try {
    write_file_atomic(path, "x");
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot write '" + path + "': No such file or directory"), std::string::npos)
        << e.what();
  }
}

// A file-size limit stands in for a full disk: the write fails part way, the
// error names the file and the old complete file is kept.
TEST(AtomicOutFile, WriteFailurePartWayKeepsTheOldFile) {
  testsupport::ScratchDir dir("outfile");
  const std::string path = dir.path() + "/big.svg";
  write_file_atomic(path, "previous\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so the error path is reached.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    try {
      write_file_atomic(path, std::string(100000, 'x'));
    } catch (const FatalError& e) {
      // The exit codes let the parent tell the cases apart: 7 for the expected message, 8 for
      // another message, 9 for no error at all. _exit keeps the child from running gtest's
      // teardown.
      _exit(std::string(e.what()).find("Cannot write '" + path + "': File too large") != std::string::npos ? 7 : 8);
    }
    _exit(9);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(testsupport::ReadFile(path), "previous\n");
  EXPECT_EQ(files_in(dir.path()), 1);
}

}  // namespace
