// morvane for a parallel job: `mpirun -np K morvane -d RUN --chains K` runs
// one chain per process. The only file that calls MPI: it starts the job,
// hands the libraries its rank, size, barrier and abort, and ends the job.
#include <mpi.h>

#include <iostream>

#include "driver/job.h"
#include "driver/morvane.h"

namespace {

void Barrier() { MPI_Barrier(MPI_COMM_WORLD); }
void Abort(int status) { MPI_Abort(MPI_COMM_WORLD, status); }

}  // namespace

int main(int argc, char** argv) {
  // Console text appears as it is written.
  std::cout.setf(std::ios::unitbuf);
  MPI_Init(&argc, &argv);
  morvane::JobComm comm;
  MPI_Comm_rank(MPI_COMM_WORLD, &comm.info.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &comm.info.size);
  comm.barrier = &Barrier;
  comm.abort = &Abort;
  morvane::UseJobComm(comm);
  const int status = morvane::MorvaneMain(argc, argv, std::cout, std::cerr);
  // A process that failed ends the whole job.
  if (status != 0 && comm.info.size > 1) MPI_Abort(MPI_COMM_WORLD, status);
  MPI_Finalize();
  return status;
}
