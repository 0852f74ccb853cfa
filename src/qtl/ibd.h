// IBD probability mode (indicQTL 2): at each position of fixQTLpos one fixed
// QTL (status 2) carries the founder-allele labels through the pedigree; every
// sweep counts which founder allele each haplotype carries and which
// haplotypes share one, and after a position's chain the counts are written
// as founder-allele probabilities, relationship matrices, a founder
// relationship file ("genomeFIBD.flx") and the IBD section of the viewer file.
//
// Counting works by label buckets: the founder-allele counts are linear in
// the number of plants, and the pair counts are kept (as packed triangles)
// only for the plants whose matrices are written.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "markers/sibgram.h"
#include "numlib/matrix.h"
#include "records/run.h"

namespace morvane {

// Positions of a fixQTLpos setting, from one generator for the count and the
// list: "MARKERS" (every marker of every included group, co-located markers
// once), "<x>cM" (a grid per included group: its first marker, steps of x cM
// while they stay more than 1e-6 Morgan below the last marker, then the last
// marker), or one genome coordinate. Groups of length 0 are skipped with a
// warning on con. Returns the count, or -1 (nothing usable: an empty
// setting, a coordinate outside every included group). A grid step that is
// not a positive number of cM is fatal. out (when given) receives the list.
int IbdPositionList(const Run& run, const std::string& setting, std::ostream& con, dvector* out);
// n_pos_ibd with the console report, and pos_ibd.
int SetNPosIBD(Run& run);
void SetPositionsIBD(Run& run);

// Linkage group (1-based) and centiMorgan of a genome coordinate: the one
// conversion every IBD writer uses.
void IbdGroupCm(double x, int& group, double& cm);

// Eligibility of plant i (0-based). Offspring-eligible: no child of i, in
// either parental role, is SELFED or DBHPLD (all children are looked at, so
// the answer does not depend on their order). Dominance-eligible: also
// offspring-eligible and not itself INBRED, SELFED or DBHPLD.
bool IbdOffspringEligible(const Run& run, int i);
bool IbdDominanceEligible(const Run& run, int i);

// Places the fixed QTL of position x in slot 0 (n_qtl 1): moved 1e-6 off a
// marker, linkage group and interval, zero effects, frequencies 0.5, founder
// labels 2f/2f+1 with QTL alleles 0/1, re-merge and origins from the markers.
void IniFixedQTL(Run& run, double x);

// Canonical orientation of the founder haplotypes on the fixed QTL's group:
// label 2f is the haplotype with the smaller allele code at the founder's
// anchor marker (first heterozygous marker, or with anchorMarker 1 the
// heterozygous marker nearest the QTL). A founder whose phase is locked, or
// without an anchor, is left alone. Swapping exchanges the founder's phases
// at its heterozygous markers, recomputes its offspring's marker origins,
// flips the QTL origins its offspring received from it and exchanges the QTL
// alleles of its two labels; then every label is recomputed.
void SwitchHaplotype(Run& run);

// Counters of one position.
struct IbdWork {
  int n = 0, F = 0;      // plants, founder labels
  long long sweeps = 0;  // sweeps counted (S)
  std::vector<std::uint32_t> countFA;  // [2n][F]
  // Plants whose matrices are written (0-based, file order).
  std::vector<int> written;
  std::vector<char> dom_ok;  // [m]: dominance-eligible
  // Packed upper triangles: haplotype pairs [2m(2m+1)/2], plant pairs
  // [m(m+1)/2] for the dominance counts with and without autozygous plants.
  std::vector<std::uint32_t> hap, dom, domi;
  // Scratch of the bucket sort.
  std::vector<int> bucket_start, bucket_items, keys, order;
  // Files already started in this run (later blocks are appended).
  std::set<std::string> started;
  bool flx_header_written = false;
  int flx_position = 0;
};

// Index of (a, b), a <= b, in a packed upper triangle of order n.
inline size_t TriIndex(size_t a, size_t b, size_t n) { return a * n - a * (a - 1) / 2 + (b - a); }

// Fresh counters for the current run (plants, labels, written plants).
void IniCountIBD(Run& run);
// Adds one sweep to the counters from the labels of slot 0.
void CountIBD(Run& run);
// Number of non-founders whose QTL origins are not 0 or 1 (absorbed final
// progeny included): a state that would give wrong labels.
int IbdBadOrigins(const Run& run);

// Counts of the current position (S = sweeps): haplotype pair (written
// haplotypes u, v), sum of the four haplotype pairs of written plants a, b,
// and the dominance counts.
std::uint32_t IbdHapCount(const IbdWork& w, int u, int v);
std::uint32_t IbdSum4(const IbdWork& w, int a, int b);

// Writers of one position (appending one block to each file, which is
// started anew at its first block in the run).
void ProbFounderIBD(Run& run);
void ProbIBDmatrices(Run& run);
void ProbFIBDheader(Run& run);
void ProbFIBDmatrices(Run& run);
// The IBD entries of the viewer file, for its writer: the NALLELES line,
// the FOUNDERALLELES line of marker k (founders' phased alleles) and the
// IBDPOSITIONS line of a linkage group (0-based); with sibgramV 2 (marker
// checks only) each is marked as carrying no IBD information.
std::string SibgramNAlleles(const Run& run);
std::string SibgramFounderAlleles(const Run& run, int k);
std::string SibgramIbdPositions(const Run& run, int group);
// All three, arranged for the viewer writer, in an IBD run (indicQTL 2) of an
// outbred population; nothing otherwise. In an inbred population the viewer
// file shows a founder line through its selfed or doubled-haploid offspring,
// so its founders are not the founders whose alleles the labels count, and
// the sections are left out rather than pointing at the wrong plants.
std::optional<SibGramIbdSections> IbdViewerSections(const Run& run);
// The IBD section of the viewer file for the current position (NALLELES,
// FOUNDERALLELES and IBDPOSITION lines), as text for the viewer writer.
std::string SibgramProbFAIBD(Run& run);

// Marker phases of the fixed QTL's linkage group, block by block jointly
// with the QTL origins (the markers of other groups do not bear on them).
void SampleIbdMarkers(Run& run);
// The IBD sweep of slot 0: origins from the markers, canonical
// orientation, counting.
void SampleQtlIBD(Run& run);
// Start of a position's chain (fixed QTL, counters, the founder relationship
// file's header once per run) and its end (every writer, counters released).
void StartIbdPosition(Run& run, int p);
void FinishIbdPosition(Run& run);
// Estimated text size of the relationship matrices of the run, in bytes.
double IbdMatrixBytes(const Run& run, int plants);

}  // namespace morvane
