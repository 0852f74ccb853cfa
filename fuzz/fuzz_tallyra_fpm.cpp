// Finite polygenic model sample files: ifpm.out, gfpm.out and cohfpm.out
// (three parts), with up to 2 genes and one trait.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 3);
  WritePart(parts[0], "ifpm.out");
  WritePart(parts[1], "gfpm.out");
  WritePart(parts[2], "cohfpm.out");
  TallyraContext T;
  NewContext(T);
  T.maximFPM = 2;
  Guard([&] {
    ReadiFPM(T);
    ReadgFPM(T);
    ReadcohFPM(T);
  });
  return 0;
}
