// Linkage phases and grandparental origins of marker alleles: the merged
// order of markers and QTL, recombination fractions between merged loci, the
// initial phases of the marker preparation, the block sampler of the chain,
// the recombination checks, locked phases and most probable haplotypes, and
// their reports.
//
// Conventions. phase1 is the allele an individual received from its first
// parent, phase2 the one from its second parent for inheritance
// (inbred_source: the other parent of a cross, the parent itself for SELFED,
// DBHPLD and INBRED plants). The grandparental origin of such an allele (gpo1,
// gpo2 in mrkrlcs2) is 0 when it equals the parent's phase1, 1 when it equals
// the parent's phase2, 9 when it cannot be told. GPOarray0/GPOarray1 hold the
// same origins at each marker's merged slot, and the QTL origins at the QTL
// slots; every writer of marker origins keeps both in step (set_origins).
//
// Individuals are 0-based indexes into obs, markers 0-based indexes into
// mrkrlcs, merged slots 0-based rows of GPOarray0/1.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "markers/marker_common.h"
#include "numlib/random.h"
#include "numlib/thread_pool.h"
#include "records/run.h"

namespace morvane {

// ---- Merged loci and recombination ----------------------------------------

// Rebuilds par.qtl_order (QTL in the model by ascending position, then free
// slots) and par.qtl_rank.
void create_qtl_order_index(Run& run);
// Rebuilds merged_loci, merged_pos, the merged slot of every marker and QTL,
// and the rows of GPOarray0/1 (marker rows follow their markers when the
// merge moves them; QTL rows are copied from the QTL's gpo).
void MergeGpvec(Run& run);
// Recombination fractions of every QTL in the model against the markers and
// the other QTL.
void cal_rrates(Run& run);
// The same for QTL slot q placed at position x.
void CalcQtlRecr(Run& run, int q, double x);
// Refreshes the positions of the merged slots. Recombination fractions
// between merged loci are computed from them on demand (merged_rec), so no
// square table over all loci is kept.
void rec_m_qtl(Run& run);
// Haldane fraction between merged slots p and s; selfed gives the fraction
// seen in a SELFED plant, 2r/(1+2r).
double merged_rec(const Run& run, int p, int s, bool selfed);
// Fraction after t generations of selfing (r_selfing); tends to 2r/(1+2r).
double r_selfing(int t, double r);
// Nearest merged slots left of `left` and right of `right` (within
// [first, last]) where the origin of side h of individual i is known; the
// slot itself when there is none. out[0] left, out[1] right.
void find_flank_loci(const Run& run, int first, int last, int left, int right, int i, int h, int out[2]);
// Marker interval of a position on 0-based group chrom: index of the first
// marker of the group beyond pos. Fatal when there is none.
int FindQtlInterval(const Run& run, int chrom, double pos);
// Adds to array[index] the log-probability of the origin sequence of side h
// of individual i over merged slots [first, last], and, when flag is 1 and
// first == last, the transmission term of the QTL allele of genotype g from
// the parent's current QTL genotype.
void ProbTrans(Run& run, int q, int index, int g, int i, int h, double* array, int flag, int first, int last);
// The same with ProbGPvec(run, first, last, i, h) given (a caller that has
// it from an earlier configuration with the same origin codes).
void ProbTransWith(Run& run, int q, int index, int g, int i, int h, double* array, int flag, int first, int last,
                   double origin_logprob);
// Per merged slot and individual: 9 marker genotype missing, 1 present, 0 at
// QTL rows.
i8matrix GPOoric(const Run& run);
// Whether individual i is heterozygous at a marker among merged slots
// [first, last] (the merged-order form of CheckHtzInbred_M).
bool HtzInMergedSlots(const Run& run, int i, int first, int last);
// Merged slots of the first and last marker of 0-based group g.
void group_merged_range(const Run& run, int g, int& first, int& last);

// ---- Initial phases and origins -------------------------------------------

void SetHtrzMarker(Run& run);
void SetOricMarker(Run& run);
void IniPhasMarker(Run& run);
// Origins of individual i at marker k from its phases and its parents'
// phases; writes gpo1/gpo2 and the GPOarray rows. Returns true when a phase
// is inconsistent with its parent (the origin stays 9 then).
bool setgpori(Run& run, int k, int i);
// Console report of an inconsistency found by setgpori.
void Errorsetgpori(Run& run, int k, int i);
// setgpori with the report.
void setgpori_report(Run& run, int k, int i);
// Writes both origin copies of individual i at marker k.
void set_origins(Run& run, int k, int i, int g1, int g2);
// Origins of every individual with a known first parent at every marker.
void SetGPOriginMarker(Run& run);
// Origins of the offspring of individual i at marker k.
void reset_offspring_origins(Run& run, const mk::OffspringLists& off, int k, int i);

// Mode-2 working state of the parent phase decisions.
struct PhasePrep {
  mk::OffspringLists off;
  i8matrix GPOsignal;  // [individual][marker]
};
void BuildGPOsignal(Run& run, PhasePrep& prep, int level);
void SampleMarkerPhasesParents(Run& run, PhasePrep& prep, int variant);
void UpdateAmbiguousPhasesOffspring(Run& run, PhasePrep& prep, int pass);
void DeleteNIPhases(Run& run);
void ResetCountPhases(Run& run);

// ---- Block sampler ----------------------------------------------------------

// Scratch of the block sampler, kept in the run's lifetime by the caller.
struct PhaseBlockWork {
  std::vector<std::vector<int>> conf1, conf2;  // [configuration][block marker]
  std::vector<double> w;
  std::vector<int> switches;  // block markers (0-based within the block) that PhaseM may exchange
  // Flanking ranges of the plant's own gametes and of its offspring's,
  // found once per plant and block (they lie outside the block, so every
  // configuration shares them): (individual, side, lo, hi) per entry.
  std::vector<int> flanks;
  mk::OffspringLists off;
  // Memo of the gamete log-probability terms between merged slots that are
  // not adjacent but at most kGapWindow slots apart,
  // [selfed][lo * kGapWindow + (hi - lo - 1)]: log r and log(1 - r) with the
  // two positions they were computed from, so that an entry whose slots have
  // moved is recomputed (never stale). The window keeps the memo linear in
  // the number of loci; wider gaps (rare: a plant uninformative over many
  // loci) are computed directly.
  static constexpr size_t kGapWindow = 16;
  struct GapLogs {
    double lo_pos = 0.0, hi_pos = 0.0, ln_r = 0.0, ln_1r = 0.0;
    bool set = false;
  };
  std::vector<GapLogs> gap_logs[2];
  size_t gap_slots = 0;
  // One plant's configurations are scored on copies of the origin codes its
  // flank entries read, so that nothing is written until one is drawn: per
  // entry (in the order of `flanks`) the codes of its slot range, contiguous
  // from `at`; per exchangeable marker x and entry e, the index of the
  // marker's code in `codes` (pos[x * entries + e]) and the code it holds
  // with the marker's phases as they are (bit 0) and exchanged (bit 1):
  // alt[2 * (x * entries + e) + bit].
  struct Entry {
    int lo = 0, hi = 0, at = 0;
    bool selfed = false;
  };
  std::vector<Entry> entries;
  std::vector<std::int8_t> codes, alt;
  std::vector<int> pos;
  std::vector<std::int8_t> phase1, phase2;  // the block's phases of the plant before the draw
  // Configuration in the copies; per entry the configuration bits that
  // change its codes; memo[e * count + c] the entry's log-probability under
  // configuration c, kept for the configurations whose other bits are zero
  // (empty when entries x configurations is too large to keep).
  int config = 0, count = 0;
  // Merged slots of the block the entries were taken for: between an
  // entry's lo and the block, and between the block and its hi, every code
  // is unknown (the flanks are the nearest informative slots).
  int bfirst = 0, blast = 0;
  std::vector<int> mask;
  std::vector<double> memo;
  bool ready = false;

