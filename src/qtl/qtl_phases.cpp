/*
 * For each individual heterozygous at a QTL, finds the nearest marker on each side within the
 * QTL's linkage group at which the individual is also heterozygous. It then records that marker's
 * allele on the haplotype carrying Q and on the other haplotype. MrkrQtlPhases gets the group's
 * merged-slot range, calls MrkrQtlPhasesHtz per individual, and that function tests slots one at a
 * time through HeterozygousMarkerAt.
 */
#include "qtl/qtl_phases.h"

#include <algorithm>

#include "markers/phases.h"

namespace morvane {

namespace {

size_t us(int i) { return static_cast<size_t>(i); }

// 0-based marker at merged slot s when it holds a marker at which individual
// i is heterozygous, else -1.
int HeterozygousMarkerAt(const Run& run, int s, int i) {
  const ivector& ml = run.par.merged_loci[us(s)];
  // Slots of any kind other than 1 (marker) and slots whose index is still -1 yield no marker.
  if (ml[0] != 1 || ml[1] < 0) return -1;
  return run.mrkrlcs[us(ml[1])].heho[us(i)] == 1 ? ml[1] : -1;
}

}  // namespace

void MrkrQtlPhasesHtz(const Run& run, int first, int last, int i, int slot, int out[2]) {
  out[0] = out[1] = -1;
  const int rows = static_cast<int>(run.par.merged_loci.size());
  // Clipping keeps both scans inside merged_loci even when the range passed in reaches past its
  // ends.
  first = std::max(first, 0);
  last = std::min(last, rows - 1);
  // Each scan stops at the first hit, because out[j] turns non-negative. For example, slot 10 with
  // first 4 tries 9, 8, ... down to 4.
  for (int s = std::min(slot - 1, last); s >= first && out[0] < 0; --s) out[0] = HeterozygousMarkerAt(run, s, i);
  for (int s = std::max(slot + 1, first); s <= last && out[1] < 0; ++s) out[1] = HeterozygousMarkerAt(run, s, i);
}

void MrkrQtlPhases(const Run& run, int q, imatrix& table) {
  const int n = static_cast<int>(run.obs.size());
  table.assign(us(n), ivector(6, -1));
  const GeneRecord& g = run.gene[us(q)];
  // Free slots, unmerged slots and out-of-range linkage groups leave every row at -1.
  if (g.status == 0 || g.merged_slot < 0 || g.chrom < 0 || g.chrom >= static_cast<int>(run.chr.size())) return;
  const ChromRecord& c = run.chr[us(g.chrom)];
  // A linkage group without markers has no flanking marker to phase with.
  if (c.first_marker < 0 || c.last_marker < c.first_marker) return;
  int first = 0, last = -1;
  group_merged_range(run, g.chrom, first, last);
  for (int i = 0; i < n; ++i) {
    const int genotype = g.genotype[us(i)];
    if (genotype != 1 && genotype != 2) continue;
    const int hq = genotype == 1 ? 0 : 1;  // haplotype that carries Q
    int found[2];
    MrkrQtlPhasesHtz(run, first, last, i, g.merged_slot, found);
    for (int j = 0; j < 2; ++j) {
      if (found[j] < 0) continue;
      const MarkerLocus& L = run.mrkrlcs[us(found[j])];
      const int a[2] = {L.phase1[us(i)], L.phase2[us(i)]};
      ivector& row = table[us(i)];
      // Columns 0-2 hold the left side and 3-5 the right side.
      row[us(3 * j)] = found[j] + 1;
      row[us(3 * j + 1)] = a[hq];
      row[us(3 * j + 2)] = a[1 - hq];
    }
  }
}

}  // namespace morvane
