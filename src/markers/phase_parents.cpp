// Linkage phases of parents from the grandparental origins their offspring
// show: markers whose offspring origins co-segregate are put in the same
// orientation, group by group, starting from the best-supported marker.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "markers/phases.h"
#include "numlib/format.h"
#include "numlib/outfile.h"

namespace morvane {

namespace {
inline size_t sz(int i) { return static_cast<size_t>(i); }

// Co-segregation counts of one parent's offspring, computed on demand from
// the origin arrays (a table over all pairs of markers would be quadratic in
// the markers of a group).
struct PairCounts {
  // The counts hold references, so kids and sides must stay unchanged while a PairCounts is in
  // use; the caller refills them for each parent before building one.
  const Run& run;
  const std::vector<int>& kids;   // counting offspring
  const std::vector<int>& sides;  // gamete each received from the parent

  // e indexes kids, and the side chooses whether the child's gpo1 or gpo2 holds the gamete from
  // the parent.
  int origin(int k, int e) const {
    const MarkerOrigins& o = run.mrkrlcs2[sz(k)];
    return sides[sz(e)] == 0 ? o.gpo1[sz(kids[sz(e)])] : o.gpo2[sz(kids[sz(e)])];
  }
  bool scored(int k, int e) const { return run.mrkrlcs[sz(k)].heho[sz(kids[sz(e)])] != 2; }
  // S: +1 equal, -1 different known origins; N: offspring informative at
  // both. The m forms include offspring without a genotype.
  void at(int k, int l, int& S, int& N, int& Sm, int& Nm) const {
    // Child origins (0,1,9) at k and (0,0,1) at l give +1, -1 and a skip: Sm 0, Nm 2. With k equal
    // to l every child with a known origin adds +1, so S equals N, the informative-offspring
    // count.
    S = N = Sm = Nm = 0;
    for (int e = 0; e < static_cast<int>(kids.size()); ++e) {
      const int a = origin(k, e), b = origin(l, e);
      if (a == 9 || b == 9) continue;
      const int v = a == b ? 1 : -1;
      Sm += v;
      ++Nm;
      if (scored(k, e) && scored(l, e)) {
        S += v;
        ++N;
      }
    }
  }
  // Only the signed sum is returned; it is used for the diagnostic matrix.
  int S(int k, int l) const {
    int s, n, sm, nm;
    at(k, l, s, n, sm, nm);
    return s;
  }
};

// locus is an index within the group; pass indexes kPassLabel, which has no label at 0.
struct Conflict {
  int locus;
  int pass;
};

const char* kPassLabel[6] = {"", "1.flagBckwrd_HghThrshld", "1.flagFwdwrd_HghThrshld", "1.FullBckwrd_HghThrshld",
                             "2.FullFwdwrd_LowThrshld", "2.FullFwdwrd_LowThrshld"};

// Decides the orientation of one parent's markers in one linkage group
// (markers lo..hi). swap receives -1 (undecided), 0 or 1 per marker.
class GroupPhaser {
 public:
  // errors and resets are checked for being open before each write, so reports can be switched off
  // by leaving the files closed.
  GroupPhaser(Run& run, const PairCounts& pc, int P, int lo, int hi, int variant, std::ofstream* errors,
              std::ofstream* resets)
      : run_(run), pc_(pc), P_(P), lo_(lo), hi_(hi), variant_(variant), errors_(errors), resets_(resets) {}

  // swap is the working decision, swap0 its copy taken before correct_fixed, Sd and Sdm the
  // per-marker informative offspring counts without and with unscored offspring.
  std::vector<int> swap, swap0, Sd, Sdm;

