// tallyra [-d working_directory] [-p parameter_file]: post-processes the
// sample files that a finished Morvane run left in the working directory.
#include <iostream>
#include <string>
#include <vector>

#include "numlib/error.h"
#include "postproc/tallyra.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  try {
    morvane::TallyraProgram(args, std::cout);
  } catch (const morvane::FatalError& e) {
    (e.to_stderr ? std::cerr : std::cout) << e.what() << std::flush;
    return 1;
  }
  return 0;
}
