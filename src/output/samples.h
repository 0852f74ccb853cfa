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
// Removes every sample file an earlier run may have left in the directory.
void RemoveSampleFiles(Run& run);

// The file naming the traits and model of the run that wrote the sample files.
inline constexpr const char* kSampleStampFile = "samples.stamp";
void WriteSampleStamp(const Run& run);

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

// QTL model (a slot holds a QTL when its status is not 0).
// iqtl.out, format 0: maximQTL and n_traits, then per slot its allele
// frequencies (allele Q, one per founder population), additive, dominance
// and imprinted effects and location (100 group + Morgan); zeros for an empty
// slot. Format 1: one line per QTL in the model (it, n_qtl, group, cM,
// frequencies, then the effects of the kinds in the model).
void WriteIqtlRow(const Run& run, std::ostream& os);
void WriteIqtlRowConcise(const Run& run, std::ostream& os);
// gqtl.out, format 0: per slot the genotype code of each selected individual
// (9 for an empty slot). Format 1: one line per QTL in the model (it, n_qtl,
// group, cM, the codes).
void WriteGqtlRow(const Run& run, const ivector& selected, std::ostream& os);
void WriteGqtlRowConcise(const Run& run, const ivector& selected, std::ostream& os);
// phase.out: per QTL in the model and selected heterozygous individual with a
// heterozygous flanking marker: it, selection number, QTL location, then per
// side the marker's location and its alleles on the chromosome carrying Q and
// on the other (0.000 -1 -1 for a side without such a marker).
void WritePhaseRows(const Run& run, const ivector& selected, std::ostream& os);
// cohqtl.out: per trait, per slot, per cohort the within-cohort variance
// (population form) of the additive values (+a QQ, -a qq, 0 otherwise); -1
// for an empty slot.
void WriteCohQtlRow(const Run& run, std::ostream& os);
// Finite polygenic model (a slot holds a gene when it exists and its status
// is not 0; maximFPM slots are written).
// ifpm.out: maximFPM and n_traits, then per slot the allele frequencies and
// the additive, dominance and imprinted effects (zeros for an empty slot).
void WriteIfpmRow(const Run& run, std::ostream& os);
// gfpm.out: per slot the genotype code of each selected individual (9 empty).
void WriteGfpmRow(const Run& run, const ivector& selected, std::ostream& os);
// cohfpm.out: per trait, per cohort the sum over the genes of the
// within-cohort variance of their additive values.
void WriteCohFpmRow(const Run& run, std::ostream& os);
// cumgtp.out: per individual its name and, per slot, the sweeps it spent
// with genotype 0, heterozygous and 3.
void WriteCumGtpRows(const Run& run, std::ostream& os);
// POA.out (kind 1, varPOA) and POD.out (kind 2, varPOD): N, maximFPM, n_qtl,
// then the whole matrix (prior code 2) or, per trait, the diagonal over twice
// the phenotypic variance (prior code 5).
void WritePriorVarRow(const Run& run, int kind, std::ostream& os);

// Header writers.
void WriteGenparHeader(std::ostream& os);
void WriteNui2Header(std::ostream& os);
void WriteCohTimHeader(std::ostream& os);
void WriteIqtlHeader(std::ostream& os, int format);
void WriteGqtlHeader(std::ostream& os, int format);
void WriteCohQtlHeader(std::ostream& os);
void WritePriorVarHeader(std::ostream& os, int kind);
void WriteIfpmHeader(std::ostream& os);
void WriteGfpmHeader(std::ostream& os);
void WriteCohFpmHeader(std::ostream& os);

}  // namespace morvane
