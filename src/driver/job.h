// The processes of a parallel job (MPI): one chain per process, started as
// `mpirun -np K morvane -d RUN --chains K`. The libraries hold no MPI: the
// program built with MORVANE_MPI (driver/mpi/morvane_mpi_main.cpp, the only
// file that calls MPI) starts the job and hands its communication over with
// UseJobComm. Without it there is one process and these calls do nothing.
#pragma once

#include <string>

#include "records/run.h"

namespace morvane {

struct JobInfo {
  int rank = 0;  // this process, 0 .. size - 1
  int size = 1;  // processes of the job
};

// The communication of a started job: this process's place in it, a barrier
// and an abort of every process with a status.
struct JobComm {
  JobInfo info;
  void (*barrier)() = nullptr;
  void (*abort)(int status) = nullptr;
};
// Called once by the program of a parallel job, before MorvaneMain.
void UseJobComm(const JobComm& comm);

JobInfo Job();
// True once a job's communication is in use (its library runs threads of
// its own).
bool JobSupport();
// Waits until every process of the job has come here.
void JobBarrier();
// Prints the message and ends every process of the job with status 1.
[[noreturn]] void JobAbort(const std::string& message);

// A process's copy of the run, removed (with everything in it) when this
// goes out of scope; empty for the first process and outside a job.
class JobDirectory {
 public:
  JobDirectory(std::string copy, std::string run_dir);
  ~JobDirectory();
  JobDirectory(const JobDirectory&) = delete;
  JobDirectory& operator=(const JobDirectory&) = delete;

 private:
  std::string copy_, run_dir_;
};

// Processes other than the first prepare their copy of the run in
// RUN/chain<rank+1>/.prepare: the input files are copied there (so that the
// marker checks and the seed of this process write nothing in RUN), and the
// console goes nowhere; then every process waits for the others before any
// file of RUN changes. Called in the working directory RUN; the copy goes
// when the returned object does.
[[nodiscard]] JobDirectory EnterJobDirectory(Run& run);

}  // namespace morvane
