// Founder-IBD clusters of a QTL. With a founder relationship file the
// founder-allele labels at a QTL are grouped into clusters of alleles that are
// identical by descent; every label of a cluster carries the cluster's QTL
// allele (pqa[label] = cluster_allele[cluster_of[label] - 1]).
//
// Clusters come from the record of the QTL's founder-IBD position
// (run.FIBD[fibd_pos - 1]): fixed clusters of the threshold mode, or clusters
// drawn from the probabilities of descent from the ancestral alleles
// (FIBDthreshold 2). cluster_of is 1-based; the cluster arrays hold one entry
// per cluster (0-based). The QTL allele frequency row of a cluster is its
// cohort number minus one (see ClusterFreqRow).
//
// Every routine leaves pqa of every founder label equal to its cluster's
// allele (where the cluster has one) and the genotypes of all individuals
// recomputed from the labels.
#pragma once

#include "numlib/matrix.h"
#include "records/run.h"

namespace morvane {

// Row of allele_freq used by cluster k (0-based) of QTL q: cluster_cohort -
// 1, row 0 for an empty cluster, the last row when the cohort number lies
// beyond the rows (one row per cohort with founders).
int ClusterFreqRow(const Run& run, int q, int k);

// Fixed clusters (threshold mode): cluster_of = ibd_label of the QTL's
// position record; with inbred founders the second label takes the first
// label's cluster and is counted once. Sets cluster_size (labels counted per
// cluster) and cluster_cohort (cohort of the first founder in list order whose
// first label lies in the cluster, -1 for none).
void Sample_TIBD_Cluster(Run& run, int q);

// Sampled clusters (FIBDthreshold 2): every founder allele whose record
// refers to its own founder draws its cluster from its probabilities of
// descent from the nanc ancestral alleles; every other allele copies the
// cluster of the first allele of the founder it refers to. Repeats until at
// least two clusters are non-empty (a single draw when the probabilities
// cannot give two). Inbred founders, sizes and cohorts as above.
void Sample_LAAM_Cluster(Run& run, int q);

// Clusters from the record (threshold or sampled mode by FIBDthreshold), then
// the allele of every cluster drawn from its frequency row (row 0 for an
// empty cluster) until both alleles occur among the non-empty clusters (one
// round when fewer than two clusters are non-empty).
void SampleAlleleFounderPrior_FIBD(Run& run, int q);

// Per cluster k (0-based): lists[k] = the founders with a label in cluster k
// and all their descendants, sorted, without repeats; counts[k] its length.
// More than 10 n_individuals entries gathered for one cluster is fatal.
void Fill_ClusDesc_aLAA(Run& run, int q, ivector& counts, imatrix& lists);

// Gibbs draw of the allele of every cluster in turn given the other clusters'
// alleles, the cluster's frequency row and, with indicQTL 1, the phenotypes
// of its founders and all their descendants. An empty cluster draws from
// allele_freq[0]. The working phenotypes follow the new genotypes.
void Sample_aLAA(Run& run, int q);

// Beta(A0 + 1, A1 + 1) draw of every frequency row from the alleles of the
// clusters of that row (A0, A1 clusters carrying allele 0, 1): at most 10
// draws for one strictly inside (freq_lower, freq_upper), then clamped to
// max(freq_lower, 0.025) or min(freq_upper, 0.975). `ignored` is not used.
void SampleAlleleFreq_FIBD(Run& run, int q, double ignored);

}  // namespace morvane
