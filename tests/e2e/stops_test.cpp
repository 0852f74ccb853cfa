// Runs that end early: a write that fails (full disk, file-size limit), a
// chain stopped with SIGINT or SIGTERM, and a run killed outright. None may
// end as a success, and what they leave must be usable or say why not.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

// Number of sample rows of a sample file written so far (0 when absent).
size_t Rows(const std::string& path) { return fs::exists(path) ? SampleRows(path).size() : 0; }

// Starts morvane as a child of the test (not through a shell, which would
// make a background job ignore SIGINT); its console is kept beside the
// working directory.
class BackgroundRun {
 public:
  explicit BackgroundRun(ExampleRun& run) : run_(run) {
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(console().c_str(), "w", stdout);
      if (out == nullptr || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 || ::chdir(run.dir().c_str()) != 0) ::_exit(127);
      ::execl(MORVANE_BINARY, MORVANE_BINARY, "-d", run.dir().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
  }
  ~BackgroundRun() {
    // A test that failed before its signal must not leave the chain running.
    if (status_ < 0 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitForEnd();
    }
  }

  std::string console() const { return run_.file("../bg_console.txt"); }
  pid_t Pid() const { return pid_; }

  // Waits (at most two minutes) until genpar.out holds rows samples.
  bool WaitForSamples(size_t rows) {
    for (int i = 0; i < 1200 && !Ended(); ++i) {
      if (Rows(run_.file("genpar.out")) >= rows) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The exit status, or 128 + the signal that ended it; -1 after two minutes.
  int WaitForEnd() {
    for (int i = 0; i < 1200 && !Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return status_;
  }

 private:
  bool Ended() {
    if (status_ >= 0) return true;
    int s = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &s, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return true;
  }

  ExampleRun& run_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A chain that keeps a sample at every sweep and would run for hours.
void LongChain(ExampleRun& run) {
  run.Set("length", "1000000");
  run.Set("thinning", "1");
  run.Set("ess", "0");
}

// Every row of a sample file has the same number of items.
::testing::AssertionResult WholeRows(const std::string& path) {
  const std::vector<std::vector<std::string>> rows = SampleRows(path);
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].size() != rows[0].size())
      return ::testing::AssertionFailure() << path << ": row " << r + 1 << " has " << rows[r].size() << " items, row 1 "
                                           << rows[0].size();
  return ::testing::AssertionSuccess();
}

// SIGINT (Ctrl-C) and SIGTERM (a batch system's stop) end the chain after
// the current sweep: status 128 + signal, the number of kept samples said,
// every sample file whole, and Tallyra post-processes them.
TEST(ChainStop, SignalEndsTheChainAfterTheSweepWithWholeSamples) {
  for (const auto& [signal_number, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
    SCOPED_TRACE(name);
    ExampleRun run("qtl");
    LongChain(run);
    BackgroundRun bg(run);
    ASSERT_TRUE(bg.WaitForSamples(110)) << ReadFile(bg.console());
    ASSERT_EQ(::kill(bg.Pid(), signal_number), 0);
    const int status = bg.WaitForEnd();
    const std::string console = ReadFile(bg.console());
    EXPECT_EQ(status, 128 + signal_number) << console;
    const size_t kept = Rows(run.file("genpar.out"));
    EXPECT_NE(console.find(std::string("Stopped by ") + name + " after sweep " + std::to_string(kept) + " of 1000000: " +
                           std::to_string(kept) + " samples were kept"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("FINISH"), std::string::npos) << console;
    for (const char* file : {"genpar.out", "iqtl.out", "gqtl.out"}) {
      EXPECT_EQ(Rows(run.file(file)), kept) << file;
      EXPECT_TRUE(WholeRows(run.file(file)));
    }
    const ExampleRun::Result t = run.Tallyra("-d " + run.dir());
    EXPECT_EQ(t.status, 0) << t.console;
    EXPECT_TRUE(fs::exists(run.file("summary.csv")));
  }
}

// SIGKILL cannot be caught: whatever the moment, the directory is left with
// whole files but perhaps a cut last sample. Tallyra then post-processes the
// samples or stops with a message; it never crashes or reports success with
// an error. The lock dies with the process, so the next run may start.
TEST(ChainStop, KilledRunLeavesSamplesTallyraCanReadOrRefuse) {
  ExampleRun run("qtl");
  LongChain(run);
  {
    BackgroundRun bg(run);
    ASSERT_TRUE(bg.WaitForSamples(150)) << ReadFile(bg.console());
    ASSERT_EQ(::kill(bg.Pid(), SIGKILL), 0);
    EXPECT_EQ(bg.WaitForEnd(), 128 + SIGKILL);
  }
  for (const auto& entry : fs::directory_iterator(run.dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  const ExampleRun::Result t = run.Tallyra("-d " + run.dir());
  EXPECT_TRUE(t.status == 0 || (t.status == 1 && t.console.find("ERROR") != std::string::npos)) << t.console;
  if (t.status == 0) {
    EXPECT_NE(t.console.find("FINISH"), std::string::npos) << t.console;
  }
  run.Set("length", "20");
  run.Set("thinning", "10");
  EXPECT_EQ(run.Morvane().status, 0);
}

// A write that fails (here: past a file-size limit, as on a full disk) at
// different stages of the run: the marker reports, the cleaned data copy, a
// sample file during the chain. Each ends with status 1, the file named with
// the system's reason, and no FINISH.
TEST(ChainStop, WriteFailureAnywhereStopsTheRun) {
  struct Case {
    const char* example;
    int limit_kb;
    const char* file;  // the file the message names, "" for any
  };
  for (const Case& c : {Case{"qtl", 4, ""}, Case{"qtl", 60, ""}, Case{"nuisance", 400, "genpar.out"}}) {
    SCOPED_TRACE(std::string(c.example) + " " + std::to_string(c.limit_kb));
    ExampleRun run(c.example);
    run.Set("length", "3000");
    run.Set("thinning", "1");
    run.Set("ess", "0");
    const std::string out = run.file("../limit_console.txt"), code = run.file("../limit_status.txt");
    // The limit is in blocks of 512 bytes (/bin/sh). SIGXFSZ is ignored so
    // that a write past the limit fails with EFBIG;
    // the console goes through a pipe to a process without the limit.
    const std::string command = "cd '" + run.dir() + "' && ( trap '' XFSZ; ulimit -f " + std::to_string(c.limit_kb) +
                                "; '" + MORVANE_BINARY + "' -d '" + run.dir() + "'; echo $? > '" + code +
                                "' ) 2>&1 | cat > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string console = ReadFile(out);
    EXPECT_EQ(ReadFile(code), "1\n") << console;
    const std::string named = std::string("Cannot write '") + run.dir() + "/" + c.file;
    const size_t at = console.find(named);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_NE(console.find("': File too large", at), std::string::npos) << console;
    EXPECT_EQ(console.find("FINISH"), std::string::npos) << console;
    for (const auto& entry : fs::directory_iterator(run.dir()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace morvane::e2e
