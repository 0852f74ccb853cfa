// The finite polygenic model: bi-allelic genes without map positions whose
// founder alleles pass down the pedigree by Mendelian transmission. Their
// number is sampled by reversible jumps (indicFPM 1, at most maximFPM,
// truncated Poisson prior with mean priorFPM, uniform for priorFPM 0) or
// fixed at maximFPM (indicFPM 2). The genes live in run.polygene and run
// through the QTL routines (origins, founder alleles, frequencies, effects,
// jumps) by way of GeneSetScope.
#pragma once

#include "records/run.h"

namespace morvane {

// Stops the run on settings the model cannot work with: indicFPM outside
// 0..2, the model on with maximFPM below 1, or on together with the IBD mode
// (indicQTL 2, where no nuisance effect or residual is sampled).
void CheckFPMSettings(const RunParams& par);

// Creates the model's records (run.fpm, no gene slots yet): only when
// indicFPM != 0.
void InitFPM(Run& run);

// mode 0: the starting state (with indicFPM 2 the maximFPM genes, drawn from
// their priors; with indicFPM 1 none), then one sweep. mode 1: one sweep.
// A sweep draws one uniform: a death (probability pD), a birth (pB) or an
// update (origins, founder alleles and effects of every gene, then the allele
// frequencies); pB = pD = 0.4 with indicFPM 1, 0 with indicFPM 2. Then the
// segregation counters, the genetic (co)variance var_fpm and the cumulative
// genotype counts.
void SampleFPM(Run& run, int mode);

// Segregation counters of the genes in the model: a gene whose founder
// alleles are all one allele counts up, a segregating one counts down (not
// below 0). With indicFPM 2 a gene whose counter passes 20 restarts from its
// prior (a line in check.log); with indicFPM 1 nothing is removed, since a
// forced deletion inside the reversible jump would bias the number of genes.
// Returns the number of genes restarted.
int CheckSegregationFPM(Run& run);

// Whether "cumgtp.out" is written (indicFPM 2 and fewer than 5 genes) and so
// whether the cumulative genotype counts are kept.
bool CumGtpKept(const RunParams& par);
// Adds one to the counter of each individual's genotype class (0, 1 or 2,
// 3) for every gene in the model.
void CalcCumGtp(Run& run);

// Releases the work arrays of the joint effect draws at the end of the chain.
void FinishFPM(Run& run);

}  // namespace morvane
