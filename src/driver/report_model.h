// Console reports of the model and of the running chain, and the pedigree and
// starting-state listing of "check.log".
#pragma once

#include "records/run.h"

namespace morvane {

// Report of the genetic model and the priors of the gene effects and allele
// frequencies. Sets n_fpm = maximFPM for a fixed number of FPM genes; stops
// for too many FPM genes, a genetic model without effects and an unknown
// prior code.
void PrintModel(Run& run);

// Appends the putative QTL locations, the starting QTL state and the
// pedigree and phenotype listing to "check.log" (not when REDprint is 1).
void PrintInit(Run& run);

// Periodic chain line with the log-likelihood and the acceptance rates of
// the reversible-jump and location samplers.
void MonitorRJSacceptRates(Run& run);

}  // namespace morvane
