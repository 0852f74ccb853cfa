// Console run report: the printers that run before the data are read.
#pragma once

#include <ostream>
#include <string>

#include "records/run.h"

namespace morvane {

// Section banner: a blank line, 79 dashes and the title.
void PrintBanner(std::ostream& os, const char* title);

// Program name, version, date, working directory and parameter file.
void PrintHeaderMorvane(Run& run, const char* version, const char* date);
// The as-is disclaimer.
void PrintDisclaimerMorvane(Run& run);
// Data file and the trait and nuisance indicators.
void PrintDataFiles(Run& run);
// Map file and the linkage groups in the analysis.
void PrintChrom(Run& run);
// Chain length, thinning and the marker and convergence settings.
void PrintMcmc(Run& run);

}  // namespace morvane
