// The parameter file, followed by every input step it leads to on the
// example data and map files.
#include "fuzz_morvane.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CopyExamples();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("morvane.par", std::string_view(reinterpret_cast<const char*>(data), size));
  auto run = NewRun();
  Guard([&] { ReadInputs(*run); });
  return 0;
}
