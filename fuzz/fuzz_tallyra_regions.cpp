// The user's region file MQTRegions.inp, read against the start example's
// linkage map (groups 1 and 2 of the map are the coordinates 0-100, 100-200).
#include "fuzz_tallyra.h"

using namespace morvane;
using namespace morvane::fuzz;

namespace {

const TallyraContext& ContextWithMap() {
  static const TallyraContext base = [] {
    WriteFile("morvane.par", SourceFile("examples/start/morvane.par") + "\nmapfile fuzz.map\n");
    WriteFile("fuzz.map", SourceFile("examples/start/seedlings.map"));
    TallyraContext T;
    NewContext(T);
    GetMorvanePar(T, InWorkDir("morvane.par"));
    return T;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ContextWithMap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("MQTRegions.inp", std::string_view(reinterpret_cast<const char*>(data), size));
  TallyraContext T = ContextWithMap();
  Guard([&] { ReadRegionFile(T, InWorkDir("MQTRegions.inp")); });
  return 0;
}
