// genpar.out of two traits: reading, burn-in, effective sample sizes and the
// summaries and trace files of the general parameters, as Tallyra and the
// running chain's convergence check use them.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("genpar.out", std::string_view(reinterpret_cast<const char*>(data), size));
  TallyraContext T;
  NewContext(T, 2);
  Guard([&] {
    ReadGenpar(T);
    const int N = T.ntraits;
    T.nVC = (T.genparC - N - 2) / (N * (N + 1) / 2);
    CreateGenparColNames(T);
    CalcBurnInPeriod(T, 0);
    T.frstrow = T.burninEST > 0 ? T.burninEST : 0;
    T.effrows = T.genparR - T.frstrow;
    EffectiveSampleSize(T);
    CalcSummGenpar(T);
    GCHGenpar(T);
  });
  return 0;
}
