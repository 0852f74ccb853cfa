// Screen for null alleles hidden behind homozygous genotypes: a homozygous
// parent whose offspring show a different homozygous genotype most likely
// carries a null allele (or the scores are wrong).
#include <cstdlib>
#include <fstream>

#include "markers/marker_common.h"
#include "markers/markers.h"
#include "numlib/format.h"
#include "numlib/outfile.h"

namespace morvane {

namespace {

size_t sz(int i) { return static_cast<size_t>(i); }

struct ParentStats {
  int nP = 0, nPerr = 0, nPerrMateOK = 0, nPmiss = 0, nPmissMatehNA = 0;
  bool stored = false;
};

}  // namespace

void ScreenHiddenSnpNullAlleles(Run& run) {
  const int T = run.par.nullalleleHidden;
  const int threshold = std::abs(T);
  CheckedOutFile csv;
  const bool report = run.REDprint != 1;
  if (report) {
    mk::open_report(csv, run.work_path("hiddenNullAlleles.csv"));
    csv << "SNPname,IDname,a1.old,a2.old,a1.new,a2.new,nP,nPerr"
        << ",nPerrMateOK,nPmiss,nPmissMatehNA";
  }
  mk::console_banner(run, "SCREEN HIDDEN NULL MARKER ALLELES");

  const int ni = static_cast<int>(run.obs.size());
  mk::OffspringLists kids;
  kids.build(run);
  std::vector<ParentStats> stats(sz(ni));
  // mark[0]: parent with opposing homozygous offspring; mark[1]: such an
  // offspring; mark[2]: parent of a missing offspring with a mate homozygous
  // for the same allele; mark[3]: that mate.
  std::vector<char> mark[4];
  std::vector<int> ancestors;

  for (size_t m = 0; m < run.mrkrlcs.size(); ++m) {
    MarkerLocus& L = run.mrkrlcs[m];
    i16vector& a1 = L.allele1;
    i16vector& a2 = L.allele2;
    std::fill(stats.begin(), stats.end(), ParentStats{});
    for (auto& mv : mark) mv.assign(sz(ni), 0);

    for (int P = 0; P < ni; ++P) {
      const int x = a1[sz(P)];
      if (x == 99 || a2[sz(P)] != x) continue;
      ParentStats s;
      for (int k = kids.begin(P); k < kids.end(P); ++k) {
        const int O = kids.child[sz(k)];
        const int M = kids.mate[sz(k)];
        ++s.nP;
        const int y = a1[sz(O)];
        if (y != 99 && a2[sz(O)] == y && y != x) {
          ++s.nPerr;
          mark[0][sz(P)] = 1;
          mark[1][sz(O)] = 1;
          if (M >= 0 && (a1[sz(M)] == y || a2[sz(M)] == y)) ++s.nPerrMateOK;
        } else if (y == 99 && a2[sz(O)] == 99) {
          ++s.nPmiss;
          if (M >= 0 && a1[sz(M)] == x && a2[sz(M)] == x) {
            ++s.nPmissMatehNA;
            mark[2][sz(P)] = 1;
            mark[3][sz(M)] = 1;
          }
        }
      }
      if (s.nPerr > 0 || s.nPmiss > 0) {
        s.stored = true;
        stats[sz(P)] = s;
      }
    }

    int sum = 0;
    for (const ParentStats& s : stats) sum += s.nPerr;
    if (sum >= threshold) {
      int n_parents = 0;
      for (int P = 0; P < ni; ++P) {
        if (!mark[0][sz(P)]) continue;
        ++n_parents;
        const int p = a1[sz(P)] != 99 ? a1[sz(P)] : L.orig_allele1[sz(P)];
        for (int k = kids.begin(P); k < kids.end(P); ++k) {
          const int O = kids.child[sz(k)];
          const int u = a1[sz(O)];
          if (mark[0][sz(O)] || u == 99 || a2[sz(O)] != u) continue;
          if (T < 0) {
            a1[sz(O)] = 99;
            a2[sz(O)] = 99;
          } else if (u != p) {
            a2[sz(O)] = -2;
          }
        }
        FindHomozAncestors(run, static_cast<int>(m), P, ancestors);
        for (int A : ancestors) {
          // Only the homozygous, scored members of the list carry the null.
          if (a1[sz(A)] == 99 || a1[sz(A)] != a2[sz(A)]) continue;
          if (T < 0) {
            a1[sz(A)] = 99;
            a2[sz(A)] = 99;
          } else if (A == P) {
            a2[sz(A)] = -2;
          } else if (a2[sz(A)] != -2) {
            a2[sz(A)] = -1;
          }
        }
      }
      // A confirmed null passes on to homozygous offspring (parents come
      // before their offspring, so it travels down the pedigree in one pass).
      for (int I = 0; I < ni; ++I) {
        int t;
        if (a2[sz(I)] == -2)
          t = a1[sz(I)];
        else if (a1[sz(I)] == -2)
          t = a2[sz(I)];
        else
          continue;
        // Only a genotype with an observed allele passes the null on: a
        // null homozygote's offspring that look null homozygous fit it.
        if (t == 99 || t < 1) continue;
        for (int k = kids.begin(I); k < kids.end(I); ++k) {
          const int O = kids.child[sz(k)];
          const int v = a1[sz(O)];
          if (v == 99 || a2[sz(O)] != v) continue;
          if (v == t) {
            a1[sz(O)] = 99;
            a2[sz(O)] = 99;
          } else {
            a2[sz(O)] = -2;
          }
        }
      }
      oprintf(run.con(), "\nLCS %d,%s hidden NULL alleles: %d parents!", static_cast<int>(m) + 1, L.name.c_str(),
              n_parents);
      // Missing genotypes (T < 0) need no null allele at the locus.
      if (T > 0 && L.has_putative_null == 0) {
        L.has_putative_null = 1;
        if (L.has_confirmed_null == 0) {
          // The added null allele must stay below the missing code 99.
          if (L.n_alleles + 1 > 98)
            fatal(
                "\n\nERROR in function 'CodeMarkerAlleles()'\n too many alleles (%d) for marker locus [%d] %s\n "
                "Please report this message a.s.a.p. \n aborting Morvane%s",
                L.n_alleles + 1, static_cast<int>(m) + 1, L.name.c_str(), kVersion);
          if (static_cast<int>(L.allele_labels.size()) < L.n_alleles + 1) L.allele_labels.resize(sz(L.n_alleles + 1));
          if (static_cast<int>(L.allele_freq.size()) < L.n_alleles + 1) L.allele_freq.resize(sz(L.n_alleles + 1));
          L.allele_labels[sz(L.n_alleles)] = -1;
          ++L.n_alleles;
          for (int k = 0; k < L.n_alleles; ++k) L.allele_freq[sz(k)] = 1.0 / L.n_alleles;
          L.has_confirmed_null = 1;
        }
      }
    }

    if (!report) continue;
    for (int I = 0; I < ni; ++I) {
      const ParentStats& s = stats[sz(I)];
      if (!s.stored) continue;
      const int mi = static_cast<int>(m);
      csv << strfmt("\n%s,%s", L.name.c_str(), run.obs[sz(I)].name.c_str());
      for (int v : {int{L.orig_allele1[sz(I)]}, int{L.orig_allele2[sz(I)]}, int{a1[sz(I)]}, int{a2[sz(I)]}})
        csv << strfmt(",%s", StringMarkerAllele(run, mi, v).c_str());
      csv << strfmt(",%d,%d,%d,%d,%d", s.nP, s.nPerr, s.nPerrMateOK, s.nPmiss, s.nPmissMatehNA);
    }
  }
}

}  // namespace morvane
