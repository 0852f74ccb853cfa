// Founder relationship files. Three parts: extra parameter lines (such as
// FIBDthreshold and PLinkSoft), the file named by fibdfile and its prior
// relationship file "PED" + fibdfile. Founders F1, F2, F3 and offspring C.
#include "fuzz_morvane.h"

using namespace morvane;
using namespace morvane::fuzz;

namespace {

const char* kParameters =
    "datafile fibd.dat\nmapfile fibd.map\nfibdfile fuzz.fibd\n"
    "ncolT 1\nindiT 1\nncolN 0\nindiN\n"
    "nchrom 2\nindiC 1 1\nnmrkrC 2 2\n"
    "indicQTL 0\nmaximQTL 0\npriorQTL 0\nindicFPM 0\nmaximFPM 0\npriorFPM 0\nindicTIM 0\n"
    "addGENE 0\ndomGENE 0\nlength 0\nthinning 1\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteFile("fibd.dat",
            "1 F1 0 INBRED 1  1 1 1 1 1 1 1 1\n1 F2 0 INBRED 1  2 2 2 2 2 2 2 2\n"
            "1 F3 0 INBRED 1  3 3 3 3 3 3 3 3\n1 C F1 F2 1  1 2 1 2 1 2 1 2\n");
  WriteFile("fibd.map", "chrom A\nm1 0\nm2 50\nchrom B\nm3 0\nm4 80\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 3);
  WriteFile("morvane.par", std::string(kParameters) + std::string(parts[0].text) + "\n");
  WritePart(parts[1], "fuzz.fibd");
  WritePart(parts[2], "PEDfuzz.fibd");
  auto run = NewRun();
  Guard([&] { ReadInputs(*run); });
  return 0;
}
