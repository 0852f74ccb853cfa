// QTL location moves with a founder relationship file. A QTL then stands at
// one of the file's founder-IBD positions (fibd_pos, 1-based into run.FIBD),
// chosen between the two positions that bracket it on its linkage group, and
// its founder alleles are grouped into the clusters of that position.
//
// Two Metropolis-Hastings moves: the joint move of position and founder
// clusters drawn anew from their prior (acceptance record 2), and the P_Link
// move, which carries the alleles of the clusters at the old position over to
// the clusters at the new one through the founders they share (record 5).
// Like the moves without the file, a proposal that breaks the distance rule
// or that finds no usable founder-IBD position is rejected and counted, not
// redrawn.
#pragma once

#include "numlib/matrix.h"
#include "records/run.h"

namespace morvane {

// Genome coordinate (Morgan) of founder-IBD position record `rec`: its group
// offset (group + 1) 100 plus its map position in cM / 100.
double FIBDCoordinate(const FIBDRecord& rec);

// Founder-IBD position (1-based) for QTL q at its current chrom and pos:
// among the positions on its group, left = the last at or below pos
// (distance g), right = the first at or above (distance h). A position
// within 1e-5 of pos is taken (either with probability 1/2 when both are);
// otherwise left with probability g / (g + h). -1 when pos is not bracketed,
// -2 when the chosen position's Simpson index is above 0.9 (too little
// diversity among the founders to carry a QTL).
int SampleFIBDpos(Run& run, int q);

// Joint move of position and founder clusters of every QTL in the model: a
// random-walk proposal on a usable founder-IBD position, new clusters and
// cluster alleles from their prior (SampleAlleleFounderPrior_FIBD), origins
// from the markers; judged by the interval prior densities and the
// phenotypes. Acceptance record 2.
void SampleLocationGTP_FIBD(Run& run);

// Probability that the cluster-allele proposal of P_Link gives the
// configuration a (K clusters, alleles 0/1) when cluster k draws allele x
// with probability r[k][x] and an all-equal draw is mended by flipping
// cluster j, drawn with weight w[j]. Only the first K entries are used.
double PLinkProbConfig(int K, const ivector& a, const dvector& w, const dmatrix& r);

// Prior probability of the cluster-allele configuration a (K clusters) with
// allele-0 frequency p, conditional on both alleles occurring:
// prod_k (p or 1 - p) / (1 - p^K - (1 - p)^K).
double PLinkPrior(int K, const ivector& a, double p);

// The P_Link proposal for QTL q from founder-IBD position p0 to p1 (both
// 1-based): new cluster alleles linked to the old ones through the founders'
// descent at both positions (softened by PLinkSoft when it is positive), an
// all-equal result mended by one flip, then a cluster for every founder from
// its descent at p1, redrawn until the founders carry both alleles. Writes
// cluster_allele, cluster_of, cluster_size, cluster_cohort, the founder
// labels' pqa and the founders' genotypes (non-founders are left to the
// caller). prior = {prior of the old configuration, prior of the new one};
// proposal = {probability that the reverse proposal gives the old
// configuration, probability that this one gave the new configuration}; both
// over the clusters that founders can occupy. Returns false, with the slot
// partly changed, when no configuration with both alleles among the founders
// can be drawn (the caller restores and rejects).
bool P_Link(Run& run, int q, int p0, int p1, double prior[2], double proposal[2]);

// The P_Link move of every QTL in the model: position and founder-IBD
// position proposed as in SampleLocationGTP_FIBD, founder alleles carried
// over by P_Link, origins kept; judged by the interval prior densities, the
// configuration priors and proposal probabilities, the origin sequences
// around the QTL and the phenotypes. Acceptance record 5. Before the move
// every founder label whose pqa differs from its cluster's allele is
// reported on the console; after it the origins are redrawn with the
// phenotypes.
void SampleLocation_PLink(Run& run);

}  // namespace morvane