  // The blocks of one sweep split by linkage group (see PlanPhaseBlocks).
  struct Plan {
    int b = 0;
    std::vector<int> first;                    // first marker of each block inside one group
    std::vector<int> ticket;                   // per block: its turn among the blocks with a QTL, -1 none
    std::vector<int> task_group, task_begin;   // per task: its group and its blocks [begin[t], begin[t + 1])
    std::vector<int> straddle;                 // first markers of the blocks that span groups
  } plan;
  // Threaded sweeps (kept in the instance of phase_block_work(run) only):
  // the pool, the scratch of lanes 1.. (lane 0 is this instance), one random
  // stream per linkage group and the gate of the blocks with a QTL.
  std::unique_ptr<ThreadPool> pool;
  std::vector<std::unique_ptr<PhaseBlockWork>> lanes;
  std::vector<Rng> streams;
  TicketGate gate;
};
PhaseBlockWork& phase_block_work(Run& run);

// ---- Linkage groups in parallel ---------------------------------------------
//
// Given the rest of the state, the phase blocks of different linkage groups
// read and write disjoint records: the phases and origins at the group's
// markers, the origin rows of its merged slots, and (joint block) the
// origins and genotypes of a QTL on it. A sweep therefore runs one task per
// group, its blocks in map order, each group drawing from its own random
// stream, so that the result does not depend on how many threads run the
// tasks. Blocks that span two groups run afterwards, one by one, on the
// stream of their first marker's group.

// Lanes the block samplers use: par.threads (0: the cores of the machine),
// at most the number of linkage groups, at least 1.
int PhaseBlockThreads(const Run& run);
// Random stream of 0-based linkage group g. The streams are seeded once per
// run, when first needed, from one number of the run's generator and the
// group's index.
Rng& group_stream(Run& run, int g);
// Fills work.plan for a sweep of blocks of b markers starting at marker s
// (blocks that would run past the last marker are left out), seeds the
// streams and readies the pool and the lanes' scratch.
void PlanPhaseBlocks(Run& run, PhaseBlockWork& work, int s, int b);
// Runs task(t, lane) for every task of work.plan on the pool; lane picks the
// scratch, phase_block_lane(run, lane).
void RunPhaseBlockTasks(PhaseBlockWork& work, TaskRef task);
PhaseBlockWork& phase_block_lane(Run& run, int lane);
// Lists the phase configurations of individual i for markers first..first+b-1;
// returns their number (configuration 0 keeps the current phases).
int PhaseM(Run& run, int i, int first, int b, PhaseBlockWork& work);
// Whether individual i has an exchangeable marker among markers
// first..first+b-1 (more than one configuration).
bool AnySwitchable(const Run& run, int i, int first, int b);
// Log-probability of the origin sequence of side h of individual i over
// merged slots [lo, hi].
double ProbGPvec(const Run& run, int lo, int hi, int i, int h);
// The same for the origin codes codes[0..hi-lo] of slots lo..hi (9:
// unknown); selfed: a gamete of a selfed plant.
double OriginCodesLogProb(const Run& run, const std::int8_t* codes, int lo, int hi, bool selfed);
// The log-probability term between informative slots prev < s of a gamete
// whose origins there are the same (same) or differ: log(1 - r) or log r,
// r the fraction between the slots (selfed: 2r/(1 + 2r)), at least 1e-6.
inline double OriginPairLogProb(const Run& run, int prev, int s, bool same, bool selfed) {
  const RunParams& par = run.par;
  if (prev + 1 == s && static_cast<size_t>(prev) < par.merged_lnr.size()) {
    if (selfed) return same ? par.merged_ln1r_selfed[static_cast<size_t>(prev)] : par.merged_lnr_selfed[static_cast<size_t>(prev)];
    return same ? par.merged_ln1r[static_cast<size_t>(prev)] : par.merged_lnr[static_cast<size_t>(prev)];
  }
  // The memo of the block sampler's scratch (when it exists) keeps the
  // logarithms between slots that are not adjacent.
  auto* work = static_cast<PhaseBlockWork*>(run.marker_scratch.get());
  if (work != nullptr && work->ready && static_cast<size_t>(prev) < work->gap_slots &&
      static_cast<size_t>(s - prev - 1) < PhaseBlockWork::kGapWindow) {
    PhaseBlockWork::GapLogs& e = work->gap_logs[selfed ? 1 : 0][static_cast<size_t>(prev) * PhaseBlockWork::kGapWindow + static_cast<size_t>(s - prev - 1)];
    const double a = par.merged_pos[static_cast<size_t>(prev)], b = par.merged_pos[static_cast<size_t>(s)];
    if (!e.set || e.lo_pos != a || e.hi_pos != b) {
      const double r = std::max(1e-6, merged_rec(run, prev, s, selfed));
      e = {a, b, std::log(r), std::log(1.0 - r), true};
    }
    return same ? e.ln_1r : e.ln_r;
  }
  const double r = std::max(1e-6, merged_rec(run, prev, s, selfed));
  return same ? std::log(1.0 - r) : std::log(r);
}
// ProbGPvec over [lo, hi] (the same value, bit for bit) of a gamete whose
// codes are unknown (9) at every slot of [lo, hi] but lo, s and hi
// (lo <= s <= hi), as around a slot s whose flanks find_flank_loci found;
// c_lo, c_s, c_hi are the codes there.
double FlankedOriginLogProb(const Run& run, int lo, int s, int hi, int c_lo, int c_s, int c_hi, bool selfed);
// Adds the log-probability of the origin patterns of i and its offspring for
// the block [bfirst, blast] (merged slots) within the group range.
double ProbHaplot(Run& run, const mk::OffspringLists& off, int i, int bfirst, int blast, int gfirst, int glast);
void SampleMarkerPhases(Run& run);
// Pieces of the block sampler shared with the joint marker-phase/QTL-origin
// block of the QTL room.
// Block size b = min(markerblock, n_markers), at least 1.
int PhaseBlockSize(const Run& run);
// Writes configuration c (listed by PhaseM) of individual i for the block
// starting at marker `first`, and recomputes the origins of i and its
// offspring at the exchangeable markers. `from` is the configuration the
// block holds now (written by this function since PhaseM): only the markers
// that differ are written; -1 writes every exchangeable marker.
void ApplyPhaseConfiguration(Run& run, const PhaseBlockWork& work, int i, int first, int c, int from = -1);
// The t-th configuration in Gray-code order (t = 0..count-1 visits every
// configuration once, one exchangeable marker changing per step).
int GrayConfiguration(int t);
// The gametes whose origin sequences a configuration of i changes, with
// their flanking ranges, as (individual, side, lo, hi) entries into out: i's
// own gametes first (one for a selfed or doubled-haploid plant homozygous
// throughout the range), then the one each offspring received from i.
void CollectBlockFlanks(Run& run, int i, int bfirst, int blast, int gfirst, int glast, std::vector<int>& out);

// Scoring of a plant's block configurations without writing them (work:
// phase_block_work(run)).
// BeginPlantBlock finds the exchangeable markers of individual i in the
// block of b markers from `first` (as PhaseM) and returns the number of
// configurations; with more than one, or with `always`, it also collects the
// flank entries (as CollectBlockFlanks) and copies the origin codes they
// read. SetBlockConfiguration puts configuration c into the copies;
// BlockEntriesLogProb sums the log-probabilities of entries [from, to), in
// order, to the value ProbGPvec gives on the written state; with `memo` the
// configurations must be set in increasing order and only
// SetBlockConfiguration may have changed those entries' codes since
// BeginPlantBlock, so that an entry that does not depend on a configuration
// bit reuses its value.
// FinishPlantBlock writes configuration c: phases and origins of i and its
// offspring at the exchangeable markers it exchanges (the others keep the
// phases BeginPlantBlock found, and the origins computed from them).
// With own_only only the plant's own gametes are listed (the offspring's
// terms are left out: with one configuration they are the same for every
// QTL origin of the plant).
int BeginPlantBlock(Run& run, PhaseBlockWork& work, int i, int first, int b, int bfirst, int blast, int gfirst,
                    int glast, bool always, bool own_only = false);
void SetBlockConfiguration(PhaseBlockWork& work, int c);
double BlockEntriesLogProb(const Run& run, PhaseBlockWork& work, size_t from, size_t to, bool memo);
void FinishPlantBlock(Run& run, PhaseBlockWork& work, int i, int first, int c);

// ---- Recombination checks ---------------------------------------------------

// Double-recombinant list: entry n holds the 1-based individual and marker of
// the n-th double recombinant.
struct DoubleRecombinants {
  std::vector<int> individual, marker;
};
void ObsExpRecombinants(Run& run, DoubleRecombinants& dr);
void DoubleRecombinantsFourLoci(Run& run);
void DoubleAmbiguousRecombinantsFourLoci(Run& run);
void PrintMarkerMeioses(Run& run);
void PrintIMgch(Run& run, int M);
void DeleteDoubleRecombinants(Run& run, const DoubleRecombinants& dr);

// ---- Locked phases and haplotypes -----------------------------------------

void ReadLockedMarkerPhases(Run& run);
void CountMarkerHaplotypes(Run& run);
void LockedPhases(Run& run);

// ---- Reports and allele frequencies ---------------------------------------

void PrintLinkageMap(Run& run);
void PrintSIPpopulation(Run& run, int n);
void PrintGPOsignal(Run& run, const PhasePrep& prep, int level);
void PrintPedMarkerPhases2FILE(Run& run, int flag);
void PrintProbMarkerHaplotypes2FILE(Run& run);
void SampleMarkerAlleleFreq(Run& run);

}  // namespace morvane