  void decide() {
    const int L = hi_ - lo_ + 1;
    swap.assign(sz(L), -1);
    Sd.assign(sz(L), 0);
    Sdm.assign(sz(L), 0);
    for (int i = 0; i < L; ++i) {
      int s, n, sm, nm;
      pc_.at(lo_ + i, lo_ + i, s, n, sm, nm);
      Sd[sz(i)] = n;
      Sdm[sz(i)] = nm;
    }
    // Anchor: the marker with most informative pairs, or a marker whose
    // orientation is fixed by P's own parents when that is well supported.
    std::vector<int> per_kid(pc_.kids.size(), 0);
    // per_kid counts, for each child, the group's markers where it has a known origin and a
    // genotype.
    for (int e = 0; e < static_cast<int>(pc_.kids.size()); ++e)
      for (int i = 0; i < L; ++i)
        if (pc_.origin(lo_ + i, e) != 9 && pc_.scored(lo_ + i, e)) ++per_kid[sz(e)];
    int pair_best = -1, oric_best = -1;
    long best_pairs = -1;
    bool any_fixed = false;
    // pairs sums per_kid over the marker's informative children, the child-marker pairs it can be
    // compared with; the strict > keeps the first marker on ties.
    for (int i = 0; i < L; ++i) {
      if (fixed(i)) {
        any_fixed = true;
        if (oric_best < 0 || Sd[sz(i)] > Sd[sz(oric_best)]) oric_best = i;
      }
      if (Sd[sz(i)] <= 0) continue;
      long pairs = 0;
      for (int e = 0; e < static_cast<int>(pc_.kids.size()); ++e)
        if (pc_.origin(lo_ + i, e) != 9 && pc_.scored(lo_ + i, e)) pairs += per_kid[sz(e)];
      if (pairs > best_pairs) {
        best_pairs = pairs;
        pair_best = i;
      }
    }
    // No marker of the group shows offspring origins: nothing to decide.
    if (pair_best < 0) return;
    int anchor = -1;
    // With pair_best Sd 10 and unfixed, a fixed marker with Sd 6 (> 5) becomes the anchor; with Sd
    // 4 and some fixed marker present no anchor is chosen and the group stays undecided.
    if (fixed(pair_best))
      anchor = pair_best;
    else if (oric_best >= 0 && Sd[sz(oric_best)] > 0.5 * Sd[sz(pair_best)])
      anchor = oric_best;
    else if (!any_fixed)
      anchor = pair_best;
    if (anchor < 0) {
      mk::MarkerLog log(run_);
      log.printf("\nWARNING in function  SampleMarkerPhasesParents()\n No flagged locus found at chrom %d",
                 run_.mrkrlcs[sz(lo_)].group + 1);
      log.printf("\nIndividual: %d %s", P_ + 1, run_.obs[sz(P_)].name.c_str());
      return;
    }
    const double D = Sd[sz(pair_best)];
    swap[sz(anchor)] = 0;
    // T_ is the overlap a partner pair needs under the strong rule: D = 10 requires n >= 5.
    T_ = 0.5 * D;

    // Passes 1 and 2 grow outward from the anchor, 3 sweeps back over the whole group with the
    // strong rule, 4 and 5 sweep forward and back with the weak rule; each pass reuses decisions
    // made by earlier ones.
    pass(1, anchor - 1, -1, [&](int i) { return try_partners(i, i + 1, anchor, true); });
    pass(2, anchor + 1, L, [&](int i) { return try_partners(i, i - 1, anchor, true); });
    pass(3, L - 1, -1, [&](int i) { return try_partners(i, i + 1, L - 1, true); });
    pass(4, 0, L, [&](int i) { return try_partners(i, i - 1, 0, false); });
    pass(5, L - 1, -1, [&](int i) { return try_partners(i, i + 1, L - 1, false); });
    for (const Conflict& c : conflicts_) reexamine(c);

    // Unsupported markers: written for the user, then decided by weaker rules.
    if (resets_ && resets_->is_open())
      for (int i = 0; i < L; ++i)
        if (swap[sz(i)] < 0 && Sd[sz(i)] > 0)
          *resets_ << strfmt("\n%d,%d,%s,%s,%d,%d", P_ + 1, lo_ + i + 1, run_.obs[sz(P_)].name.c_str(),
                             run_.mrkrlcs[sz(lo_ + i)].name.c_str(), Sd[sz(i)], Sdm[sz(i)]);
    // Fallback: the nearest decided partner with Sd of at least 0.2 D in either direction, needing
    // co-segregation beyond half of n.
    const double low = 0.2 * D;
    for (int dir = 0; dir < 2; ++dir) {
      for (int t = 0; t < L; ++t) {
        const int i = dir == 0 ? t : L - 1 - t;
        if (swap[sz(i)] >= 0 || Sd[sz(i)] == 0) continue;
        for (int j = dir == 0 ? i - 1 : i + 1; j >= 0 && j < L; j += dir == 0 ? -1 : 1) {
          if (swap[sz(j)] < 0 || Sd[sz(j)] < low) continue;
          int s, n, sm, nm;
          pc_.at(lo_ + i, lo_ + j, s, n, sm, nm);
          if (s > 0.5 * n) swap[sz(i)] = swap[sz(j)];
          else if (s < -0.5 * n) swap[sz(i)] = 1 - swap[sz(j)];
          if (swap[sz(i)] >= 0) break;
        }
        // guard_fixed is harmless for undecided markers since it acts only on swap 1.
        guard_fixed(i, 5);
      }
    }
    nearest_weighted(false);
    if (variant_ == 1) nearest_weighted(true);
  }

