// Joint block sampler of marker linkage phases and the grandparental origins
// of a QTL that lies inside the block. For one plant and a block of adjacent
// markers every phase configuration of its exchangeable markers is paired
// with each of the four QTL origin combinations of the plant (q div 2 for the
// allele from the first parent, q mod 2 for the allele from the second); each
// pair is scored by the origin patterns it implies along the merged loci for
// the plant and its offspring and, in a QTL analysis, by the phenotypes of
// the plant and all its descendants under the QTL genotypes the origins
// give. One pair is drawn.
//
// A SELFED or DBHPLD plant may carry mixed QTL origins (0,1)/(1,0) only where
// SelfedMixedOriginsAllowed says so; elsewhere those combinations get the
// log-weight -1e50, so that this block and the origin sampler draw the same
// origins from the same support.
#pragma once

#include "markers/phases.h"
#include "records/run.h"

namespace morvane {

// Slot of a QTL in the model whose merged slot lies strictly between bfirst
// and blast; -1 when there is none. With several (n, in slot order) one is
// picked at random: the k-th (0-based) for the largest k with k/n < u.
int MarkerBlockQTL(Run& run, int bfirst, int blast);
// The same drawing u from rng.
int MarkerBlockQTL(Run& run, Rng& rng, int bfirst, int blast);
// Whether a QTL in the model lies strictly between merged slots bfirst and
// blast (no random number is drawn).
bool BlockHoldsQTL(const Run& run, int bfirst, int blast);

// Log density of every phenotyped individual's phenotypes under each of the
// four genotypes of QTL q, into run.mv.penetrance (0 for the others). The
// working phenotypes must carry QTL q (AddQTL).
void CalcYProb1QTL(Run& run, int q);

// Sets the QTL origins of individual i (with a known first parent) to
// combination comb, recomputes the founder-allele labels and genotypes of i
// and its descendants and returns the sum of their log penetrances, with the
// mating terms of the absorbed final progeny below i.
double PenetranceQTL(Run& run, int q, int i, int comb);

// Stores combination comb (-1: leave i's own origins, for a plant without a
// known first parent) as i's QTL origins (gpo and the QTL's rows of
// GPOarray0/1); in IBD mode draws the QTL origins its offspring received from
// it from their flanking markers; recomputes the founder-allele labels and
// genotypes of i and its descendants.
void MarkerBlockSampleQTL(Run& run, int q, int i, int comb);
void MarkerBlockSampleQTL(Run& run, Rng& rng, int q, int i, int comb);

// One block of the joint sampler: markers first..first+b-1, their merged
// slots, the merged range of the linkage group(s) and the QTL inside it.
struct QtlPhaseBlock {
  int first = 0, b = 0;
  int bfirst = 0, blast = 0, gfirst = 0, glast = 0;
  int q = -1;
  bool phenotypes = false;  // QTL analysis with a QTL in the block
};

// Finds the QTL of the block (MarkerBlockQTL) and, in a QTL analysis, adds it
// to the working phenotypes and fills the phenotype table.
QtlPhaseBlock BeginQtlPhaseBlock(Run& run, int first, int b);
// The same with the block's random stream and scratch.
QtlPhaseBlock BeginQtlPhaseBlock(Run& run, PhaseBlockWork& work, Rng& rng, int first, int b);
// Removes the block's QTL from the working phenotypes again.
void EndQtlPhaseBlock(Run& run, const QtlPhaseBlock& blk);
// The joint draw for plant i in the block. Plants without marker data and
// plants whose phase is locked at the block's first or last marker are left
// as they are, and so is a plant with a single configuration and no QTL
// origins to draw (no random number is used then).
void SamplePlantBlock1QTL(Run& run, const QtlPhaseBlock& blk, int i);
// The same with the block's scratch and random stream.
void SamplePlantBlock1QTL(Run& run, PhaseBlockWork& work, Rng& rng, const QtlPhaseBlock& blk, int i);

// Resamples the marker phases of every plant block by block (random start as
// in SampleMarkerPhases), jointly with the origins of a QTL inside the block.
// Founders take part; their configurations are scored by their offspring.
// The linkage groups run as tasks on the block samplers' pool (see
// PlanPhaseBlocks). A block with a QTL changes the working phenotypes
// (AddQTL, SubQTL) that every other QTL's phenotype term reads, so the blocks
// with a QTL pass one at a time, in map order, whichever thread runs them;
// the blocks without one touch only their own group's markers and run beside
// them.
void SampleMarkerPhases1QTL(Run& run);

}  // namespace morvane
