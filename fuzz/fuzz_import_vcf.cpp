// morvane import vcf: the VCF, pedigree, phenotype and map files (four parts
// of the input). Without htslib the importer refuses at once.
#include "fuzz_support.h"
#include "import/import.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 4);
  WritePart(parts[0], "geno.vcf");
  WritePart(parts[1], "ped.csv");
  WritePart(parts[2], "pheno.csv");
  WritePart(parts[3], "map.csv");
  import::VcfOptions o;
  o.vcf = InWorkDir("geno.vcf");
  o.pedigree = InWorkDir("ped.csv");
  o.phenotypes = InWorkDir("pheno.csv");
  o.map = InWorkDir("map.csv");
  Guard([&] { import::RenderRun(import::ImportVcf(o)); });
  return 0;
}
