// The processes of a parallel job (MPI): one chain per process, started as
// `mpirun -np K morvane -d RUN --chains K`. In a build without MPI support
// there is always one process and these calls do nothing.
#pragma once

#include <string>

#include "records/run.h"

namespace morvane {

struct JobInfo {
  int rank = 0;  // this process, 0 .. size - 1
  int size = 1;  // processes of the job
};

// Starts the job's communication (before anything else) and ends it;
// JobFinish takes the exit status: a process that failed ends the whole job.
void JobStart(int* argc, char*** argv);
void JobFinish(int status);
JobInfo Job();
// True in a build with MPI support (whose library runs threads of its own).
bool JobSupport();
// Waits until every process of the job has come here.
void JobBarrier();
// Prints the message and ends every process of the job with status 1.
[[noreturn]] void JobAbort(const std::string& message);

// Processes other than the first prepare their copy of the run in
// RUN/chain<rank+1>/.prepare: the input files are copied there (so that the
// marker checks and the seed of this process write nothing in RUN), and the
// console goes nowhere; then every process waits for the others before any
// file of RUN changes. Called in the working directory RUN.
void EnterJobDirectory(Run& run);

}  // namespace morvane
