// Marker phases and grandparental origins: traceability codes and allele
// order on hand-made families, and recovery of known phases and origins in a
// simulated multi-generation pedigree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "markers/markers.h"
#include "markers/phases.h"
#include "marker_fixture.h"
#include "phase_fixture.h"
#include "../support/pedigree_sim.h"

namespace morvane::test {
namespace {

void prepare_origins(Run& run) {
  CodeMarkerAlleles(run);
  SetHtrzMarker(run);
  SetOricMarker(run);
  IniPhasMarker(run);
  SetGPOriginMarker(run);
}

TEST(MarkerOrigins, TraceabilityAndAlleleOrder) {
  // Marker 1: C is 1/2 from 1/1 x 2/2 (scored "2 1"); D is 1/2 from 1/2 x
  // missing; E is 1/2 from 1/2 x 1/2; F has no scores at all. Marker 2: C is
  // 2/3 from 1/2 x 3/4; E is 1/1 from H 1/1 x K 1/3, so one allele of E is
  // traced to its homozygous parent.
  MarkerCase c({{"A", "0", "0", "1 1  1 2"},
                {"B", "0", "0", "2 2  3 4"},
                {"H", "0", "0", "1 2  1 1"},
                {"I", "0", "0", "- -  - -"},
                {"K", "0", "0", "1 2  1 3"},
                {"C", "A", "B", "2 1  2 3"},
                {"D", "H", "I", "2 1  1 -"},
                {"E", "H", "K", "1 2  1 1"},
                {"F", "A", "B", "- -  - -"}},
               2);
  prepare_origins(c.run);
  const auto& M1 = c.locus(0);
  auto at = [&](const MarkerLocus&, const char* who) { return static_cast<size_t>(c.index(who)); };
  EXPECT_EQ(M1.oric[at(M1, "A")], 0);  // homozygous founder
  EXPECT_EQ(M1.oric[at(M1, "H")], 1);  // heterozygous founder
  EXPECT_EQ(M1.oric[at(M1, "C")], 0);  // both parents homozygous: both alleles traced
  EXPECT_EQ(c.genotype(0, "C"), (std::pair<int, int>{1, 2}));
  EXPECT_EQ(M1.oric[at(M1, "D")], 2);  // like its only scored parent
  EXPECT_EQ(M1.oric[at(M1, "E")], 2);  // like both heterozygous parents
  for (int m = 0; m < 2; ++m) EXPECT_EQ(c.locus(m).oric[at(M1, "F")], 4);
  EXPECT_EQ(M1.oric[at(M1, "I")], 4);
  // C's origins: its 1 is A's only allele (unknown origin), its 2 B's.
  const MarkerOrigins& O2 = c.run.mrkrlcs2[1];
  // Marker 2: C = 2/3 from A 1/2 and B 3/4 -> allele 2 is A's second, 3 is
  // B's first.
  EXPECT_EQ(c.genotype(1, "C"), (std::pair<int, int>{2, 3}));
  EXPECT_EQ(c.locus(1).oric[at(M1, "E")], 3);
  const size_t ci = at(M1, "C");
  const int a_swapped = c.locus(1).phase1[at(M1, "A")] == 2;  // A's phase drawn at random
  EXPECT_EQ(O2.gpo1[ci], a_swapped ? 0 : 1);
  const int b_swapped = c.locus(1).phase1[at(M1, "B")] == 4;
  EXPECT_EQ(O2.gpo2[ci], b_swapped ? 1 : 0);

  // The block sampler skips the plant without any data and never changes
  // origins it cannot see.
  SampleMarkerPhases(c.run);
  EXPECT_EQ(c.run.mrkrlcs2[0].gpo1[at(M1, "F")], 9);
}

TEST(SampleMarkerPhasesParents, GroupWithoutInformativeOffspringKeepsItsPhases) {
  // A (1/2 everywhere) x B (3/3) with three offspring, scored in the first
  // group only: in the second group no offspring of A (nor of B) shows an
  // origin, so no marker can anchor the group's phases.
  PhaseCase c({{"A", "0", "0", "1 2  1 2  1 2  1 2"},
               {"B", "0", "0", "3 3  3 3  3 3  3 3"},
               {"C", "A", "B", "1 3  1 3  - -  - -"},
               {"D", "A", "B", "2 3  2 3  - -  - -"},
               {"E", "A", "B", "1 3  1 3  - -  - -"}},
              4);
  set_groups(c.run, {2, 2});
  c.run.par.writeSIP = 1;
  c.prepare();
  // M1 and M2 in opposite orientation: the offspring say they go together.
  c.set_phases("A", {{1, 2}, {2, 1}, {2, 1}, {1, 2}});
  ASSERT_EQ(c.gpo(0, "C", 0), 0);
  ASSERT_EQ(c.gpo(1, "C", 0), 1);
  PhasePrep prep;
  prep.off.build(c.run);
  const std::vector<std::pair<int, int>> want = {{1, 2}, {1, 2}, {2, 1}, {1, 2}};
  for (int variant = 0; variant < 2; ++variant) {
    BuildGPOsignal(c.run, prep, variant);
    SampleMarkerPhasesParents(c.run, prep, variant);
    for (int m = 0; m < 4; ++m) EXPECT_EQ(c.phase(m, "A"), want[static_cast<size_t>(m)]) << variant << " M" << m + 1;
    EXPECT_EQ(c.gpo(1, "C", 0), 0);
    const auto a = static_cast<size_t>(c.index("A"));
    EXPECT_EQ(prep.GPOsignal[a], (i8vector{1, 1, 0, 0}));
    for (int m = 0; m < 4; ++m) EXPECT_EQ(c.locus(m).phase1[static_cast<size_t>(c.index("B"))], 3);
  }
  // The decisions of the first round: the second group stays undecided (-1),
  // the counts are those the decision saw (M1 and M2 disagreed in all three
  // offspring).
  EXPECT_NE(c.file("GPO_A.csv").find("\noric,1,1,1,1\nswap0,0,1,-1,-1\nswapT,0,1,-1,-1\nM1,3\nM2,-3,3\nM3,0,0,0"
                                     "\nM4,0,0,0,0"),
            std::string::npos)
      << c.file("GPO_A.csv");
  EXPECT_NE(c.file("GPO_B.csv").find("\nswapT,-1,-1,-1,-1\n"), std::string::npos) << c.file("GPO_B.csv");
  // Nothing to report: the second group has no marker with known origins.
  EXPECT_EQ(count_of(c.file("GPO_RESET.csv"), "\n"), 1);
  EXPECT_EQ(count_of(c.file("GPO_ERRORS.csv"), "\n"), 1);
}

// Share of agreement between sampled and true phases of heterozygous
// parents with at least min_kids offspring, and of the origins of their
// offspring; a founder's two haplotypes may be swapped as a whole per group.
struct Recovery {
  double phase = 0.0, origin = 0.0, origin_known = 0.0;
  int n_phase = 0, n_origin = 0;
};

Recovery score(const Run& run, const SimTruth& truth, int min_kids) {
  const int n = static_cast<int>(run.obs.size());
  mk::OffspringLists off;
  off.build(run);
  long agree = 0, total = 0, o_agree = 0, o_total = 0, o_all = 0;
  for (int p = 0; p < n; ++p) {
    if (off.end(p) - off.begin(p) < min_kids) continue;
    const bool founder = run.obs[static_cast<size_t>(p)].parent1 == 0;
    for (const ChromRecord& c : run.chr) {
      // Orientation of the sampled phases against the truth, per marker.
      std::vector<int> flip(static_cast<size_t>(c.last_marker - c.first_marker + 1), -1);
      int same = 0, other = 0;
      for (int m = c.first_marker; m <= c.last_marker; ++m) {
        const MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
        const auto pi = static_cast<size_t>(p);
        const int t0 = truth.hap[0][static_cast<size_t>(m)][pi], t1 = truth.hap[1][static_cast<size_t>(m)][pi];
        if (t0 == t1 || L.heho[pi] != 1) continue;
        const int e0 = L.allele_labels[static_cast<size_t>(L.phase1[pi] - 1)];
        flip[static_cast<size_t>(m - c.first_marker)] = e0 == t0 ? 0 : 1;
        (e0 == t0 ? same : other)++;
      }
      const int group_flip = founder && other > same ? 1 : 0;
      for (int m = c.first_marker; m <= c.last_marker; ++m) {
        const int f = flip[static_cast<size_t>(m - c.first_marker)];
        if (f < 0) continue;
        ++total;
        agree += f == group_flip;
        for (int e = off.begin(p); e < off.end(p); ++e) {
          const auto o = static_cast<size_t>(off.child[static_cast<size_t>(e)]);
          const int h = off.side[static_cast<size_t>(e)];
          if (run.mrkrlcs[static_cast<size_t>(m)].heho[o] == 2) continue;
          ++o_all;
          const MarkerOrigins& O = run.mrkrlcs2[static_cast<size_t>(m)];
          const int est = h == 0 ? O.gpo1[o] : O.gpo2[o];
          if (est == 9) continue;
          ++o_total;
          o_agree += (est ^ group_flip) == truth.origin[h][static_cast<size_t>(m)][o];
        }
      }
    }
  }
  Recovery r;
  r.n_phase = static_cast<int>(total);
  r.n_origin = static_cast<int>(o_total);
  r.phase = total ? static_cast<double>(agree) / total : 0.0;
  r.origin = o_total ? static_cast<double>(o_agree) / o_total : 0.0;
  r.origin_known = o_all ? static_cast<double>(o_total) / o_all : 0.0;
  return r;
}

TEST(MarkerPhases, RecoveredInSimulatedOutbredPedigree) {
  struct Case {
    const char* what;
    SimSpec spec;
  };
  SimSpec outbred;
  outbred.seed = 11;
  outbred.missing = 0.03;
  SimSpec snps = outbred;
  snps.seed = 12;
  snps.n_alleles = 0;  // SNPs and four-allele markers alternate
  snps.generations = 3;
  for (const Case& cs : {Case{"four alleles", outbred}, Case{"SNPs and four alleles", snps}}) {
    TempDir dir;
    std::ostringstream console;
    morvane::Run run;
    run.console_output = &console;
    run.project_dirF = dir.path();
    run.REDprint = 1;
    run.par.datafile = "sim.dat";
    run.rng.init_genrand(5);
    SimTruth truth;
    simulate_population(run, truth, cs.spec);
    SampleMarkers(run, 1);
    SampleMarkers(run, 2);
    const Recovery r = score(run, truth, 6);
    std::cout << "[ recovery ] " << cs.what << ": phases " << r.phase << " of " << r.n_phase
              << ", offspring origins " << r.origin << " of " << r.n_origin << " (known for " << r.origin_known
              << " of scored offspring)\n";
    ASSERT_GT(r.n_phase, 100) << cs.what;
    EXPECT_GT(r.phase, 0.97) << cs.what;
    EXPECT_GT(r.origin, 0.97) << cs.what;
    EXPECT_GT(r.origin_known, 0.5) << cs.what;
  }
}

// Mode 2 and chain sweeps of mode 3 on a simulated pedigree, from a given
// generator seed. With reports every report file is written (writeSIP 1)
// and the chain is closed with mode 4.
struct PhasedRun {
  TempDir dir;
  std::ostringstream console;
  morvane::Run run;
  SimTruth truth;
  PhasedRun(uint32_t seed, SimSpec spec, bool reports = false, int threads = 1) {
    run.console_output = &console;
    run.par.threads = threads;
    run.project_dirF = dir.path();
    run.REDprint = reports ? 0 : 1;
    run.par.writeSIP = reports ? 1 : 0;
    run.par.datafile = "sim.dat";
    run.rng.init_genrand(seed);
    simulate_population(run, truth, spec);
    SampleMarkers(run, 1);
    SampleMarkers(run, 2);
    run.par.length = 10;
    for (run.par.iteration = 0; run.par.iteration < 9; ++run.par.iteration) SampleMarkers(run, 3);
    if (reports) SampleMarkers(run, 4);
  }
  // Every file of the working directory by name; date lines are dropped and
  // the directory itself reads "{dir}".
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string text = read_file(e.path().string());
      for (size_t p = text.find("; date"); p != std::string::npos; p = text.find("; date", p + 1))
        text.erase(p, text.find('\n', p) - p);
      for (size_t p = text.find(dir.path()); p != std::string::npos; p = text.find(dir.path(), p))
        text.replace(p, dir.path().size(), "{dir}");
      out[e.path().filename().string()] = text;
    }
    return out;
  }
};

