// Names of the individuals with genotypes: wrtgtp.nms and the optional
// subset file wrtgtp.inp (two parts), for 3 individuals.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 2);
  WritePart(parts[0], "wrtgtp.nms");
  WritePart(parts[1], "wrtgtp.inp");
  TallyraContext T;
  NewContext(T);
  T.nindQTL = 3;
  Guard([&] { ReadNamesGtp(T); });
  return 0;
}
