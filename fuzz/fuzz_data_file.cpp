// The data file (pre-scan, individuals, pedigree order, progeny links and
// descendant lists) under the start example's parameter and map files.
#include "fuzz_morvane.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CopyExamples();
  WriteFile("morvane.par", StartParameters("datafile fuzz.dat"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("fuzz.dat", std::string_view(reinterpret_cast<const char*>(data), size));
  auto run = NewRun();
  Guard([&] { ReadInputs(*run); });
  return 0;
}
