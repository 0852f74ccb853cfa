// morvane import rqtl: a cross file in every layout and cross type, and a
// genotype file with a phenotype file (two parts of the input).
#include "fuzz_support.h"
#include "import/import.h"

using namespace morvane;
using namespace morvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Part> parts = SplitInput(data, size, 2);
  WritePart(parts[0], "cross.csv");
  WritePart(parts[1], "pheno.csv");
  struct Case {
    const char* format;
    import::CrossType cross;
    bool kosambi;
  } cases[] = {{"csv", import::CrossType::f2, false}, {"csvr", import::CrossType::bc, true},
               {"csvs", import::CrossType::riself, false}, {"csvsr", import::CrossType::dh, false}};
  for (const Case& c : cases) {
    import::RqtlOptions o;
    o.file = InWorkDir("cross.csv");
    o.format = c.format;
    o.cross = c.cross;
    o.kosambi = c.kosambi;
    if (o.format == std::string("csvs") || o.format == std::string("csvsr")) o.phenotypes = InWorkDir("pheno.csv");
    Guard([&] { import::RenderRun(import::ImportRqtl(o)); });
  }
  return 0;
}
