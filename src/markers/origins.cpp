// Heterozygosity, traceability of origins, first phases and grandparental
// origins of marker alleles.
#include <algorithm>

#include "markers/phases.h"
#include "numlib/format.h"

namespace morvane {

namespace {
inline size_t sz(int i) { return static_cast<size_t>(i); }
}  // namespace

// heho codes: 2 when either allele is the missing value 99, 1 for heterozygous, 0 for homozygous.
void SetHtrzMarker(Run& run) {
  mk::console_banner(run, "SET MARKER HETEROZYGOSITY");
  for (MarkerLocus& L : run.mrkrlcs)
    for (size_t i = 0; i < L.heho.size(); ++i) {
      const int a = L.allele1[i], b = L.allele2[i];
      L.heho[i] = static_cast<std::int8_t>(a == 99 || b == 99 ? 2 : (a != b ? 1 : 0));
    }
}

// oric codes per marker and individual: 4 when the individual has no marker data anywhere, and 5
// when only this marker is missing. Traced homozygous offspring get 0 or 3. The rest are set in
// the second pass: 1, 2 or 0, or heho itself when there is no first parent.
void SetOricMarker(Run& run) {
  mk::console_banner(run, "SET TRACEABILITY MARKER ORIGIN");
  const int n = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  std::vector<char> has_data(sz(n), 0);
  for (const MarkerLocus& L : run.mrkrlcs)
    for (int i = 0; i < n; ++i)
      if (L.heho[sz(i)] != 2) has_data[sz(i)] = 1;

  // -1 marks entries still to be decided by the passes below.
  for (MarkerLocus& L : run.mrkrlcs)
    for (int i = 0; i < n; ++i) L.oric[sz(i)] = static_cast<std::int8_t>(!has_data[sz(i)] ? 4 : (L.heho[sz(i)] == 2 ? 5 : -1));

  // Offspring of a homozygous parent have one allele of known origin (3);
  // with both parents homozygous both alleles are traced (0).
  for (int o = 0; o < n; ++o) {
    const int p1 = mk::first_parent(run, o);
    if (p1 < 0) continue;
    const int p2 = mk::second_parent(run, o);
    for (MarkerLocus& L : run.mrkrlcs) {
      if (L.oric[sz(o)] != -1 || L.heho[sz(o)] > 1) continue;
      // A missing parent (heho 2) or an absent second parent never counts as homozygous.
      const bool hom1 = L.heho[sz(p1)] == 0, hom2 = p2 >= 0 && L.heho[sz(p2)] == 0;
      if (hom1 && hom2)
        L.oric[sz(o)] = 0;
      else if (hom1 || hom2)
        L.oric[sz(o)] = 3;
    }
  }

  auto same_genotype = [](const MarkerLocus& L, int a, int b) {
    const int a1 = L.allele1[sz(a)], a2 = L.allele2[sz(a)], b1 = L.allele1[sz(b)], b2 = L.allele2[sz(b)];
    return (a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1);
  };
  // Pass for the entries still pending. A homozygous individual keeps 0. A heterozygous one gets 1
  // when no parent is typed, 2 when each typed parent is heterozygous with the same unordered
  // genotype as the individual, and 0 otherwise.
  for (int i = 0; i < n; ++i) {
    const int p1 = mk::first_parent(run, i);
    const int p2 = mk::second_parent(run, i);
    for (int k = 0; k < nm; ++k) {
      MarkerLocus& L = run.mrkrlcs[sz(k)];
      if (L.oric[sz(i)] != -1) continue;
      if (p1 < 0) {
        L.oric[sz(i)] = L.heho[sz(i)];
        continue;
      }
      std::int8_t code = 0;
      if (L.heho[sz(i)] == 1) {
        const bool s1 = L.heho[sz(p1)] != 2;
        const bool s2 = p2 >= 0 && L.heho[sz(p2)] != 2;
        if (!s1 && !s2)
          code = 1;
        else if (s1 && !s2 && L.heho[sz(p1)] == 1 && same_genotype(L, i, p1))
          code = 2;
        else if (!s1 && s2 && L.heho[sz(p2)] == 1 && same_genotype(L, i, p2))
          code = 2;
        else if (s1 && s2 && L.heho[sz(p1)] == 1 && L.heho[sz(p2)] == 1 && same_genotype(L, p1, p2) &&
                 same_genotype(L, i, p1))
          code = 2;
      }
      L.oric[sz(i)] = code;
    }
  }

  // Allele order from the parents: allele1 from the first parent, allele2
  // from the second. Phases read from a locked-phase file keep their order.
  for (int i = 0; i < n; ++i) {
    const int p1 = mk::first_parent(run, i);
    if (p1 < 0) continue;
    const int p2 = mk::second_parent(run, i);
    for (MarkerLocus& L : run.mrkrlcs) {
      if (L.heho[sz(i)] == 2 || L.locked[sz(i)] == 2) continue;
      auto& a1 = L.allele1[sz(i)];
      auto& a2 = L.allele2[sz(i)];
      // Example: individual (5, 7) with parents (7, 7) and (5, 5). The value 5 is not an allele of
      // the first parent, so the swap gives (7, 5), and 5 is then found in the second parent.
      if (L.heho[sz(p1)] != 2 && a1 != L.allele1[sz(p1)] && a1 != L.allele2[sz(p1)]) std::swap(a1, a2);
      if (p2 >= 0 && L.heho[sz(p2)] != 2 && a2 != L.allele1[sz(p2)] && a2 != L.allele2[sz(p2)]) std::swap(a1, a2);
    }
  }
}

// Phases start as the allele order. Entries with oric 0 or 3, or any nonzero lock, keep it; every
// other entry is swapped with probability one half.
void IniPhasMarker(Run& run) {
  for (MarkerLocus& L : run.mrkrlcs)
    for (size_t i = 0; i < L.heho.size(); ++i) {
      L.phase1[i] = static_cast<std::int8_t>(L.allele1[i]);
      L.phase2[i] = static_cast<std::int8_t>(L.allele2[i]);
      const int c = L.oric[i];
      if (c != 0 && c != 3 && !L.locked[i] && run.rng.genrand_real3() > 0.5) std::swap(L.phase1[i], L.phase2[i]);
    }
}

// Writes the origins both to the per-marker store and to the merged rows at the marker's slot.
// This keeps the merged rows valid when MergeGpvec later copies from the store after a move.
void set_origins(Run& run, int k, int i, int g1, int g2) {
  MarkerOrigins& o = run.mrkrlcs2[sz(k)];
  o.gpo1[sz(i)] = static_cast<std::int8_t>(g1);
  o.gpo2[sz(i)] = static_cast<std::int8_t>(g2);
  const int slot = run.mrkrlcs[sz(k)].merged_slot;
  if (slot >= 0 && sz(slot) < run.GPOarray0.size()) {
    run.GPOarray0[sz(slot)][sz(i)] = static_cast<std::int8_t>(g1);
    run.GPOarray1[sz(slot)][sz(i)] = static_cast<std::int8_t>(g2);
  }
}

namespace {
// Origin of allele a from parent p at locus L: 0/1, 9 unknown, -1 when a is
// not an allele of p.
int origin_from(const MarkerLocus& L, int p, int a) {
  // Example: parent phases (3, 8) give 0 for allele 3, 1 for 8 and -1 for 5. A homozygous parent
  // (4, 4) gives 9 for allele 4, since the origin cannot be told, and -1 otherwise.
  if (a == 99 || p < 0) return 9;
  const int f1 = L.phase1[sz(p)], f2 = L.phase2[sz(p)];
  if (f1 == 99 || f2 == 99) return 9;
  if (f1 != f2) {
    if (a == f1) return 0;
    if (a == f2) return 1;
    return -1;
  }
  return a == f1 ? 9 : -1;
}
}  // namespace

bool setgpori(Run& run, int k, int i) {
  const MarkerLocus& L = run.mrkrlcs[sz(k)];
  // phase1 of i is traced to the first parent and phase2 to the second.
  int g1 = origin_from(L, mk::first_parent(run, i), L.phase1[sz(i)]);
  int g2 = origin_from(L, mk::second_parent(run, i), L.phase2[sz(i)]);
  // Returns true when either allele is not in its parent's phases; such an origin is stored as 9.
  const bool bad = g1 < 0 || g2 < 0;
  if (g1 < 0) g1 = 9;
  if (g2 < 0) g2 = 9;
  set_origins(run, k, i, g1, g2);
  return bad;
}

void Errorsetgpori(Run& run, int k, int i) {
  const MarkerLocus& L = run.mrkrlcs[sz(k)];
  const int p1 = mk::first_parent(run, i), p2 = mk::second_parent(run, i);
  oprintf(run.con(), "\nERROR setgpori(): %s %12s", L.name.c_str(), run.obs[sz(i)].name.c_str());
  oprintf(run.con(), " %d %d", L.phase1[sz(i)], L.phase2[sz(i)]);
  oprintf(run.con(), " %12s(f)", p1 >= 0 ? run.obs[sz(p1)].name.c_str() : "-");
  oprintf(run.con(), " %12s(m)", p2 >= 0 ? run.obs[sz(p2)].name.c_str() : "-");
}

void setgpori_report(Run& run, int k, int i) {
  if (setgpori(run, k, i)) Errorsetgpori(run, k, i);
}

// Individuals with no first parent get unknown origins (9, 9) at every marker and are not
// reported.
void SetGPOriginMarker(Run& run) {
  const int n = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  for (int i = 0; i < n; ++i) {
    const bool parents = mk::first_parent(run, i) >= 0;
    for (int k = 0; k < nm; ++k) {
      if (parents)
        setgpori_report(run, k, i);
      else
        set_origins(run, k, i, 9, 9);
    }
  }
}

// Recomputes marker k's origins for each child of i, as needed after i's phases at k change.
void reset_offspring_origins(Run& run, const mk::OffspringLists& off, int k, int i) {
  for (int e = off.begin(i); e < off.end(i); ++e) setgpori_report(run, k, off.child[sz(e)]);
}

void BuildGPOsignal(Run& run, PhasePrep& prep, int level) {
  const int n = static_cast<int>(run.obs.size());
  const int nm = static_cast<int>(run.mrkrlcs.size());
  i8matrix& sig = prep.GPOsignal;
  // Level 0 only clears the matrix. Other levels start from the flags already in GPOsignal, so it
  // must already be sized n × nm.
  if (level == 0) {
    sig.assign(sz(n), i8vector(sz(nm), 0));
    return;
  }
  // Repeats until a round adds no flag. Flags only go from 0 to 1, so the loop ends.
  for (int round = 1;; ++round) {
    int down = 0, up = 0;
    // Level 2 alone also passes a flag from a parent to a child whose oric is 0, 2 or 3.
    if (level == 2)
      for (int i = 0; i < n; ++i)
        for (int e = prep.off.begin(i); e < prep.off.end(i); ++e) {
          const int o = prep.off.child[sz(e)];
          for (int k = 0; k < nm; ++k) {
            if (!sig[sz(i)][sz(k)] || sig[sz(o)][sz(k)]) continue;
            const int c = run.mrkrlcs[sz(k)].oric[sz(o)];
            if (c == 0 || c == 2 || c == 3) {
              sig[sz(o)][sz(k)] = 1;
              ++down;
            }
          }
        }
    for (int o = 0; o < n; ++o) {
      const int p1 = mk::first_parent(run, o);
      if (p1 < 0) continue;
      const int p2 = mk::second_parent(run, o);
      for (int p : {p1, p2}) {
        if (p < 0) continue;
        for (int k = 0; k < nm; ++k) {
          // Every non-zero level passes a flag from a child up to a parent whose oric is 1 or 2.
          if (!sig[sz(o)][sz(k)] || sig[sz(p)][sz(k)]) continue;
          const int c = run.mrkrlcs[sz(k)].oric[sz(p)];
          if (c == 1 || c == 2) {
            sig[sz(p)][sz(k)] = 1;
            ++up;
          }
        }
      }
    }
    oprintf(run.con(), "\nBuildGPOsignal(%d): iteration %2d, added entries %d (down) %d (up)", level, round, down, up);
    if (down + up == 0) break;
  }
}

void ResetCountPhases(Run& run) {
  // Counts are cleared only under model.indicQTL 2, and phase_index is reset to -1.
  if (run.par.model.indicQTL != 2) return;
  for (MarkerLocus& L : run.mrkrlcs) {
    std::fill(L.phase_count.begin(), L.phase_count.end(), 0);
    std::fill(L.phase_index.begin(), L.phase_index.end(), -1);
    for (ivector& h : L.haplo_counts) std::fill(h.begin(), h.end(), 0);
  }
  run.par.n_phase_samples = 0;
}

}  // namespace morvane
