// Tallyra's reading of the parameter file, and of the map file it names
// (the example maps are there under their own names).
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CopyFixture("examples/nuisance/nuisance.map", "nuisance.map");
  CopyFixture("examples/start/seedlings.map", "seedlings.map");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("morvane.par", std::string_view(reinterpret_cast<const char*>(data), size));
  TallyraContext T;
  NewContext(T);
  Guard([&] { GetMorvanePar(T, InWorkDir("morvane.par")); });
  return 0;
}
