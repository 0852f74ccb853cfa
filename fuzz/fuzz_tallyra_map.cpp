// Tallyra's map reader: linkage groups, 1-cM bins and prior probabilities,
// under the start example's parameter file.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFile("morvane.par", SourceFile("examples/start/morvane.par") + "\nmapfile fuzz.map\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("fuzz.map", std::string_view(reinterpret_cast<const char*>(data), size));
  TallyraContext T;
  NewContext(T);
  Guard([&] { GetMorvanePar(T, InWorkDir("morvane.par")); });
  return 0;
}