  // Orientation corrections at markers whose origin P's own homozygous
  // parent fixes.
  void correct_fixed() {
    const int L = hi_ - lo_ + 1;
    // Snapshot kept so diagnostics can show the orientation before corrections.
    swap0 = swap;
    int remembered = -1;
    for (int i = 0; i < L; ++i) {
      const int c = oric(i);
      if (c == 3 && swap[sz(i)] == 0) remembered = i;
      if (c != 3 || swap[sz(i)] != 1) continue;
      int from = 0;
      if (remembered >= 0) {
        // A swapped oric 3 marker inverts everything from the midpoint after the last oric 3
        // marker kept at 0: remembered at 1.10 and i at 1.30 give mid 1.20, so inversion starts
        // with the first marker placed beyond 1.20 and runs through i.
        const double mid = 0.5 * (pos(remembered) + pos(i));
        from = remembered + 1;
        while (from < i && pos(from) <= mid) ++from;
      }
      for (int t = from; t <= i; ++t) invert(t);
      // After i only untraceable markers (oric 1 or 2) are inverted; later oric 3 markers are
      // handled when the loop reaches them.
      for (int t = i + 1; t < L; ++t)
        if (oric(t) == 1 || oric(t) == 2) invert(t);
      remembered = i;
    }
  }

  const std::vector<Conflict>& conflicts() const { return conflicts_; }

 private:
  Run& run_;
  const PairCounts& pc_;
  int P_, lo_, hi_, variant_;
  std::ofstream* errors_;
  std::ofstream* resets_;
  double T_ = 0.0;
  std::vector<Conflict> conflicts_;

