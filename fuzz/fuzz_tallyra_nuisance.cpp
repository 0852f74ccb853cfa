// nui2.out: reading and the summary of the nuisance variables.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("nui2.out", std::string_view(reinterpret_cast<const char*>(data), size));
  TallyraContext T;
  NewContext(T);
  T.nnuisances = 1;
  Guard([&] {
    ReadNuisance(T);
    // The first tenth of the rows counts as burn-in: 25 rows give frstrow 2 and effrows 23. A file
    // with no rows skips the summary.
    T.frstrow = T.nuisR / 10;
    T.effrows = T.nuisR - T.frstrow;
    if (T.nnuisances > 0 && T.nuisR > 0) CalcSummNuisance(T);
  });
  return 0;
}
