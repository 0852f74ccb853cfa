// QTL sample files: iqtl.out, gqtl.out and cohqtl.out (three parts), read in
// the full layout and in the concise layout (FormatMCMC 1), with up to 3 QTL,
// one trait, additive and dominance effects, 120 samples every 10 sweeps.
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

namespace {

void Prepare(TallyraContext& T) {
  T = ContextWithGenpar(120, 10);
  T.maximQTL = 3;
  T.printADD = 1;
  T.printDOM = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 3);
  WritePart(parts[0], "iqtl.out");
  WritePart(parts[1], "gqtl.out");
  WritePart(parts[2], "cohqtl.out");
  TallyraContext T;
  Guard([&] {
    Prepare(T);
    ReadiQTL(T);
    ReadgQTL(T);
    ReadcohQTL(T);
  });
  Guard([&] {
    Prepare(T);
    ReadiQTL_nwfrmt(T);
    ReadgQTL_nwfrmt(T);
  });
  return 0;
}
