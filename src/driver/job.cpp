#include "driver/job.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "numlib/error.h"
#include "numlib/format.h"

#ifdef MORVANE_MPI
#include <mpi.h>
#endif

namespace morvane {

#ifdef MORVANE_MPI

void JobStart(int* argc, char*** argv) { MPI_Init(argc, argv); }
bool JobSupport() { return true; }

void JobFinish(int status) {
  if (status != 0 && Job().size > 1) MPI_Abort(MPI_COMM_WORLD, status);
  MPI_Finalize();
}

JobInfo Job() {
  JobInfo j;
  int started = 0;
  MPI_Initialized(&started);
  if (!started) return j;
  MPI_Comm_rank(MPI_COMM_WORLD, &j.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &j.size);
  return j;
}

void JobBarrier() {
  if (Job().size > 1) MPI_Barrier(MPI_COMM_WORLD);
}

void JobAbort(const std::string& message) {
  std::cout << message << std::endl;
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::_Exit(1);
}

#else

void JobStart(int*, char***) {}
bool JobSupport() { return false; }
void JobFinish(int) {}
JobInfo Job() { return {}; }
void JobBarrier() {}
void JobAbort(const std::string& message) {
  std::cout << message << std::endl;
  std::_Exit(1);
}

#endif

void EnterJobDirectory(Run& run) {
  const JobInfo job = Job();
  if (job.size <= 1) return;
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
    run.project_dirF = dir.string();
    if (::chdir(run.project_dirF.c_str()) != 0) fatal("Unable to locate the directory: %s\n", run.project_dirF.c_str());
    static std::ofstream quiet;
    quiet.open("/dev/null");
    run.console_output = &quiet;
  }
  // Nothing in RUN changes before every process has its copy of the inputs.
  JobBarrier();
}

}  // namespace morvane