  int oric(int i) const { return run_.mrkrlcs[sz(lo_ + i)].oric[sz(P_)]; }
  double pos(int i) const { return run_.mrkrlcs[sz(lo_ + i)].genome_pos; }
  // A heterozygous marker whose orientation P's own parents fix.
  bool fixed(int i) const {
    const int c = oric(i);
    return (c == 0 || c == 3) && run_.mrkrlcs[sz(lo_ + i)].heho[sz(P_)] == 1;
  }
  void invert(int t) {
    if (swap[sz(t)] < 0) return;
    // Undecided markers stay -1; in variant 1 a marker with at least one informative offspring is
    // set to 0 rather than flipped.
    swap[sz(t)] = variant_ == 1 && Sd[sz(t)] >= 1 ? 0 : 1 - swap[sz(t)];
  }
  void guard_fixed(int i, int pass_no) {
    // An oric 3 marker must keep orientation 0; a swap is undone and recorded for reexamine.
    if (oric(i) == 3 && swap[sz(i)] == 1) {
      swap[sz(i)] = 0;
      conflicts_.push_back({i, pass_no});
    }
  }
  template <class F>
  void pass(int pass_no, int start, int stop, F f) {
    const int step = start <= stop ? 1 : -1;
    for (int i = start; i != stop; i += step) {
      // The bounds check ends a pass that starts outside the group, as pass 1 does when the anchor
      // is marker 0.
      if (i < 0 || i >= static_cast<int>(swap.size())) break;
      if (swap[sz(i)] >= 0 || Sd[sz(i)] == 0) continue;
      if (f(i)) guard_fixed(i, pass_no);
    }
  }
  // Tries decided partners j from `from` towards `to`; strong or weak rule.
  bool try_partners(int i, int from, int to, bool strong) {
    const int step = from <= to ? 1 : -1;
    for (int j = from;; j += step) {
      // The search runs inclusive from `from` to `to`, stepping past undecided markers.
      if (j < 0 || j >= static_cast<int>(swap.size())) return false;
      if (swap[sz(j)] >= 0) {
        int s, n, sm, nm;
        pc_.at(lo_ + i, lo_ + j, s, n, sm, nm);
        if (strong) {
          // Pairs with n below T_ are passed over. Example with Sd 10 and 8 (m 8): n 6 <= 6.4 and
          // s 5 >= 4 copies j's orientation; n 7 with s 2 fails both tests and stops the search.
          if (n >= T_) {
            const double m = std::min(Sd[sz(i)], Sd[sz(j)]);
            if (n == 3 && m == 3) {
              if (s > 0) swap[sz(i)] = swap[sz(j)];
              else if (s < 0) swap[sz(i)] = 1 - swap[sz(j)];
            } else if (n <= 0.8 * m || std::abs(s) >= 0.5 * m) {
              if (s >= 0.5 * m) swap[sz(i)] = swap[sz(j)];
              else if (s <= -0.5 * m) swap[sz(i)] = 1 - swap[sz(j)];
            } else {
              return false;  // offspring informative at both, but no co-segregation
            }
          }
        } else if (Sd[sz(j)] >= T_) {
          if (s > 0.2 * n) swap[sz(i)] = swap[sz(j)];
          else if (s < -0.2 * n) swap[sz(i)] = 1 - swap[sz(j)];
        }
        if (swap[sz(i)] >= 0) return true;
      }
      if (j == to) return false;
    }
  }
  void reexamine(const Conflict& c) {
    const int i = c.locus;
    // Marker i was forced to 0, so partners on the side the pass came from are checked against it;
    // the walk stops at the next oric 3 marker. With f 0.5 and m 8, a partner at 1 with s 5 is
    // reset to 0.
    if (!(Sd[sz(i)] > std::max(1.0, T_))) return;
    const double f = c.pass <= 2 ? 0.5 : 0.2;
    const bool left = c.pass == 2 || c.pass == 4;
    const int step = left ? -1 : 1;
    mk::MarkerLog log(run_);
    for (int k = i + step; k >= 0 && k < static_cast<int>(swap.size()); k += step) {
      if (oric(k) == 3) break;
      if (swap[sz(k)] < 0 || Sd[sz(k)] <= 0) continue;
      int s, n, sm, nm;
      pc_.at(lo_ + k, lo_ + i, s, n, sm, nm);
      if (n < T_) continue;
      const double m = std::min(Sd[sz(i)], Sd[sz(k)]);
      const int before = swap[sz(k)];
      if (before == 1 && s >= f * m) swap[sz(k)] = 0;
      else if (before == 0 && s <= -f * m) swap[sz(k)] = 1;
      if (swap[sz(k)] != before)
        log.printf("\nRESET: %d,%d,%s,%s", P_ + 1, lo_ + k + 1, run_.obs[sz(P_)].name.c_str(),
                   run_.mrkrlcs[sz(lo_ + k)].name.c_str());
    }
    if (errors_ && errors_->is_open()) {
      *errors_ << strfmt("\n%d,%d,%s,%s", P_ + 1, lo_ + i + 1, run_.obs[sz(P_)].name.c_str(),
                         run_.mrkrlcs[sz(lo_ + i)].name.c_str());
      *errors_ << strfmt(",%d,%d,%s", Sd[sz(i)], Sdm[sz(i)], kPassLabel[c.pass]);
    }
  }
  // Last resort: the decided marker with the strongest distance-weighted
  // co-segregation within 1 Morgan.
  void nearest_weighted(bool with_missing) {
    // Weight falls with distance and halves beyond 0.5: d 0.2 with |v| 4 scores 3.2, d 0.6 with
    // |v| 6 scores 1.2, so the nearer marker wins; swap[i] is overwritten at each better partner,
    // leaving the best one's decision.
    const int L = static_cast<int>(swap.size());
    for (int i = 0; i < L; ++i) {
      if (swap[sz(i)] >= 0 || (with_missing ? Sdm[sz(i)] : Sd[sz(i)]) <= 0) continue;
      double best = 0.0;
      int choice = -1;
      for (int j = 0; j < L; ++j) {
        if (swap[sz(j)] < 0 || j == i) continue;
        const double d = std::fabs(pos(j) - pos(i));
        if (d >= 1.0) continue;
        int s, n, sm, nm;
        pc_.at(lo_ + i, lo_ + j, s, n, sm, nm);
        const int v = with_missing ? sm : s;
        const double wt = (d > 0.5 ? 0.5 : 1.0) * (1.0 - d) * std::abs(v);
        if (v != 0 && wt > best) {
          best = wt;
          choice = j;
          swap[sz(i)] = v > 0 ? swap[sz(j)] : 1 - swap[sz(j)];
        }
      }
      if (choice >= 0) guard_fixed(i, 5);
    }
  }
};

// The co-segregation counts are written as the decisions saw them: the
// offspring origins now follow P's new phases, so a count between a marker
// whose phases were exchanged and one whose phases were not changes sign.
void write_parent_diagnostics(Run& run, int P, const PairCounts& pc, const std::vector<int>& swap0,
                              const std::vector<int>& swapT, const std::vector<char>& exchanged) {
  CheckedOutFile out;
  mk::open_report(out, run.work_path("GPO_" + run.obs[sz(P)].name + ".csv"));
  const int nm = run.par.n_markers;
  for (int k = 0; k < nm; ++k) out << strfmt(",%s", run.mrkrlcs[sz(k)].name.c_str());
  out << "\ngroup";
  for (int k = 0; k < nm; ++k) out << strfmt(",%d", run.mrkrlcs[sz(k)].group + 1);
  out << "\nposition";
  for (int k = 0; k < nm; ++k) {
    const MarkerLocus& L = run.mrkrlcs[sz(k)];
    // Position relative to the group's offset, scaled by 100 to two decimals: genome_pos 100.1234
    // in group 0 prints 12.34.
    const double cm = std::round((L.genome_pos - 100.0 * (L.group + 1)) * 10000.0) / 100.0;
    out << strfmt(",%.2lf", cm);
  }
  out << "\noric";
  for (int k = 0; k < nm; ++k) out << strfmt(",%d", run.mrkrlcs[sz(k)].oric[sz(P)]);
  out << "\nswap0";
  for (int k = 0; k < nm; ++k) out << strfmt(",%d", swap0[sz(k)]);
  out << "\nswapT";
  for (int k = 0; k < nm; ++k) out << strfmt(",%d", swapT[sz(k)]);
  for (int i = 0; i < nm; ++i) {
    out << strfmt("\n%s", run.mrkrlcs[sz(i)].name.c_str());
    // The matrix is the lower triangle including the diagonal, recomputed cell by cell.
    for (int k = 0; k <= i; ++k) out << strfmt(",%d", exchanged[sz(i)] != exchanged[sz(k)] ? -pc.S(i, k) : pc.S(i, k));
  }
}
}  // namespace

// Parents are handled from the last plant to the first; only children with at least one marker of
// oric 0 or 3 are counted.
void SampleMarkerPhasesParents(Run& run, PhasePrep& prep, int variant) {
  const char* title = variant == 0 ? " (1)\n\t - only unambiguous SI-values" : " (2)\n\t - use ambiguous SI values";
  mk::console_banner(run, "MARKER PHASES PARENTS");
  oprintf(run.con(), "%s", title);
  mk::MarkerLog log(run);
  log.put(mk::banner("MARKER PHASES PARENTS") + title);
  int n_qtl = 0;
  for (const GeneRecord& g : run.gene) n_qtl += g.status != 0;
  if (n_qtl > 0) log.printf("\n\nWarning %d QTLs present when Sampling Marker Phases Parents! \n", n_qtl);

  CheckedOutFile errors, resets;
  // With REDprint 1 the reports stay closed and GroupPhaser skips its writes.
  if (run.REDprint != 1) {
    mk::open_report(errors, run.work_path("GPO_ERRORS.csv"));
    errors << "; Suspicious marker - Erroneous individual cases with respect to GPO"
              " (swapping suggested but origin is fixed/known!)";
    errors << "\nid,lcs,id_name,lcs_name,nGPO,nGPO_S";
    mk::open_report(resets, run.work_path("GPO_RESET.csv"));
    resets << "; Suspicious marker - Uninformative individual cases with respect to GPO"
              " (no non-zero preceding off-diagonals for phasing!)";
    resets << "\nid,lcs,id_name,lcs_name,nGPO,nGPO_S";
  }

  const int n = static_cast<int>(run.obs.size());
  const int nm = run.par.n_markers;
  const mk::OffspringLists& off = prep.off;
  std::vector<char> counting(sz(n), 0);
  for (int o = 0; o < n; ++o)
    for (const MarkerLocus& L : run.mrkrlcs)
      if (L.oric[sz(o)] == 0 || L.oric[sz(o)] == 3) {
        counting[sz(o)] = 1;
        break;
      }
  std::vector<int> kids, sides, swap0(sz(nm), -1), swapT(sz(nm), -1);
  std::vector<char> exchanged(sz(nm), 0);
  const bool diagnostics = variant == 0 && run.REDprint == 0 && run.par.writeSIP > 0;

  for (int P = n - 1; P >= 0; --P) {
    kids.clear();
    sides.clear();
    for (int e = off.begin(P); e < off.end(P); ++e)
      if (counting[sz(off.child[sz(e)])]) {
        kids.push_back(off.child[sz(e)]);
        sides.push_back(off.side[sz(e)]);
      }
    if (kids.empty()) continue;
    PairCounts pc{run, kids, sides};
    // Reset for each parent so markers outside included groups read -1 and 0 in the diagnostics.
    std::fill(swap0.begin(), swap0.end(), -1);
    std::fill(swapT.begin(), swapT.end(), -1);
    std::fill(exchanged.begin(), exchanged.end(), 0);
    for (const ChromRecord& c : run.chr) {
      if (!c.included || c.first_marker < 0) continue;
      GroupPhaser gp(run, pc, P, c.first_marker, c.last_marker, variant, &errors.stream(), &resets.stream());
      gp.decide();
      gp.correct_fixed();
      for (int i = 0; i <= c.last_marker - c.first_marker; ++i) {
        swap0[sz(c.first_marker + i)] = gp.swap0[sz(i)];
        swapT[sz(c.first_marker + i)] = gp.swap[sz(i)];
        const int k = c.first_marker + i;
        MarkerLocus& L = run.mrkrlcs[sz(k)];
        if (gp.swap[sz(i)] == 1) {
          const int oc = L.oric[sz(P)];
          // Phases are exchanged only at heterozygous, unlocked, untraceable markers; a swap of 1
          // elsewhere changes nothing.
          if (L.heho[sz(P)] == 1 && !L.locked[sz(P)] && (oc == 1 || oc == 2)) {
            std::swap(L.phase1[sz(P)], L.phase2[sz(P)]);
            exchanged[sz(k)] = 1;
            if (mk::first_parent(run, P) >= 0) setgpori_report(run, k, P);
          }
        }
        // The flag read by UpdateAmbiguousPhasesOffspring; offspring origins are reset at every
        // marker of the group whether or not phases changed.
        if (gp.Sd[sz(i)] > 0) prep.GPOsignal[sz(P)][sz(k)] = 1;
        reset_offspring_origins(run, off, k, P);
      }
    }
    if (diagnostics) write_parent_diagnostics(run, P, pc, swap0, swapT, exchanged);
  }
}

}  // namespace morvane
