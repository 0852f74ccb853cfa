// Pedigree structure: child and sibling chains, absorbed final progeny and
// their matings, descendant lists.

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "input/input.h"
#include "input/input_text.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"

namespace morvane {

namespace {

// InitFPMating reserves 50 slots per mating, but only this many are filled.
constexpr int kFinalSlots = 10;  // absorbed offspring listed per mating

// The parent that gives the second gamete of individual o (0 for founders):
// the second parent of a cross, the first parent of a selfing or doubled
// haploid.
int second_gamete_parent(const IndivRecord& o) {
  // A founder, or an individual with no known first parent, yields 0, as does an unknown second
  // parent of a cross.
  if (o.parent1 <= 0) return 0;
  if (o.parent2 > 0) return o.parent2;
  return o.parent2 == kSelfed || o.parent2 == kDoubledHaploid ? o.parent1 : 0;
}

// Calls f(child) for every child in both chains of individual i (1-based).
template <class F>
void for_children(const std::vector<IndivRecord>& obs, int i, F f) {
  // A selfed or doubled-haploid child lies in both chains of its parent, so f sees it twice;
  // callers remove the duplicates.
  for (int c = obs[static_cast<size_t>(i - 1)].first_child_p1; c != 0; c = obs[static_cast<size_t>(c - 1)].next_sib_p1)
    f(c);
  for (int c = obs[static_cast<size_t>(i - 1)].first_child_p2; c != 0; c = obs[static_cast<size_t>(c - 1)].next_sib_p2)
    f(c);
}

void put_stars(std::string& out) { out.append(79, '*'); }

}  // namespace

void InitDescendants(RunParams& par, int n_desc, int n_descFP) {
  // One entry more than the lists hold, so after find_desc copies them in, the last entry stays
  // -1; negative counts give a single -1.
  par.desc_list.assign(static_cast<size_t>(std::max(0, n_desc)) + 1, -1);
  par.descFP_list.assign(static_cast<size_t>(std::max(0, n_descFP)) + 1, -1);
}

void InitFPMating(Run& run, int n_individuals, int n_slots) {
  FinalProgRecord proto;
  proto.finals.assign(static_cast<size_t>(std::max(0, n_slots)), 0);
  // One record per individual, each with n_slots zeroed offspring slots.
  run.FinalProg.assign(static_cast<size_t>(std::max(0, n_individuals)), proto);
}

void FreeFPMating(Run& run) {
  run.FinalProg.clear();
  run.FinalProg.shrink_to_fit();
}

void IdentifyProgeny(Run& run) {
  RunParams& par = run.par;
  std::vector<IndivRecord>& obs = run.obs;
  std::ostream& con = run.con();
  const int n = static_cast<int>(obs.size());
  auto at = [&](int number) -> IndivRecord& { return obs[static_cast<size_t>(number - 1)]; };

  // This is the first writer of "check.log" in a run: start it anew, so the
  // mating table below and the descendant lists of find_desc both survive.
  if (run.REDprint == 0) CheckedOutFile(run.work_path("check.log"));

  for (IndivRecord& o : obs) o.first_child_p1 = o.first_child_p2 = o.next_sib_p1 = o.next_sib_p2 = 0;
  // j ascends, so each first_child field takes the lowest-numbered child.
  for (int j = 1; j <= n; ++j) {
    const IndivRecord& o = at(j);
    if (o.parent1 > 0 && at(o.parent1).first_child_p1 == 0) at(o.parent1).first_child_p1 = j;
    const int s = second_gamete_parent(o);
    if (s > 0 && at(s).first_child_p2 == 0) at(s).first_child_p2 = j;
  }
  ivector last1(static_cast<size_t>(n) + 1, 0), last2(static_cast<size_t>(n) + 1, 0);
  // Scanning down, last1 and last2 hold the lowest later child seen so far, so the chains run in
  // ascending order. Example: children 3, 7 and 9 of parent 2 give next_sib_p1 7→9 and 3→7, with 9
  // ending the chain.
  for (int j = n; j >= 1; --j) {
    IndivRecord& o = at(j);
    if (o.parent1 <= 0) continue;
    o.next_sib_p1 = last1[static_cast<size_t>(o.parent1)];
    last1[static_cast<size_t>(o.parent1)] = j;
    const int s = second_gamete_parent(o);
    if (s > 0) {
      o.next_sib_p2 = last2[static_cast<size_t>(s)];
      last2[static_cast<size_t>(s)] = j;
    }
  }
  if (!par.absorbFP) return;

  // Absorbed final progeny: crosses of two different individuals, without
  // children and without informative marker scores. The scores are still as
  // read from the data file (coding to 1..n with 99 for missing comes later):
  // every positive score is an allele label, also 99 and above (fragment
  // sizes), while 0 is missing and negative codes are null alleles.
  InitFPMating(run, n, 50);
  std::vector<int> informative(static_cast<size_t>(n), 0);
  // Without a QTL indicator nothing counts as informative, so marker scores never block
  // absorption.
  if (par.model.indicQTL > 0)
    for (const MarkerLocus& mk : run.mrkrlcs)
      for (int j = 0; j < n; ++j) {
        const int a = mk.allele1[static_cast<size_t>(j)], b = mk.allele2[static_cast<size_t>(j)];
        informative[static_cast<size_t>(j)] += (a >= 1) + (b >= 1);
      }
  oprintf(con, "\nAbsorption of Final Progeny ");
  for (int j = 1; j <= n; ++j) {
    IndivRecord& o = at(j);
    // Selfings and doubled haploids are excluded by parent2 > 0 and parent1 != parent2.
    o.FP = o.parent1 > 0 && o.parent2 > 0 && o.parent1 != o.parent2 && o.first_child_p1 == 0 && o.first_child_p2 == 0 &&
                   informative[static_cast<size_t>(j - 1)] == 0
               ? 1
               : 0;
    o.mating = 0;
  }

  // Matings, recorded at the higher-numbered (leading) parent.
  int n_mat = 0, leading = 0, max_partners = 0;
  ivector partners;
  // l ascends, so all records of one leading parent are consecutive. Partners keep their chain
  // order, and each FP child is counted only at its higher-numbered parent. Example: l=8 with
  // partners 3 and 5 gives records with lp -8 and 8, and at(8).mating = -(index of the first + 1).
  // Each mating has its own FP child, so n_mat never exceeds n.
  for (int l = 1; l <= n; ++l) {
    partners.clear();
    for_children(obs, l, [&](int c) {
      const IndivRecord& o = at(c);
      if (!o.FP) return;
      const int other = o.parent1 == l ? o.parent2 : o.parent1;
      if (other < l && std::find(partners.begin(), partners.end(), other) == partners.end()) partners.push_back(other);
    });
    for (size_t k = 0; k < partners.size(); ++k) {
      FinalProgRecord& fp = run.FinalProg[static_cast<size_t>(n_mat)];
      fp.lp = k == 0 ? -l : l;
      fp.sp = partners[k];
      if (k == 0) {
        at(l).mating = -(n_mat + 1);
        ++leading;
      }
      ++n_mat;
    }
    max_partners = std::max(max_partners, static_cast<int>(partners.size()));
  }
  par.n_matings = n_mat;
  oprintf(con, "\n\n Handling of Final Offspring\n");
  oprintf(con, "\n #Leading Parents %4d", leading);
  oprintf(con, "\n #UniqueMatings   %4d", n_mat);
  oprintf(con, "\n Max #FO /parent  %4d\n", max_partners);

  // Absorbed offspring into their mating. A mating lists at most ten; an
  // offspring beyond that stays an ordinary individual rather than being
  // absorbed without a place (which would drop its phenotype).
  int absorbed = 0, without_obs = 0, max_slot = 0, kept = 0;
  for (int j = 1; j <= n; ++j) {
    IndivRecord& o = at(j);
    if (!o.FP) continue;
    const int lp = std::max(o.parent1, o.parent2), sp = std::min(o.parent1, o.parent2);
    // lp has a negative mating from the loop above; the search starts at its first record and
    // walks its consecutive records to the one with this sp.
    int k = -at(lp).mating - 1;
    while (k < n_mat && !(std::abs(run.FinalProg[static_cast<size_t>(k)].lp) == lp &&
                          run.FinalProg[static_cast<size_t>(k)].sp == sp))
      ++k;
    FinalProgRecord& fp = run.FinalProg[static_cast<size_t>(k)];
    int slot = 0;
    while (slot < kFinalSlots && fp.finals[static_cast<size_t>(slot)] != 0) ++slot;
    if (slot == kFinalSlots) {
      o.FP = 0;
      ++kept;
      continue;
    }
    fp.finals[static_cast<size_t>(slot)] = j;
    max_slot = std::max(max_slot, slot + 1);
    // y_status[0] equal to 9 is counted as an absorbed offspring without observation.
    if (!o.y_status.empty() && o.y_status[0] == 9) {
      oprintf(con, "\nFP w/MISVAL%9s%5d", o.name.c_str(), k + 1);
      ++without_obs;
    } else {
      ++absorbed;
    }
  }
  oprintf(con, "\n #  absorbed  FP  %4d", absorbed);
  oprintf(con, "\n Max #FO /mating  %4d", max_slot);
  oprintf(con, "\n # FP w/out obsv  %4d", without_obs);
  if (kept > 0) oprintf(con, "\n # FO not absorbed (mating full) %4d", kept);

  // Mating links: the nearest later mating that holds the same individual,
  // -(k+1) when it is that mating's stored leading parent, k+1 when its
  // second parent. Scanned backwards with the next reference per individual.
  for (int k = 0; k < n_mat; ++k) {
    // A second parent that is not a leading parent gets its first record with that role as its
    // entry point. A leading parent keeps its negative entry.
    const int sp = run.FinalProg[static_cast<size_t>(k)].sp;
    if (at(sp).mating == 0) at(sp).mating = k + 1;
  }
  ivector next_ref(static_cast<size_t>(n) + 1, 0);
  // Only non-first records of a leading parent are made link targets. Its first record is reached
  // through mating, and no earlier record can name it, since earlier sp < lp < l. Example: records
  // 4 and 5 with lp -8 and 8 give record 4 an lp_next of -6.
  for (int k = n_mat - 1; k >= 0; --k) {
    FinalProgRecord& fp = run.FinalProg[static_cast<size_t>(k)];
    fp.lp_next = next_ref[static_cast<size_t>(std::abs(fp.lp))];
    fp.sp_next = next_ref[static_cast<size_t>(fp.sp)];
    if (fp.lp > 0) next_ref[static_cast<size_t>(fp.lp)] = -(k + 1);
    next_ref[static_cast<size_t>(fp.sp)] = k + 1;
  }
  int empty = 0;
  for (int k = 0; k < n_mat; ++k) empty += run.FinalProg[static_cast<size_t>(k)].finals[0] == 0;
  oprintf(con, "\n # empty matings  %4d", empty);

  // n_final counts everyone with mating 0, absorbed offspring and non-parents alike. Among them,
  // those with children count as parents without absorbed offspring.
  int n_lead = 0, n_other = 0, n_final = 0, n_parents_without = 0;
  for (const IndivRecord& o : obs) {
    if (o.mating < 0) ++n_lead;
    if (o.mating > 0) ++n_other;
    if (o.mating == 0) {
      ++n_final;
      if (o.first_child_p1 != 0 || o.first_child_p2 != 0) ++n_parents_without;
    }
  }
  oprintf(con, "\nFINAL CHECK 'data_modi' ");
  oprintf(con, "\n%8d Leading  Parents", n_lead);
  oprintf(con, "\n%8d 'other'  Parents", n_other);
  oprintf(con, "\n%8d Final  Offspring", n_final);
  oprintf(con, "\n%8d Parents w_out FP", n_parents_without);

  if (n_mat > 0 && run.REDprint == 0) {
    // Appended to check.log, after the header written at its start.
    CheckedOutFile log(run.work_path("check.log"), true);
    std::string out = "\nlist FPmat   lp   sp   LPnextFP SPnextFP\t Finals";
    for (int k = 0; k < n_mat; ++k) {
      const FinalProgRecord& fp = run.FinalProg[static_cast<size_t>(k)];
      out += strfmt("\n%4d %4d %5d %5d   %5d   %5d\t", k, k + 1, fp.lp, fp.sp, fp.lp_next, fp.sp_next);
      for (int f : fp.finals) {
        if (f == 0) break;
        out += strfmt(" %4d", f);
      }
    }
    log << out;
  }
}

void find_desc(Run& run) {
  RunParams& par = run.par;
  const std::vector<IndivRecord>& obs = run.obs;
  std::ostream& con = run.con();
  const int n = static_cast<int>(obs.size());
  const bool absorb = par.absorbFP != 0;
  fprintdash(con, 1, 79, 1);
  oprintf(con, "IDENTIFICATION OF DESCENDANTS");

  // Lists from the last individual to the first: a child comes after its
  // parents, so its list exists when the parents are processed.
  ivector flat, start(static_cast<size_t>(n) + 1, 0), length(static_cast<size_t>(n) + 1, 0),
      stamp(static_cast<size_t>(n) + 1, 0), tmp;
  std::vector<int> desc_first(static_cast<size_t>(n) + 1, 0);
  // stamp[x] == i marks x as already taken for this i, so no reset is needed between individuals.
  // FP children are left out, and since they have no children, so are their descendants.
  for (int i = n; i >= 1; --i) {
    tmp.clear();
    auto add = [&](int x) {
      if (stamp[static_cast<size_t>(x)] != i) {
        stamp[static_cast<size_t>(x)] = i;
        tmp.push_back(x);
      }
    };
    for_children(obs, i, [&](int c) {
      if (obs[static_cast<size_t>(c - 1)].FP) return;
      add(c);
      const auto s = static_cast<size_t>(start[static_cast<size_t>(c)]);
      // Entries in flat are stored with the first one negated, hence abs.
      for (size_t k = 0; k < static_cast<size_t>(length[static_cast<size_t>(c)]); ++k) add(std::abs(flat[s + k]));
    });
    if (tmp.empty()) continue;
    std::sort(tmp.begin(), tmp.end());
    start[static_cast<size_t>(i)] = static_cast<int>(flat.size());
    length[static_cast<size_t>(i)] = static_cast<int>(tmp.size());
    // desc_first is a 1-based offset into the list, 0 when i has no descendants; start keeps the
    // 0-based offset that the report prints.
    desc_first[static_cast<size_t>(i)] = static_cast<int>(flat.size()) + 1;
    // The negated first entry marks where each list begins. Example: children 5 and 7, with 5
    // holding {8,9}, store {-5,7,8,9}.
    tmp[0] = -tmp[0];
    flat.insert(flat.end(), tmp.begin(), tmp.end());
  }
  const int n_desc = static_cast<int>(flat.size());
  int non_final = 0;
  for (const IndivRecord& o : obs) non_final += o.FP == 0;

  if (run.REDprint == 0) {
    std::string out;
    if (absorb) {
      out += "\n";
      put_stars(out);
      out += "\n*\tCorrection for absorption of Final Offspring";
      out += "\n*\tIndividuals with obs[].FP == 1 are NOT present in descv[] ";
      out += "\n*\t(obs[].FP has been defined in 'data_modi'\n";
      put_stars(out);
    }
    out += "\n" + std::string(79, '-') + "\nINDIVIDUAL WITH ITS DESCENDANTS\n(ascending age order)\n" +
           std::string(79, '-') + "\nIndividual  Array no.  Descendants";
    for (int i = n; i >= 1; --i) {
      if (length[static_cast<size_t>(i)] == 0) continue;
      out += " \n";
      append_right(out, obs[static_cast<size_t>(i - 1)].name, 25);
      out += strfmt("  (%6d)", start[static_cast<size_t>(i)]);
      for (int k = 0; k < length[static_cast<size_t>(i)]; ++k) {
        const int d = std::abs(flat[static_cast<size_t>(start[static_cast<size_t>(i)] + k)]);
        append_right(out, obs[static_cast<size_t>(d - 1)].name, 25);
        // Wraps the names five per line.
        if ((k + 1) % 5 == 0) out += "\n" + std::string(35, ' ');
      }
    }
    out += strfmt("\n\nArray descv[] contains %6d elements", n_desc);
    if (absorb) out += strfmt("\nArray descv[] contains %6d non-FinalOffspring", non_final);
    CheckedOutFile(run.work_path("check.log"), true) << out;
  }
  oprintf(con, "\n%8d descendants identified", n_desc);
  if (absorb) oprintf(con, "\nArray descv[] contains %6d non-FinalOffspring", non_final);

  ivector flat_fp;
  std::vector<int> fp_first(static_cast<size_t>(n) + 1, 0);
  if (absorb) {
    std::string out;
    oprintf(con, "\n\nCheck on descFP[] vector");
    out += "\n\nCheck on descFP[] vector";
    auto follow = [&](int x) {
      // Collects every mating record on x's chain. A negative t means x is that record's leading
      // parent, so lp_next continues; a positive t means x is its second parent, so sp_next
      // continues.
      for (int t = obs[static_cast<size_t>(x - 1)].mating; t != 0;) {
        tmp.push_back(std::abs(t));
        const FinalProgRecord& fp = run.FinalProg[static_cast<size_t>(std::abs(t) - 1)];
        t = t < 0 ? fp.lp_next : fp.sp_next;
      }
    };
    // Each non-FP individual gets the sorted, distinct matings of itself and all its descendants,
    // stored like desc_list with the first entry negated and fp_first 1-based.
    for (int i = n; i >= 1; --i) {
      if (obs[static_cast<size_t>(i - 1)].FP) continue;
      tmp.clear();
      follow(i);
      for (int k = 0; k < length[static_cast<size_t>(i)]; ++k)
        follow(std::abs(flat[static_cast<size_t>(start[static_cast<size_t>(i)] + k)]));
      if (tmp.empty()) continue;
      std::sort(tmp.begin(), tmp.end());
      tmp.erase(std::unique(tmp.begin(), tmp.end()), tmp.end());
      fp_first[static_cast<size_t>(i)] = static_cast<int>(flat_fp.size()) + 1;
      out += "\n";
      append_right(out, obs[static_cast<size_t>(i - 1)].name, 25);
      out += strfmt(",%4d:", static_cast<int>(flat_fp.size()));
      for (size_t k = 0; k < tmp.size(); ++k) {
        if (k > 0 && k % 5 == 0) out += "\n" + std::string(30, ' ');
        const FinalProgRecord& fp = run.FinalProg[static_cast<size_t>(tmp[k] - 1)];
        append_right(out,
                     strfmt("%d(%s x %s)", tmp[k], obs[static_cast<size_t>(std::abs(fp.lp) - 1)].name.c_str(),
                            obs[static_cast<size_t>(fp.sp - 1)].name.c_str()),
                     25);
      }
      tmp[0] = -tmp[0];
      flat_fp.insert(flat_fp.end(), tmp.begin(), tmp.end());
    }
    const int n_fp = static_cast<int>(flat_fp.size());
    oprintf(con, "\n\n %d elements filled in descFP[]", n_fp);
    out += strfmt("\n\n %d elements filled in descFP[]", n_fp);
    CheckedOutFile(run.work_path("descFP.log"), true) << out;
  }

  par.n_desc = n_desc;
  par.n_descFP = static_cast<int>(flat_fp.size());
  InitDescendants(par, par.n_desc, par.n_descFP);
  // Both lists are one entry shorter than their arrays, so the final -1 stays in place.
  std::copy(flat.begin(), flat.end(), par.desc_list.begin());
  std::copy(flat_fp.begin(), flat_fp.end(), par.descFP_list.begin());
  for (int i = 1; i <= n; ++i) {
    run.obs[static_cast<size_t>(i - 1)].desc_first = desc_first[static_cast<size_t>(i)];
    run.obs[static_cast<size_t>(i - 1)].descFP_first = fp_first[static_cast<size_t>(i)];
  }
}

}  // namespace morvane
