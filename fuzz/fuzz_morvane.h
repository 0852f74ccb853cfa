// Morvane's reading steps for the fuzz targets: a run context on the scratch
// directory and the input steps of a run in the program's order.
#pragma once

#include <memory>
#include <string>

#include "driver/morvane.h"
#include "fuzz_support.h"
#include "input/input.h"

namespace morvane::fuzz {

// The example inputs, under their own names, for parameter files that name
// them.
inline void CopyExamples() {
  for (const char* f : {"nuisance/nuisance.dat", "nuisance/nuisance.map", "start/seedlings.dat",
                        "start/seedlings.map"}) {
    const std::string name = f;
    CopyFixture("examples/" + name, name.substr(name.find('/') + 1));
  }
}

// The start example's parameter file (markers, two linkage groups, QTL
// mapping) with extra lines after it; a keyword given again there wins.
inline std::string StartParameters(const std::string& extra) {
  return SourceFile("examples/start/morvane.par") + "\n" + extra + "\n";
}

inline std::unique_ptr<Run> NewRun() {
  auto run = std::make_unique<Run>();
  run->console_output = &Quiet();
  run->project_dirF = WorkDir();
  run->project_parF = "morvane.par";
  return run;
}

// Parameter file, data-file pre-scan and records; map; data file; pedigree
// links and descendant lists; founder relationship files; window table.
inline void ReadInputs(Run& run) {
  InitGlobalVariables(run);
  double map_summary[2] = {0.0, 0.0};
  ReadMap(run, map_summary);
  ReadIndividuals(run);
  IdentifyProgeny(run);
  find_desc(run);
  if (run.par.nind > 0) ReadFIBD(run);
  if (run.par.model.indicQTL != 0) WindowSamplingMap(run, map_summary);
}

}  // namespace morvane::fuzz
