// Marker alleles in phase with the alleles of a QTL: for an individual that
// is heterozygous at the QTL, the nearest heterozygous markers on either side
// and which of their alleles sits on the chromosome carrying Q (allele 0).
// The sample file phase.out is built from these.
#pragma once

#include "records/run.h"

namespace morvane {

// Nearest marker loci to the left and to the right of merged slot `slot`,
// among merged slots [first, last] (the range of one linkage group), at which
// individual i (0-based) is heterozygous (heho 1). out[0] left, out[1] right:
// 0-based marker numbers, -1 where there is none.
void MrkrQtlPhasesHtz(const Run& run, int first, int last, int i, int slot, int out[2]);

// For QTL slot q and every individual i, table[i] receives six integers,
// all -1 unless the individual is heterozygous at the QTL (genotype 1 or 2)
// and a flanking heterozygous marker is found: per side j (0 left, 1 right)
// table[i][3j] = 1-based marker number, table[i][3j+1] = the individual's
// allele of that marker on the haplotype carrying QTL allele 0 (Q),
// table[i][3j+2] = its allele on the other haplotype. Genotype 1 carries Q on
// the haplotype from the first parent (phase1), genotype 2 on the one from
// the second parent (phase2). table is resized to n_individuals rows.
void MrkrQtlPhases(const Run& run, int q, imatrix& table);

}  // namespace morvane
