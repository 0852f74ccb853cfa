// Allele coding and the cleaning steps around the segregation check.
#include <algorithm>

#include "markers/marker_common.h"
#include "markers/markers.h"
#include "numlib/format.h"

namespace morvane {

using mk::MarkerLog;

namespace {

size_t sz(int i) { return static_cast<size_t>(i); }

bool locus_has_null(const MarkerLocus& L) { return L.has_putative_null != 0 || L.has_confirmed_null != 0; }

}  // namespace

std::string StringMarkerAllele(const Run& run, int locus, int value) {
  const MarkerLocus& L = run.mrkrlcs[sz(locus)];
  // Null and missing codes are mapped before the range check, since they lie outside 1..n_alleles.
  if (value == -1) return run.par.nullalleleP;
  if (value == -2) return run.par.nullalleleC;
  // 99 is always the missing code, also at a locus of 98 alleles where it
  // equals n_alleles + 1.
  if (value == 99) return "-";
  // Coded null alleles are n_alleles+1, or n_alleles itself at a locus that has a null slot.
  if (value == L.n_alleles + 1 || (value == L.n_alleles && locus_has_null(L))) return "null";
  if (value < 1 || value > L.n_alleles)
    fatal("\nERROR in StringMarkerAllele(): locus %s,value %d\naborting Morvane (%s)", L.name.c_str(), value, kVersion);
  // An excluded locus reaches this point only with in-range codes, and shows "E" instead of its
  // labels.
  if (L.excluded) return "E";
  const int label = L.allele_labels[sz(value - 1)];
  // A SNP label from 1 to 5 picks the letter at that place in "ACGTB"; any other label prints as a
  // number.
  if (L.is_snp && label >= 1 && label <= 5) return std::string(1, "ACGTB"[label - 1]);
  return strfmt("%d", label);
}

int CheckHtzInbred_M(const Run& run, int individual, int first, int last) {
  // The locus range is clipped to the existing loci; the result is 1 as soon as one locus has heho
  // 1 for the individual.
  for (int m = std::max(first, 0); m <= last && m < static_cast<int>(run.mrkrlcs.size()); ++m)
    if (run.mrkrlcs[sz(m)].heho[sz(individual)] == 1) return 1;
  return 0;
}

// For each locus, collects the distinct nonzero raw scores and reserves one allele for all null
// codes together. It recodes positive scores to their rank 1..n and missing 0 to 99, leaves -1 and
// -2 as they are, and copies the result to orig_allele1 and orig_allele2. Example: raw scores
// {134, 0, -2, 130, -1} give labels [130, 134, -1], n = 3, with 130→1, 134→2 and 0→99.
void CodeMarkerAlleles(Run& run) {
  mk::console_banner(run, "CODE MARKER ALLELES");
  const int ni = static_cast<int>(run.obs.size());
  std::vector<int> values;
  values.reserve(sz(2 * ni));
  int widest = run.par.max_alleles;
  for (size_t m = 0; m < run.mrkrlcs.size(); ++m) {
    MarkerLocus& L = run.mrkrlcs[m];
    const int locus_no = static_cast<int>(m) + 1;
    // Null scores become 1 too, so an excluded locus with any score ends with one allele and no
    // null flags.
    if (L.excluded) {
      // An excluded marker is made monomorphic: every score becomes allele 1.
      for (int i = 0; i < ni; ++i) {
        if (L.allele1[sz(i)] != 0) L.allele1[sz(i)] = 1;
        if (L.allele2[sz(i)] != 0) L.allele2[sz(i)] = 1;
      }
    }
    values.clear();
    for (int i = 0; i < ni; ++i) {
      for (int a : {L.allele1[sz(i)], L.allele2[sz(i)]}) {
        if (a == 0) continue;
        if (a < -2)
          fatal(
              "\n\nERROR in function 'CodeMarkerAlleles()'\n negative allele score (%d) for marker locus [%d] "
              "%s\n\nAborting Morvane%s",
              a, locus_no, L.name.c_str(), kVersion);
        values.push_back(a);
      }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    L.has_putative_null = 0;
    L.has_confirmed_null = 0;
    // After sorting, -2 and -1 can only lead the list, in that order.
    if (!values.empty() && values[0] == -2) {
      L.has_confirmed_null = 1;
      if (values.size() > 1 && values[1] == -1) L.has_putative_null = 1;
    } else if (!values.empty() && values[0] == -1) {
      L.has_putative_null = 1;
    }
    const int nulls = L.has_putative_null + L.has_confirmed_null;
    const int n = static_cast<int>(values.size()) - nulls + (nulls > 0 ? 1 : 0);
    // 99 is the missing code, so codes must stay at or below 98.
    if (n > 98)
      fatal(
          "\n\nERROR in function 'CodeMarkerAlleles()'\n too many alleles (%d) for marker locus [%d] %s\n Please "
          "report this message a.s.a.p. \n aborting Morvane%s",
          n, locus_no, L.name.c_str(), kVersion);
    if (n == 0)
      fatal(
          "\n\nERROR in function 'CodeMarkerAlleles()'\n no alleles scored for marker locus  [%d] %s\n\nSuggestion:\n "
          "fill in some uninformative allele scores, e.g., all '1'\n\nAborting Morvane%s",
          locus_no, L.name.c_str(), kVersion);
    // One spare slot: the hidden-null screen may add a null allele later.
    if (static_cast<int>(L.allele_labels.size()) < n + 1) L.allele_labels.resize(sz(n + 1), 0);
    if (static_cast<int>(L.allele_freq.size()) < n + 1) L.allele_freq.resize(sz(n + 1), 0.0);
    std::vector<int> positive(values.begin() + nulls, values.end());
    for (int k = 0; k < static_cast<int>(positive.size()); ++k) L.allele_labels[sz(k)] = positive[sz(k)];
    if (nulls > 0) L.allele_labels[sz(n - 1)] = -1;
    for (int k = 0; k < n; ++k) L.allele_freq[sz(k)] = 1.0 / n;
    L.n_alleles = n;
    widest = std::max(widest, n);
    for (int i = 0; i < ni; ++i) {
      for (std::int16_t* a : {&L.allele1[sz(i)], &L.allele2[sz(i)]}) {
        // positive is sorted and distinct, so lower_bound gives the score's rank.
        if (*a > 0)
          *a = static_cast<std::int16_t>(
              1 + (std::lower_bound(positive.begin(), positive.end(), static_cast<int>(*a)) - positive.begin()));
        else if (*a == 0)
          *a = 99;
      }
    }
    L.orig_allele1.assign(L.allele1.begin(), L.allele1.end());
    L.orig_allele2.assign(L.allele2.begin(), L.allele2.end());
  }
  if (run.REDprint == 1) return;

  std::string t = "\n\nlocus.....          Alleles...";
  for (int k = 0; k < widest - 2; ++k) t += " ....";
  t += " Counts....";
  for (int k = 0; k < widest - 2; ++k) t += " ....";
  std::vector<int> counts;
  for (size_t m = 0; m < run.mrkrlcs.size(); ++m) {
    const MarkerLocus& L = run.mrkrlcs[m];
    t += strfmt("\n%-20s ", L.name.c_str());
    for (int k = 0; k < widest; ++k) t += k < L.n_alleles ? strfmt(" %4d", L.allele_labels[sz(k)]) : "    .";
    t += " ";
    counts.assign(sz(L.n_alleles), 0);
    for (int i = 0; i < ni; ++i) {
      for (int a : {L.allele1[sz(i)], L.allele2[sz(i)]}) {
        // Both null codes count in the last column, the null slot.
        if (a == -1 || a == -2)
          ++counts[sz(L.n_alleles - 1)];
        else if (a >= 1 && a <= L.n_alleles)
          ++counts[sz(a - 1)];
      }
    }
    for (int c : counts) t += strfmt(" %4d", c);
  }
  run.con() << t;
  run.con().flush();
}

// Works on coded scores (99 missing) and changes each genotype at most once. A null beside a
// missing score, or two putative nulls, become fully missing. A half-missing genotype is counted,
// and its known score is moved to the first place. In an observed pair, a null in first place is
// moved to second.
void CleanSpuriousAlleles(Run& run) {
  mk::console_banner(run, "SCREEN SUSPICIOUS MARKER ALLELES");
  MarkerLog log(run);
  log.put(mk::banner("SCREEN SUSPICIOUS MARKER ALLELES\n"));
  const int ni = static_cast<int>(run.obs.size());
  bool any_del = false, any_part = false, any_reord = false;
  for (MarkerLocus& L : run.mrkrlcs) {
    int n_del = 0, n_part = 0, n_reord = 0;
    for (int i = 0; i < ni; ++i) {
      auto& a0 = L.allele1[sz(i)];
      auto& a1 = L.allele2[sz(i)];
      const bool null0 = a0 == -1 || a0 == -2;
      const bool null1 = a1 == -1 || a1 == -2;
      if ((null0 && a1 == 99) || (a0 == -1 && a1 == -1) || (null1 && a0 == 99)) {
        log.printf("\nDeletion %s, %s,   %d,%d", run.obs[sz(i)].name.c_str(), L.name.c_str(), a0, a1);
        a0 = 99;
        a1 = 99;
        ++n_del;
        continue;
      }
      if ((a0 == 99) != (a1 == 99)) {
        ++n_part;
        if (a0 == 99 && a1 > 0) {
          a0 = a1;
          a1 = 99;
          ++n_reord;
        }
        continue;
      }
      if (a0 != 99 && a1 != 99 && a1 != -1) {
        if (a0 == -1) {
          a0 = a1;
          a1 = -1;
          ++n_reord;
        }
        if (a0 == -2) {
          a0 = a1;
          a1 = -2;
          ++n_reord;
        }
      }
    }
    if (n_del > 0) log.printf("\n%d Deletion  spurious genotypes for marker %s", n_del, L.name.c_str());
    if (n_part > 0) log.printf("\n%d Partially observed genotypes for marker %s", n_part, L.name.c_str());
    if (n_reord > 0) log.printf("\n%d Reordered observed genotypes for marker %s", n_reord, L.name.c_str());
    any_del |= n_del > 0;
    any_part |= n_part > 0;
    any_reord |= n_reord > 0;
  }
  std::ostream& con = run.con();
  if (any_del) con << "\nDeletions!";
  if (any_part) con << "\nIncompletions!";
  if (any_reord) con << "\nReorderings!";
  if (any_del || any_part || any_reord)
    oprintf(con, "\n(see file '%s' for details)", kMarkerLogName);
  else
    oprintf(con, "\nOK");
}

// Breadth-first search from individual through parents that qualify at this locus: homozygous,
// missing on either side, or a putative null. The individual itself is not tested, and the search
// does not pass through a parent that fails. Returns the count, with the list trimmed to it.
int FindHomozAncestors(const Run& run, int locus, int individual, std::vector<int>& list) {
  const MarkerLocus& L = run.mrkrlcs[sz(locus)];
  const int ni = static_cast<int>(run.obs.size());
  list.assign(sz(ni), -1);
  std::vector<char> listed(sz(ni), 0);
  list[0] = individual;
  listed[sz(individual)] = 1;
  int n = 1;
  auto qualifies = [&](int j) {
    const int a = L.allele1[sz(j)], b = L.allele2[sz(j)];
    return a == b || a == 99 || b == 99 || a == -1 || b == -1;
  };
  for (int e = 0; e < n; ++e) {
    const int i = list[sz(e)];
    // A negative first parent marks an individual with no known parents.
    if (mk::first_parent(run, i) >= 0) {
      for (int p : {mk::first_parent(run, i), mk::second_parent(run, i)}) {
        if (p < 0 || listed[sz(p)] || !qualifies(p)) continue;
        listed[sz(p)] = 1;
        list[sz(n++)] = p;
      }
    }
    // Every individual enters the list once, so it never outgrows the
    // pedigree; the stop guards the bound all the same.
    if (n > ni)
      fatal("\nERROR: too many ancestors in function FindHomozAncestors()\n n = %d\n NOW exiting Morvane, %s %s\n", n,
            kVersion, kVersionDate);
  }
  list.resize(sz(n));
  return n;
}

int NullAllelesToHomozygotes(Run& run) {
  mk::console_banner(run, "NULL ALLELES TO HOMOZYGOTE GENOTYPES");
  MarkerLog log(run);
  log.put(mk::banner("NULL ALLELES TO HOMOZYGOTE GENOTYPES") + "\n" + mk::kDash79 + "\n");
  const int ni = static_cast<int>(run.obs.size());
  int total = 0;
  for (MarkerLocus& L : run.mrkrlcs) {
    if (!L.has_putative_null) continue;
    int count = 0;
    for (int i = 0; i < ni; ++i) {
      auto& a0 = L.allele1[sz(i)];
      auto& a1 = L.allele2[sz(i)];
      // After the first -1 both scores are 99, so each genotype counts once.
      for (auto* a : {&a0, &a1}) {
        if (*a != -1) continue;
        a0 = 99;
        a1 = 99;
        L.error_code[sz(i)] = 4;
        ++count;
      }
    }
    if (count > 0) {
      log.printf("\nMarker %s : %d putative null-alleles to missing(20061221)", L.name.c_str(), count);
      // The console note is printed only for the first locus that has conversions.
      if (total == 0) oprintf(run.con(), "\nPutative alleles found!\n(see file '%s' for details)", kMarkerLogName);
    }
    total += count;
  }
  if (total == 0) oprintf(run.con(), "\nNo putative alleles found");
  return total;
}

void UniformConNullAlleles(Run& run) {
  for (MarkerLocus& L : run.mrkrlcs) {
    // A locus with a confirmed null has its null allele as allele n_alleles;
    // at 98 alleles n_alleles + 1 would be the missing code, so the null
    // allele itself is used there.
    const int code = L.n_alleles + 1 < 99 ? L.n_alleles + 1 : L.n_alleles;
    for (i16vector* v : {&L.allele1, &L.allele2})
      for (auto& a : *v)
        if (a == -2) a = code;
  }
}

void DeletePartialGenotypes(Run& run) {
  mk::console_banner(run, "DELETION OF PARTIALLY KNOWN MARKER GENOTYPES");
  MarkerLog log(run);
  log.put(mk::banner("DELETE PARTIALLY KNOWN MARKER GENOTYPES") + "\n" + mk::kDash79 + "\n");
  const int ni = static_cast<int>(run.obs.size());
  int count = 0;
  for (int i = 0; i < ni; ++i) {
    for (size_t m = 0; m < run.mrkrlcs.size(); ++m) {
      MarkerLocus& L = run.mrkrlcs[m];
      auto& a0 = L.allele1[sz(i)];
      auto& a1 = L.allele2[sz(i)];
      // Skips genotypes that are fully known or fully missing; only one-sided ones are deleted,
      // with error code 5.
      if ((a0 == 99) == (a1 == 99)) continue;
      if (log.on()) {
        const int present = a0 == 99 ? a1 : a0;
        log.printf("\nDeletion: %s %s%6s,%-6s", run.obs[sz(i)].name.c_str(), L.name.c_str(),
                   StringMarkerAllele(run, static_cast<int>(m), present).c_str(),
                   StringMarkerAllele(run, static_cast<int>(m), 99).c_str());
      }
      a0 = 99;
      a1 = 99;
      L.error_code[sz(i)] = 5;
      ++count;
    }
  }
  if (count > 0)
    oprintf(run.con(), "\nDeletion of partially known genotypes (n=%d)\n(see file '%s' for details)", count,
            kMarkerLogName);
}

}  // namespace morvane
