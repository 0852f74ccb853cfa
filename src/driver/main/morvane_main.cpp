// morvane [-d working_directory] [-p parameter_file]
#include <iostream>

#include "driver/job.h"
#include "driver/morvane.h"

int main(int argc, char** argv) {
  // Console text appears as it is written.
  std::cout.setf(std::ios::unitbuf);
  // A parallel job (a build with MPI): one chain per process.
  morvane::JobStart(&argc, &argv);
  const int status = morvane::MorvaneMain(argc, argv, std::cout, std::cerr);
  morvane::JobFinish(status);
  return status;
}
