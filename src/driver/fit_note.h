// Signs of a degenerate fit that the chain can see in its current state: QTL
// variance above the phenotypic variance, a vanishing residual variance, and
// births or deaths of QTL that are (almost) never accepted; and in the
// samples written so far (genpar.out), with the post-processing stage's own
// rules, a burn-in estimate of half the samples or more and a number of QTL
// that never changes or drifts after the burn-in. The post-processing stage
// checks the samples more fully.
#pragma once

#include <string>

#include "records/run.h"

namespace morvane {

// The signs that hold, in words, one per line; empty when none does.
std::string DegenerateFitNote(const Run& run);

// After the data file is read: warns about every trait whose skewness,
// outliers or pile at a detection floor make a normal residual implausible,
// and stops a QTL analysis in which no plant, or fewer than one in ten, has a
// parent listed (no meioses to follow), unless fewMeioses is 1.
void CheckTraitsAndMeioses(Run& run);

}  // namespace morvane
