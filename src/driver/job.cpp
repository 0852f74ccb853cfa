#include "driver/job.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane {

namespace {
JobComm& Comm() {
  static JobComm comm;
  return comm;
}
}  // namespace

void UseJobComm(const JobComm& comm) { Comm() = comm; }
bool JobSupport() { return Comm().barrier != nullptr; }
JobInfo Job() { return Comm().info; }

void JobBarrier() {
  if (Comm().barrier != nullptr && Comm().info.size > 1) Comm().barrier();
}

void JobAbort(const std::string& message) {
  std::cout << message << std::endl;
  if (Comm().abort != nullptr) Comm().abort(1);
  std::_Exit(1);
}

JobDirectory::JobDirectory(std::string copy, std::string run_dir)
    : copy_(std::move(copy)), run_dir_(std::move(run_dir)) {}

JobDirectory::~JobDirectory() {
  if (copy_.empty()) return;
  // Out of the copy before it goes; a copy that cannot be removed stays.
  std::error_code ec;
  if (::chdir(run_dir_.c_str()) == 0) std::filesystem::remove_all(copy_, ec);
}

JobDirectory EnterJobDirectory(Run& run) {
  const JobInfo job = Job();
  if (job.size <= 1) return JobDirectory("", "");
  std::string copy;
  if (job.rank > 0) {
    namespace fs = std::filesystem;
    run.job_run_dir = run.project_dirF;
    run.job_parameter_path = run.parameter_path();
    const fs::path dir = fs::path(run.project_dirF) / strfmt("chain%d", job.rank + 1) / ".prepare";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) fatal("\nERROR: cannot create %s: %s", dir.c_str(), ec.message().c_str());
    // The run's top-level files (inputs, and the cleaned data of an earlier
    // run); sample files and chain directories stay behind.
    for (const auto& e : fs::directory_iterator(run.project_dirF)) {
      if (!e.is_regular_file() || e.path().extension() == ".out" || e.path().filename() == "morvane.lock") continue;
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) fatal("\nERROR: cannot copy %s to %s: %s", e.path().c_str(), dir.c_str(), ec.message().c_str());
    }
    run.project_dirF = copy = dir.string();
    if (::chdir(run.project_dirF.c_str()) != 0) fatal("Unable to locate the directory: %s\n", run.project_dirF.c_str());
    static std::ofstream quiet;
    quiet.open("/dev/null");
    run.console_output = &quiet;
  }
  // Nothing in RUN changes before every process has its copy of the inputs.
  JobBarrier();
  return JobDirectory(copy, run.job_run_dir);
}

}  // namespace morvane
