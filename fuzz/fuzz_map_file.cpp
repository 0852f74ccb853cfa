// The map file and the window table of QTL positions, under the start
// example's parameter and data files.
#include "fuzz_morvane.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CopyExamples();
  WriteFile("morvane.par", StartParameters("mapfile fuzz.map"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("fuzz.map", std::string_view(reinterpret_cast<const char*>(data), size));
  auto run = NewRun();
  Guard([&] { ReadInputs(*run); });
  return 0;
}
