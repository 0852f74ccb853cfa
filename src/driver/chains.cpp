#include "driver/chains.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "driver/chain.h"
#include "driver/job.h"
#include "markers/phases.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"
#include "nuisance/likelihood.h"
#include "output/samples.h"
#include "output/summary.h"
#include "postproc/ecs.h"
#include "postproc/tallyra.h"

namespace morvane {

int ParseChainCount(const std::string& value) {
  char* end = nullptr;
  const long k = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || k < 1 || k > 1024)
    fatal("\nThe number of chains (--chains) must be an integer from 1 to 1024, not '%s'", value.c_str());
  return static_cast<int>(k);
}

int ChainCount(const Run& run) {
  return run.par.chains_option > 0 ? run.par.chains_option : std::max(run.par.chains, 1);
}

std::string ChainDirectory(const std::string& run_dir, int k) {
  return (run_dir.empty() ? std::string() : run_dir + "/") + strfmt("chain%d", k);
}

void SeedChain(Run& run, std::uint32_t base, int k) {
  const std::uint32_t key[3] = {base, static_cast<std::uint32_t>(k), 0x63686e73U};
  run.rng.init_by_array(key, 3);
}

namespace {

int Cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Threads in this process besides the calling one (a fork copies only the
// calling thread).
int OtherThreads() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n > 0 ? n - 1 : 0;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The chain in the child process: its directory, console log and seed, the
// chain and its end-of-run files. Never returns; the exit status tells the
// parent, and a fatal message goes to error_fd.
[[noreturn]] void ChainChild(Run& run, int k, std::uint32_t base, int threads, const std::string& start,
                             int error_fd) {
  int status = 1;
  std::string message;
  // The progress line goes into the chain's log, not onto a terminal shared
  // with the other chains.
  if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  try {
    const std::string dir = ChainDirectory(run.project_dirF, k);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) fatal("\nERROR: cannot create the chain directory %s: %s", dir.c_str(), ec.message().c_str());
    run.project_parF = run.parameter_path();  // the run's parameter file, read while the chain runs
    run.project_dirF = dir;
    if (run.par.threads_option <= 0) run.par.threads_option = threads;
    std::filesystem::remove(run.work_path("morvane.log"), ec);
    {
      CheckedOutFile log(run.work_path("morvane.log"), true);
      run.console_output = &log.stream();
      try {
        oprintf(log, "chain %d of %d (%s)\n", k, ChainCount(run), start.c_str());
        SeedChain(run, base, k);
        // The per-group streams of the marker phases come from the chain's
        // generator, drawn anew.
        if (run.marker_scratch) phase_block_work(run).streams.clear();
        RemoveSampleFiles(run);
        RunChain(run);
        if (run.par.n_traits == 1 && run.par.model.indicQTL <= 1) WritePredictions(run);
        run.ECCount = 0;
        if (std::filesystem::exists(run.work_path("genpar.out")))
          run.ECCount = MorvaneECS2(run.par.n_traits, run.ECNames, run.ECSizes, run.project_dirF, log);
        XmlGenerateSummary(run, start, MonitorInterval(run));
        PrintClosingLines(run, start);
        oprintf(log, "\n");
      } catch (const FatalError& e) {
        log << e.what() << '\n';
        throw;
      }
    }
    status = 0;
  } catch (const FatalError& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown failure";
  }
  // A short message fits the pipe whole, so the child never waits for the
  // parent (which reads only after the child has ended).
  if (status != 0) WriteAll(error_fd, message.empty() ? std::string("failed") : message.substr(0, 2000));
  ::close(error_fd);
  ::_exit(status);
}

// The first line of a message with text, without leading blank lines.
std::string FirstLine(const std::string& text) {
  size_t b = text.find_first_not_of("\n\r ");
  if (b == std::string::npos) return "";
  const size_t e = text.find('\n', b);
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

int RunSeveralChains(Run& run, const std::string& start) {
  std::ostream& con = run.con();
  RunParams& par = run.par;
  const int K = ChainCount(run);
  if (par.model.indicQTL == 2)
    fatal("\nERROR: several chains (chains %d) serve a QTL analysis; the IBD mode (indicQTL 2) runs one chain",
          K);
  // The worker threads of the marker phase sampler do not survive a fork:
  // they end here and each chain starts its own.
  if (run.marker_scratch) phase_block_work(run).pool.reset();
  const JobInfo job = Job();
  if (job.size > 1 && job.size != K)
    fatal("\nERROR: a parallel job of %d processes for %d chains: start one process per chain (mpirun -np %d)",
          job.size, K, K);
  // A parallel job's own threads stay in the parent and never touch the
  // chain's memory.
  if (!JobSupport() && OtherThreads() > 0)
    fatal("\nERROR: several chains need a single-threaded process before the chains start");
  const int parallel = std::min(K, Cores());
  const int threads = std::max(1, Cores() / parallel);
  // One number of the run's generator seeds every chain, with its number.
  const std::uint32_t base = run.rng.genrand_int32();
  // In a parallel job every process runs one chain, from the run
  // directory; the first process pools them once all have ended.
  if (job.size > 1 && job.rank > 0) {
    run.project_dirF = run.job_run_dir;
    run.project_parF = run.job_parameter_path;
  }
  // Chains of an earlier run with more chains lose their samples, so that
  // no stale chain is pooled with these.
  for (int k = K + 1; job.rank == 0 && std::filesystem::exists(ChainDirectory(run.project_dirF, k)); ++k) {
    Run stale;
    stale.par = run.par;
    stale.project_dirF = ChainDirectory(run.project_dirF, k);
    RemoveSampleFiles(stale);
  }

  fprintdash(con, 1, 79, 1);
  oprintf(con, "%d CHAINS, %d AT A TIME: logs and samples in %s/chain1 .. chain%d", K, parallel,
          run.project_dirF.c_str(), K);
  con.flush();
  struct Child {
    int chain;
    int fd;
  };
  std::map<pid_t, Child> running;
  int next = 1, failed = 0;
  std::string failure;
  auto start_chain = [&](int k) {
    int fds[2];
    if (::pipe(fds) != 0) fatal("\nERROR: cannot start chain %d: %s", k, std::strerror(errno));
    con.flush();
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      fatal("\nERROR: cannot start chain %d: %s", k, std::strerror(errno));
    }
    if (pid == 0) {
      ::close(fds[0]);
      ChainChild(run, k, base, threads, start, fds[1]);
    }
    ::close(fds[1]);
    running[pid] = Child{k, fds[0]};
    oprintf(con, "\nchain %d started", k);
    con.flush();
  };
  if (job.size > 1) {
    // This process's chain only; a failure ends every process of the job.
    next = K + 1;
    start_chain(job.rank + 1);
  }
  while (next <= K && static_cast<int>(running.size()) < parallel) start_chain(next++);
  while (!running.empty()) {
    int wstatus = 0;
    const pid_t pid = ::waitpid(-1, &wstatus, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const Child child = it->second;
    running.erase(it);
    const std::string message = ReadAll(child.fd);
    ::close(child.fd);
    const bool ok = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    if (ok) {
      oprintf(con, "\nchain %d finished", child.chain);
    } else if (failed == 0) {
      failed = child.chain;
      failure = WIFSIGNALED(wstatus) ? strfmt("ended by signal %d", WTERMSIG(wstatus)) : FirstLine(message);
      // The other chains are stopped: their samples would be pooled with a
      // gap where this chain belongs.
      for (const auto& [other, c] : running) ::kill(other, SIGTERM);
      next = K + 1;
    }
    con.flush();
    if (failed == 0 && next <= K) start_chain(next++);
  }
  if (failed != 0 && job.size > 1)
    JobAbort(strfmt("\nERROR: chain %d of %d failed (%s; see %s/morvane.log); the other chains were stopped and "
                    "nothing was pooled\nAborting Morvane (%s,%s)",
                    failed, K, failure.c_str(), ChainDirectory(run.project_dirF, failed).c_str(), kVersion,
                    kVersionDate));
  JobBarrier();
  if (job.rank > 0) return 0;
  if (failed != 0)
    fatal("\nERROR: chain %d of %d failed (%s; see %s/morvane.log); the other chains were stopped and nothing "
          "was pooled\nAborting Morvane (%s,%s)",
          failed, K, failure.c_str(), ChainDirectory(run.project_dirF, failed).c_str(), kVersion, kVersionDate);
  oprintf(con, "\n");

  const int indicQTL = par.model.indicQTL;
  const int length = par.length, thinning = par.thinning;
  FreeGlobalVariables(run);
  PrintClosingLines(run, start);
  if (indicQTL <= 1) {
    std::vector<std::string> dirs;
    int fewest = -1;
    for (int k = 1; k <= K; ++k) {
      dirs.push_back(ChainDirectory(run.project_dirF, k));
      const int kept = CountSampleRows(dirs.back() + "/genpar.out");
      if (fewest < 0 || kept < fewest) fewest = kept;
    }
    if (fewest < kMinSamples) {
      oprintf(con, "\nInsufficient number of samples to allow statistical inferences%s",
              FewSamplesText(fewest, length, thinning).c_str());
      oprintf(con, "\nThe outputs of the chains are complete; the post-processing was skipped.\n");
    } else {
      Tallyra(run.project_dirF, run.project_parF, con, dirs);
    }
    fprintdash(con, 1, 79, 1);
  }
  return 0;
}

}  // namespace morvane
