// QTL haplotypes: the user's region file PhQRegions.inp and the phase samples
// phase.out (two parts), for two selected individuals.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 2);
  WritePart(parts[0], "PhQRegions.inp");
  WritePart(parts[1], "phase.out");
  TallyraContext T;
  Guard([&] {
    NewContext(T);
    T.genparR = 100;
    T.namesgtp = {"A", "B"};
    T.namesgtpI = {1, 1};
    T.nnamesgtp = 2;
    CalcQtlHaplotype(T);
  });
  return 0;
}
