// MCMC sample files: one row per retained sample appended to text files in
// the working directory (the only channel from the sampler to the
// post-processing stage), their optional header comments, and the file of
// names of the individuals whose genotypes are written.
#pragma once

#include <ostream>
#include <string>

#include "records/run.h"

namespace morvane {

// 1-based numbers of the individuals selected by writeGTP ("NONE", "ALL",
// "FOUNDERS", "NUISANCE" or an integer n for the first n individuals). An
// integer outside -1 .. n_individuals stops the run.
ivector SelectedIndividuals(const Run& run);

// Appends one sample to every sample file the model asks for. On the first
// call of the run it first writes the headers (headerOUT != 0) and
// "wrtgtp.nms". Each file is opened in append mode and closed again.
void PrintSamples(Run& run);

// Creates the sample files with their header comments (mode "w"); S is the
// number of selected individuals (0 suppresses the genotype files).
void PrintHeaderOutputFiles(Run& run, int S);

// Writes "wrtgtp.nms": a header and the names of the selected individuals.
void PrintNamesWrtGtp(Run& run, const ivector& selected);

// Row writers (each row begins with a line feed).
void WriteGenparRow(const Run& run, std::ostream& os);
void WriteNui2Row(const Run& run, std::ostream& os);
// tim.out: the polygenic effects (all traits) of each selected individual.
void WriteTimRow(const Run& run, const ivector& selected, std::ostream& os);
// cohtim.out: per trait, the within-cohort variance of the polygenic effects
// (population form) of each cohort 1 .. n_cohorts.
void WriteCohTimRow(const Run& run, std::ostream& os);

// Header writers.
void WriteGenparHeader(std::ostream& os);
void WriteNui2Header(std::ostream& os);
void WriteCohTimHeader(std::ostream& os);

}  // namespace morvane