// Both phases of every plant at markers first..last, one after the other.
void block_phases(const morvane::Run& run, int first, int last, std::vector<std::int8_t>& out) {
  out.clear();
  for (int k = first; k <= last; ++k) {
    const MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(k)];
    out.insert(out.end(), L.phase1.begin(), L.phase1.end());
    out.insert(out.end(), L.phase2.begin(), L.phase2.end());
  }
}

// The block sampler scores a plant's configurations on copies of the origin
// codes: every score must be the sum of ProbGPvec over the flank entries on
// the state that writing the configuration gives, to the last bit (the draws
// depend on it), and FinishPlantBlock must leave that state. Outbred,
// selfed and doubled-haploid families, blocks of 2 and 3 markers (the memo
// of entries that a configuration bit does not touch).
TEST(MarkerPhases, BlockScoresOnCopiesMatchTheWrittenState) {
  SimSpec spec;
  spec.seed = 31;
  spec.missing = 0.05;
  spec.n_alleles = 0;
  spec.selfed_family = true;
  spec.dh_family = true;
  PhasedRun pr(9, spec);
  morvane::Run& run = pr.run;
  const int n = static_cast<int>(run.obs.size());
  long compared = 0;
  for (int b : {2, 3}) {
    run.par.markerblock = b;
    run.marker_scratch.reset();
    PhaseBlockWork& work = phase_block_work(run);
    for (int first = 0; first + b <= run.par.n_markers; ++first) {
      const int last = first + b - 1;
      if (run.mrkrlcs[static_cast<size_t>(first)].group != run.mrkrlcs[static_cast<size_t>(last)].group) continue;
      const int bfirst = run.mrkrlcs[static_cast<size_t>(first)].merged_slot;
      const int blast = run.mrkrlcs[static_cast<size_t>(last)].merged_slot;
      int gfirst = 0, glast = 0;
      group_merged_range(run, run.mrkrlcs[static_cast<size_t>(first)].group, gfirst, glast);
      for (int i = 0; i < n; ++i) {
        const int count = BeginPlantBlock(run, work, i, first, b, bfirst, blast, gfirst, glast, false);
        if (count <= 1) continue;
        std::vector<double> copies(static_cast<size_t>(count));
        for (int c = 0; c < count; ++c) {
          SetBlockConfiguration(work, c);
          copies[static_cast<size_t>(c)] = BlockEntriesLogProb(run, work, 0, work.entries.size(), true);
        }
        const int drawn = (i + first) % count;
        FinishPlantBlock(run, work, i, first, drawn);
        const i8matrix gpo0 = run.GPOarray0;
        const i8matrix gpo1 = run.GPOarray1;
        std::vector<std::int8_t> phases;
        block_phases(run, first, last, phases);
        // The written way, from the drawn configuration as configuration 0.
        ASSERT_EQ(PhaseM(run, i, first, b, work), count);
        std::vector<int> f;
        for (int c = 0; c < count; ++c) {
          ApplyPhaseConfiguration(run, work, i, first, c, -1);
          CollectBlockFlanks(run, i, bfirst, blast, gfirst, glast, f);
          double w = 0.0;
          for (size_t e = 0; e + 3 < f.size(); e += 4) w += ProbGPvec(run, f[e + 2], f[e + 3], f[e], f[e + 1]);
          // Configuration c from the drawn state is configuration c ^ drawn
          // of the copies.
          EXPECT_EQ(w, copies[static_cast<size_t>(c ^ drawn)]) << "plant " << i << " block " << first << " b " << b;
          ++compared;
        }
        ApplyPhaseConfiguration(run, work, i, first, 0, -1);
        EXPECT_TRUE(run.GPOarray0 == gpo0 && run.GPOarray1 == gpo1) << "plant " << i << " block " << first;
        std::vector<std::int8_t> again;
        block_phases(run, first, last, again);
        EXPECT_EQ(again, phases);
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(MarkerPhases, SameSeedSamePhasesAndInbredClosingDoesNothing) {
  SimSpec spec;
  spec.seed = 21;
  spec.missing = 0.05;
  spec.selfed_family = true;
  spec.dh_family = true;
  PhasedRun a(9, spec), b(9, spec), c(10, spec);
  bool differs = false;
  for (size_t m = 0; m < a.run.mrkrlcs.size(); ++m) {
    EXPECT_EQ(a.run.mrkrlcs[m].phase1, b.run.mrkrlcs[m].phase1) << m;
    EXPECT_EQ(a.run.mrkrlcs2[m].gpo1, b.run.mrkrlcs2[m].gpo1) << m;
    EXPECT_EQ(a.run.mrkrlcs2[m].gpo2, b.run.mrkrlcs2[m].gpo2) << m;
    differs = differs || a.run.mrkrlcs[m].phase1 != c.run.mrkrlcs[m].phase1;
  }
  EXPECT_TRUE(differs) << "another seed samples other phases";
  // A doubled-haploid family makes the population inbred: the closing mode
  // collects no haplotype statistics.
  ASSERT_EQ(a.run.par.inbred_population, 1);
  SampleMarkers(a.run, 4);
  EXPECT_EQ(a.run.EstimMHaplot, 1);
  for (const MarkerLocus& L : a.run.mrkrlcs) EXPECT_TRUE(L.haplo_counts.empty() && L.phase_count.empty());
  // Plants of the doubled-haploid family stay homozygous with equal origins.
  const int n = static_cast<int>(a.run.obs.size());
  for (int i = 0; i < n; ++i) {
    if (a.run.obs[static_cast<size_t>(i)].parent2 != kDoubledHaploid) continue;
    for (size_t m = 0; m < a.run.mrkrlcs.size(); ++m)
      EXPECT_EQ(a.run.mrkrlcs2[m].gpo1[static_cast<size_t>(i)], a.run.mrkrlcs2[m].gpo2[static_cast<size_t>(i)]);
  }
}

// The block samplers write the origins of a marker only where they exchange
// its phases; every other origin must already follow the phases. After
// mode 2 and chain sweeps (outbred, selfed and doubled-haploid families, two
// threads, three generations), recomputing every origin from the phases
// changes nothing.
TEST(MarkerPhases, OriginsFollowThePhasesAfterTheSweeps) {
  SimSpec spec;
  spec.seed = 27;
  spec.missing = 0.05;
  spec.generations = 3;  // parents with parents of their own: their phases are sampled
  spec.selfed_family = true;
  spec.dh_family = true;
  PhasedRun pr(4, spec, false, 2);
  morvane::Run& run = pr.run;
  const std::vector<MarkerOrigins> origins = run.mrkrlcs2;
  const i8matrix gpo0 = run.GPOarray0, gpo1 = run.GPOarray1;
  const int n = static_cast<int>(run.obs.size());
  for (int i = 0; i < n; ++i)
    if (run.obs[static_cast<size_t>(i)].parent1 > 0)
      for (int k = 0; k < run.par.n_markers; ++k) setgpori(run, k, i);
  for (size_t k = 0; k < origins.size(); ++k) {
    EXPECT_EQ(run.mrkrlcs2[k].gpo1, origins[k].gpo1) << "marker " << k;
    EXPECT_EQ(run.mrkrlcs2[k].gpo2, origins[k].gpo2) << "marker " << k;
  }
  EXPECT_TRUE(run.GPOarray0 == gpo0 && run.GPOarray1 == gpo1);
}

// markerblock values outside 1..16 and beyond the number of markers are
// bounded (0 and negative values once divided by zero), and the block
// sampler runs with each.
TEST(MarkerPhases, BlockSizeSettingsAreBounded) {
  const struct {
    int setting, size;
  } cases[] = {{0, 1}, {-3, 1}, {2, 2}, {40, 4}};
  for (const auto& k : cases) {
    // The setting is fixed for a run: one run per setting.
    PhaseCase c({{"A", "0", "0", "1 2  1 2  1 2  1 2"},
                 {"B", "0", "0", "1 1  2 2  1 2  1 1"},
                 {"C", "A", "B", "1 2  1 2  1 1  1 1"}},
                4);
    c.run.par.markerblock = k.setting;
    c.prepare();
    EXPECT_EQ(PhaseBlockSize(c.run), k.size) << "markerblock " << k.setting;
    SampleMarkerPhases(c.run);
  }
}

// The same seed gives the same report files whatever the number of threads
// (three linkage groups on one, two and three lanes).
TEST(MarkerPhases, SameSeedSameReportFilesWhateverTheThreads) {
  SimSpec spec;
  spec.seed = 23;
  spec.missing = 0.05;
  spec.selfed_family = true;
  spec.n_groups = 3;
  spec.markers_per_group = 14;
  PhasedRun a(9, spec, true, 1), b(9, spec, true, 2), c(10, spec, true, 3);
  EXPECT_EQ(PhaseBlockThreads(b.run), 2);
  const auto fa = a.files(), fb = b.files(), fc = c.files();
  std::string names;
  for (const auto& [name, text] : fa) names += " " + name;
  std::cout << "[ compared ]" << names << "\n";
  for (const char* name : {"GPO_ERRORS.csv", "GPO_RESET.csv", "SIP_Population_1.csv", "SIP_Population_6.csv",
                           "SIP_Population.csv", "GPOsignal2.csv", "DoubleRecomb.csv", "DoubleRecombFour.csv",
                           "DoubleAmbiguousRecombFour.csv", "genomeIM.csv", "genomeIM.gch", "CLG1_IM.asc",
                           "lockedphases.new", "mhaplotypes.csv", "marker.log"})
    EXPECT_EQ(fa.count(name), 1u) << name << " not written";
  // The per-parent files.
  int per_parent[2] = {0, 0};
  for (const auto& [name, text] : fa) {
    per_parent[0] += name.rfind("GPO_P", 0) == 0;
    per_parent[1] += name.rfind("SIP_P", 0) == 0 && name.rfind("SIP_Population", 0) != 0;
  }
  EXPECT_GT(per_parent[0], 10);
  EXPECT_GT(per_parent[1], 10);
  ASSERT_EQ(fa.size(), fb.size());
  for (const auto& [name, text] : fa) {
    const auto other = fb.find(name);
    ASSERT_NE(other, fb.end()) << name;
    EXPECT_TRUE(text == other->second) << name << " differs";
  }
  // Another seed samples other phases, and the reports show it.
  EXPECT_NE(fa.at("lockedphases.new"), fc.at("lockedphases.new"));
  EXPECT_NE(fa.at("SIP_Population.csv"), fc.at("SIP_Population.csv"));
}

// Phases read from "lockedphases.dat", some of them against the linkage the
// offspring show, stay as read through mode 2 (with the deletion of phases
// that inform no offspring and of double recombinants), the chain sweeps and
// the closing mode.
TEST(MarkerPhases, LockedPhasesSurviveTheSamplers) {
  TempDir dir;
  std::ostringstream console;
  morvane::Run run;
  run.console_output = &console;
  run.project_dirF = dir.path();
  run.REDprint = 1;
  run.par.datafile = "sim.dat";
  run.par.lockMPhase = 2;
  run.par.DeleteNIPH = 1;
  run.par.DeleteDR = 1;
  run.rng.init_genrand(3);
  SimSpec spec;
  spec.seed = 31;
  spec.missing = 0.03;
  SimTruth truth;
  simulate_population(run, truth, spec);
  const int n = static_cast<int>(run.obs.size());
  const int nm = run.par.n_markers;
  auto at = [](int v) { return static_cast<size_t>(v); };
  // Every third plant is locked at every marker: founders with every third
  // marker turned around, other plants with the true phases except where
  // both orders fit the parents (there the wrong order is locked).
  std::ofstream out(dir.path() + "/lockedphases.dat");
  out << "; locked phases\n";
  std::vector<std::pair<int, int>> turned;  // (plant, marker) locked against the truth
  for (int i = 0; i < n; i += 3) {
    const IndivRecord& r = run.obs[at(i)];
    out << r.name;
    for (int m = 0; m < nm; ++m) {
      const MarkerLocus& L = run.mrkrlcs[at(m)];
      if (L.allele1[at(i)] == 0) {
        out << " * *";
        continue;
      }
      int a = truth.hap[0][at(m)][at(i)], b = truth.hap[1][at(m)][at(i)];
      bool turn = a != b && r.parent1 == 0 && m % 3 == 0;
      if (a != b && r.parent1 > 0) {
        auto carries = [&](int p, int allele) {
          return truth.hap[0][at(m)][at(p - 1)] == allele || truth.hap[1][at(m)][at(p - 1)] == allele;
        };
        turn = carries(r.parent1, b) && carries(r.parent2, a);
      }
      if (turn) {
        std::swap(a, b);
        turned.emplace_back(i, m);
      }
      out << " " << a << " " << b;
    }
    out << "\n";
  }
  out.close();
  SampleMarkers(run, 1);
  // The locked genotypes as read, in their order.
  std::vector<std::vector<std::pair<int, int>>> locked(at(nm));
  int n_locked = 0;
  for (int m = 0; m < nm; ++m) {
    const MarkerLocus& L = run.mrkrlcs[at(m)];
    for (int i = 0; i < n; ++i) {
      locked[at(m)].emplace_back(L.allele1[at(i)], L.allele2[at(i)]);
      if (L.locked[at(i)] == 2) ++n_locked;
    }
  }
  ASSERT_EQ(n_locked, ((n + 2) / 3) * nm);
  auto check = [&](const char* when) {
    int changed = 0;
    for (int m = 0; m < nm; ++m) {
      const MarkerLocus& L = run.mrkrlcs[at(m)];
      for (int i = 0; i < n; i += 3) {
        ASSERT_EQ(L.locked[at(i)], 2) << when;
        changed += std::pair<int, int>(L.phase1[at(i)], L.phase2[at(i)]) != locked[at(m)][at(i)];
      }
    }
    EXPECT_EQ(changed, 0) << when;
  };
  SampleMarkers(run, 2);
  check("mode 2");
  // The test means something: the offspring's origins contradict many of the
  // phases locked against the truth at untraceable markers.
  int untraceable = 0;
  for (const auto& [i, m] : turned) {
    const int oc = run.mrkrlcs[at(m)].oric[at(i)];
    untraceable += run.obs[at(i)].parent1 > 0 && (oc == 1 || oc == 2);
  }
  std::cout << "[ locked ] " << n_locked << " locked genotypes, " << turned.size() << " against the truth, "
            << untraceable << " of them untraceable in offspring\n";
  EXPECT_GT(untraceable, 20);
  run.par.length = 10;
  for (run.par.iteration = 0; run.par.iteration < 9; ++run.par.iteration) SampleMarkers(run, 3);
  check("mode 3");
  SampleMarkers(run, 4);
  check("mode 4");
}

}  // namespace
}  // namespace morvane::test
