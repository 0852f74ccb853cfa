// Phases of plants whose origin cannot be traced at a marker (oric 1 or 2),
// revised from the origins at the nearest traceable markers; phases that
// inform no scored offspring.
#include <cmath>

#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/format.h"

namespace morvane {

namespace {
// A negative index converts to a very large size, so each caller passes only indices that are zero
// or more.
inline size_t sz(int i) { return static_cast<size_t>(i); }

// Sets the genotype of plant i at marker k to missing; code is the
// consistency code that records why.
void delete_genotype(Run& run, const mk::OffspringLists& off, int k, int i, int code_observed, int code_missing) {
  // Alleles and phases become 99, the value the code reads as missing, and heho becomes 2, the
  // value the other passes treat as not scored.
  MarkerLocus& L = run.mrkrlcs[sz(k)];
  L.allele1[sz(i)] = L.allele2[sz(i)] = 99;
  L.phase1[sz(i)] = L.phase2[sz(i)] = 99;
  L.oric[sz(i)] = 5;
  L.heho[sz(i)] = 2;
  // code_missing is chosen when either original allele was already 99, so the error code separates
  // a genotype that was read but removed from one that never existed; DeleteNIPhases passes 7 and
  // 9, the phase pass 11 and 12.
  L.error_code[sz(i)] = static_cast<std::int8_t>(L.orig_allele1[sz(i)] == 99 || L.orig_allele2[sz(i)] == 99
                                                     ? code_missing
                                                     : code_observed);
  // The plant's own origins become 9, which every caller skips as unknown, before its offspring's
  // origins are reset for marker k.
  set_origins(run, k, i, 9, 9);
  reset_offspring_origins(run, off, k, i);
}

// h picks the homologue: 0 reads gpo1, any other value reads gpo2.
int origin_of(const Run& run, int k, int i, int h) {
  const MarkerOrigins& o = run.mrkrlcs2[sz(k)];
  return h == 0 ? o.gpo1[sz(i)] : o.gpo2[sz(i)];
}
}  // namespace

// For each plant with a parent, markers whose origin cannot be traced (oric 1 or 2) get an origin
// predicted per homologue from the nearest usable flanks; m[h] is 1 on a mismatch, 0 on a match
// and -1 when nothing can be compared.
void UpdateAmbiguousPhasesOffspring(Run& run, PhasePrep& prep, int pass) {
  mk::console_banner(run, "UPDATE AMBIGUOUS PHASES OFFSPRING");
  oprintf(run.con(), "\n(see file '%s' for details)", kMarkerLogName);
  mk::MarkerLog log(run);
  log.put(mk::banner("UPDATE AMBIGUOUS PHASES OFFSPRING"));
  const int n = static_cast<int>(run.obs.size());
  const mk::OffspringLists& off = prep.off;
  int exchanged = 0, deleted = 0;
  for (int i = 0; i < n; ++i) {
    const IndivRecord& me = run.obs[sz(i)];
    if (me.parent1 <= 0) continue;
    const bool selfbred = me.inbred_source == me.parent1;
    for (const ChromRecord& c : run.chr) {
      if (!c.included || c.first_marker < 0) continue;
      bool reported[2] = {false, false};
      // A flank must show origin 0 or 1 and must not itself be an untraceable marker, so one
      // predicted origin never feeds another.
      auto usable = [&](int k, int h) {
        const int o = origin_of(run, k, i, h);
        const int oc = run.mrkrlcs[sz(k)].oric[sz(i)];
        return (o == 0 || o == 1) && oc != 1 && oc != 2;
      };
      for (int k = c.first_marker; k <= c.last_marker; ++k) {
        MarkerLocus& L = run.mrkrlcs[sz(k)];
        const int oc = L.oric[sz(i)];
        if (oc != 1 && oc != 2) continue;
        if (origin_of(run, k, i, 0) == 9 && origin_of(run, k, i, 1) == 9) continue;
        int m[2];
        bool dispute[2] = {false, false};
        for (int h = 0; h < 2; ++h) {
          int left = -1, right = -1;
          for (int t = k - 1; t >= c.first_marker; --t)
            if (usable(t, h)) {
              left = t;
              break;
            }
          // The group's last marker is a valid right flank too.
          for (int t = k + 1; t <= c.last_marker; ++t)
            if (usable(t, h)) {
              right = t;
              break;
            }
          int p = -1;
          // On disagreement the nearer flank wins and ties go left: marker at 1.15, left 1.10 with
          // origin 0, right 1.30 with origin 1 gives dl 0.05, dr 0.15, so p = 0 and the homologue
          // is marked disputed.
          if (left >= 0 && right >= 0) {
            const int ol = origin_of(run, left, i, h), orr = origin_of(run, right, i, h);
            if (ol == orr) {
              p = ol;
            } else {
              dispute[h] = true;
              const double dl = std::fabs(L.genome_pos - run.mrkrlcs[sz(left)].genome_pos);
              const double dr = std::fabs(run.mrkrlcs[sz(right)].genome_pos - L.genome_pos);
              p = dl <= dr ? ol : orr;
            }
          } else if (left >= 0 || right >= 0) {
            p = origin_of(run, left >= 0 ? left : right, i, h);
          } else if (!reported[h]) {
            reported[h] = true;
            log.printf(h == 0 ? "\nNo info GPO: Ind %s, Chr %s - 1st homologue"
                              : "\nNo info GPO: Ind %s, Chr %s - 2nd homologue",
                       me.name.c_str(), c.name.c_str());
          }
          const int o = origin_of(run, k, i, h);
          m[h] = p < 0 || o == 9 ? -1 : (o != p ? 1 : 0);
        }
        // A match only confirms when both flanks agreed; a disputed match cannot protect the other
        // homologue.
        const bool confirms[2] = {m[0] == 0 && !dispute[0], m[1] == 0 && !dispute[1]};
        // Phases the user locked are never changed or deleted.
        if (L.locked[sz(i)]) continue;
        // GPOsignal is set by SampleMarkerPhasesParents only where the plant had informative
        // offspring; without it the genotype is deleted on pass 1 for plants that are not selfbred
        // and left alone otherwise.
        if (!prep.GPOsignal[sz(i)][sz(k)]) {
          if (pass == 1 && !selfbred) {
            delete_genotype(run, off, k, i, 11, 12);
            ++deleted;
          }
          continue;
        }
        // One homologue contradicts its flanks and the other does not confirm, so exchanging the
        // phases may fix both; it is done only when at most two offspring with origin 0 or 3
        // inherited a known origin from this plant, as those offspring's origins were derived from
        // the current phases.
        if ((m[0] == 1 && !confirms[1]) || (m[1] == 1 && !confirms[0])) {
          int informed = 0;
          for (int e = off.begin(i); e < off.end(i); ++e) {
            const int o = off.child[sz(e)];
            const int oo = L.oric[sz(o)];
            if (origin_of(run, k, o, off.side[sz(e)]) != 9 && (oo == 0 || oo == 3)) ++informed;
          }
          if (informed <= 2) {
            std::swap(L.phase1[sz(i)], L.phase2[sz(i)]);
            setgpori_report(run, k, i);
            reset_offspring_origins(run, off, k, i);
            ++exchanged;
          }
          continue;
        }
        // Reaching this with m[h] == 1 means the other homologue confirms, so an exchange would
        // break it; the genotype is deleted instead.
        if (pass == 1 && !selfbred &&
            ((m[0] == 1 && !dispute[0] && confirms[1]) || (m[1] == 1 && !dispute[1] && confirms[0]))) {
          delete_genotype(run, off, k, i, 11, 12);
          ++deleted;
        }
      }
    }
  }
  log.printf("\nPhases exchanged %d, genotypes deleted %d", exchanged, deleted);
}

// Builds its own offspring lists and, for each parent and each scored unlocked marker, counts
// offspring with a known origin from this parent: k1 scored, k2 unscored.
void DeleteNIPhases(Run& run) {
  mk::console_banner(run, "DELETION OF NON-INFORMATIVE PHASES");
  mk::MarkerLog log(run);
  log.put(mk::banner("DELETION OF NON-INFORMATIVE PHASES"));
  mk::OffspringLists off;
  off.build(run);
  const int n = static_cast<int>(run.obs.size());
  const int nm = run.par.n_markers;
  int deletions = 0;
  for (int i = 0; i < n; ++i) {
    if (!off.has_offspring(i)) continue;
    for (int k = 0; k < nm; ++k) {
      MarkerLocus& L = run.mrkrlcs[sz(k)];
      if (L.heho[sz(i)] == 2 || L.locked[sz(i)]) continue;
      int k1 = 0, k2 = 0;
      for (int e = off.begin(i); e < off.end(i); ++e) {
        const int o = off.child[sz(e)];
        if (origin_of(run, k, o, off.side[sz(e)]) == 9) continue;
        if (L.heho[sz(o)] != 2) ++k1;
        else ++k2;
      }
      // A genotype is deleted only when every such offspring is unscored: three offspring with
      // known origin, all heho 2, give k1 0 and k2 3. A deletion sets heho of i to 2, so if i is a
      // child of a plant examined later it counts in that plant's k2.
      if (k1 == 0 && k2 > 0) {
        log.printf("\nInd %20s, Loc %20s,gpoS %2d", run.obs[sz(i)].name.c_str(), L.name.c_str(), k2);
        delete_genotype(run, off, k, i, 7, 9);
        ++deletions;
      }
    }
  }
  if (deletions > 0) oprintf(run.con(), "\n\n\t(see file '%s' for details) : %d Deletions!", kMarkerLogName, deletions);
}

}  // namespace morvane
