// morvane [-d working_directory] [-p parameter_file]
#include <iostream>

#include "driver/morvane.h"

int main(int argc, char** argv) {
  // Console text appears as it is written.
  std::cout.setf(std::ios::unitbuf);
  return morvane::MorvaneMain(argc, argv, std::cout, std::cerr);
}
