// "lockedphases.dat" read with lockMPhase 2 after the marker coding of the
// start example (names, item counts and allele labels per marker).
#include "fuzz_morvane.h"
#include "markers/markers.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CopyExamples();
  WriteFile("morvane.par", StartParameters("lockMPhase 2\nREDprint 1"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("lockedphases.dat", std::string_view(reinterpret_cast<const char*>(data), size));
  auto run = NewRun();
  Guard([&] {
    ReadInputs(*run);
    SampleMarkers(*run, 1);
  });
  return 0;
}
