// Infinitesimal model sample files: tim.out and cohtim.out (two parts) of
// two traits.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 2);
  WritePart(parts[0], "tim.out");
  WritePart(parts[1], "cohtim.out");
  TallyraContext T;
  NewContext(T, 2);
  Guard([&] { ReadTIM(T); });
  Guard([&] { ReadcohTIM(T); });
  return 0;
}
