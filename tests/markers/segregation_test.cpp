// Segregation check: transmission probabilities, neighbourhoods, completion
// and deletion rules, and the cached check against the plain procedure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "marker_fixture.h"
#include "markers/marker_common.h"
#include "markers/markers.h"
#include "numlib/error.h"

namespace morvane::test {
namespace {

// Coding and cleaning, as mode 1 does before the checks.
void prepare(Run& run) {
  CodeMarkerAlleles(run);
  CleanSpuriousAlleles(run);
}

// The section of the log written by one stage.
std::string stage_section(const std::string& log, int stage) {
  const std::string start = "\n  (" + std::to_string(stage) + ")";
  const size_t a = log.find(start);
  if (a == std::string::npos) return {};
  const size_t b = log.find("\n  (", a + 1);
  return log.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(Transmission, KnownValues) {
  // Parents 1/1 x 3/3 give 1/3 only, without errors.
  EXPECT_DOUBLE_EQ(probaafromaaaa(1, 3, 1, 1, 3, 3, 3, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(probaafromaaaa(1, 2, 1, 1, 3, 3, 3, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(probaafromaaaa(3, 1, 1, 1, 3, 3, 3, 0.0), 0.0);
  // With error rate 0.2 over 3 alleles: g = 0.8, e = 0.1.
  EXPECT_DOUBLE_EQ(probaafromaaaa(1, 2, 1, 1, 3, 3, 3, 0.2), 0.8 * 0.1);
  // A missing parental allele is averaged over the n codes.
  EXPECT_DOUBLE_EQ(probaafromGG(1, 3, 1, 99, 3, 3, 4, 0.0), 0.5 * (1.0 + 0.25));
  // The child of a putative null carrier (2, $) and 1/1 read as (2, null) or (2, 2).
  EXPECT_DOUBLE_EQ(probaafromGG_nullA(1, 3, 1, 1, 2, -1, 3, 0.0), 0.5 * 0.5);
  EXPECT_DOUBLE_EQ(probaafromGG_nullA(1, 2, 1, 1, 2, -1, 3, 0.0), 0.5 * 1.0 + 0.5 * 0.5);
  // Summed over all ordered child genotypes the probability is one.
  for (double alpha : {0.0, 0.05}) {
    double total = 0.0;
    for (int a = 1; a <= 4; ++a)
      for (int b = 1; b <= 4; ++b) total += probaafromGG_nullA(a, b, 2, -1, 99, 3, 4, alpha);
    EXPECT_NEAR(total, 1.0, 1e-12);
  }
}

// The neighbourhood computed the plain way, from the enumerated transmission
// probabilities, as a reference for the factorised computation.
std::vector<double> reference_neighbourhood(const Run& run, int I, int m) {
  const MarkerLocus& L = run.mrkrlcs[static_cast<size_t>(m)];
  const int n = L.n_alleles;
  const double alpha = run.par.MSegAlpha;
  const bool nulls = L.has_putative_null || L.has_confirmed_null;
  auto prob = [&](int c1, int c2, int a, int b, int d, int e) {
    return nulls ? probaafromGG_nullA(c1, c2, a, b, d, e, n, alpha) : probaafromGG(c1, c2, a, b, d, e, n, alpha);
  };
  auto al = [&](int j, int k) { return j < 0 ? 99 : (k == 0 ? L.allele1 : L.allele2)[static_cast<size_t>(j)]; };
  std::vector<double> mat(static_cast<size_t>(n * n), 1.0 / (n * n));
  auto normalise = [&] {
    double t = 0;
    for (double v : mat) t += v;
    if (t > 0)
      for (double& v : mat) v /= t;
  };
  auto at = [&](int a, int b) -> double& { return mat[static_cast<size_t>((a - 1) * n + (b - 1))]; };
  const int p1 = mk::first_parent(run, I), p2 = mk::second_parent(run, I);
  if (p1 >= 0 && (al(p1, 0) != 99 || al(p1, 1) != 99 || al(p2, 0) != 99 || al(p2, 1) != 99)) {
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b) at(a, b) *= prob(a, b, al(p1, 0), al(p1, 1), al(p2, 0), al(p2, 1));
    normalise();
  }
  const int ni = static_cast<int>(run.obs.size());
  for (int role = 0; role < 2; ++role) {
    for (int O = 0; O < ni; ++O) {
      const int f = mk::first_parent(run, O), s = mk::second_parent(run, O);
      if (f < 0 || (role == 0 ? f : s) != I) continue;
      const int o1 = al(O, 0), o2 = al(O, 1);
      if (o1 == 99 || o2 == 99) continue;
      const int mate = role == 0 ? s : f;
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) {
          const int m1 = mate == I ? a : al(mate, 0), m2 = mate == I ? b : al(mate, 1);
          at(a, b) *= prob(o1, o2, m1, m2, a, b) + prob(o2, o1, m1, m2, a, b);
        }
      normalise();
    }
  }
  if (mk::is_inbred_designation(run.obs[static_cast<size_t>(I)].parent2)) {
    for (int a = 1; a <= n; ++a) at(a, a) /= run.par.PrbHtzInb;
    normalise();
  }
  return mat;
}

// Random pedigree: founders first, then crosses and selfings of earlier
// individuals; scores as they stand after cleaning (observed allele first,
// null or missing second).
std::vector<PedLine> random_pedigree(std::mt19937& rng, int ni, int n_markers, int n_labels, bool nulls, double missing,
                                     double selfing) {
  std::vector<PedLine> lines;
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < ni; ++i) {
    PedLine l{"I" + std::to_string(i + 1), "0", "0", ""};
    if (i >= 4) {
      const int a = static_cast<int>(u(rng) * i), b = static_cast<int>(u(rng) * i);
      l.p1 = lines[static_cast<size_t>(a)].name;
      const double r = u(rng);
      // Some second parents unknown: their alleles count as missing.
      l.p2 = r < selfing ? "SELFED" : r < 2 * selfing ? "0" : lines[static_cast<size_t>(b == a ? (a + 1) % i : b)].name;
    } else if (u(rng) < selfing) {
      l.p2 = "INBRED";
    }
    for (int m = 0; m < n_markers; ++m) {
      const double r = u(rng);
      const int x = 1 + static_cast<int>(u(rng) * n_labels), y = 1 + static_cast<int>(u(rng) * n_labels);
      std::string g;
      if (r < missing)
        g = "- -";
      else if (r < 1.5 * missing)
        g = std::to_string(x) + " -";
      else if (nulls && r < 2.0 * missing)
        g = std::to_string(x) + " $";
      else if (nulls && r < 2.3 * missing)
        g = std::to_string(x) + " $$";
      else
        g = std::to_string(x) + " " + std::to_string(y);
      l.scores += (m ? "  " : "") + g;
    }
    lines.push_back(l);
  }
  return lines;
}

TEST(NeighborhoodSet, MatchesEnumeratedTransmissions) {
  std::mt19937 rng(20160216);
  for (int rep = 0; rep < 6; ++rep) {
    const bool nulls = rep % 2 == 1;
    MarkerCase c(random_pedigree(rng, 14, 2, 3, nulls, 0.25, 0.2), 2);
    c.run.par.MSegAlpha = rep < 2 ? 0.0 : 0.03 * rep;
    c.run.par.PrbHtzInb = 0.25;
    prepare(c.run);
    std::vector<double> fast;
    for (int m = 0; m < 2; ++m)
      for (int I = 0; I < 14; ++I) {
        NeighborhoodSet(c.run, I, m, fast);
        const std::vector<double> ref = reference_neighbourhood(c.run, I, m);
        ASSERT_EQ(fast.size(), ref.size());
        for (size_t k = 0; k < ref.size(); ++k)
          ASSERT_NEAR(fast[k], ref[k], 1e-12) << "rep " << rep << " locus " << m << " ind " << I << " entry " << k;
      }
  }
}

// Parents 1/1 and 3/3 with a child scored 1/2, and a founder without
// offspring. With MSegAlpha 0 parents and child all have p = 0.
const std::vector<PedLine> kTrio = {
    {"A", "0", "0", "1 1"}, {"B", "0", "0", "3 3"}, {"C", "A", "B", "1 2"}, {"D", "0", "0", "2 1"}};

TEST(MarkerSegregation, InconsistentChildReportedAtStageZero) {
  MarkerCase c(kTrio, 1);
  prepare(c.run);
  MarkerSegregation(c.run, 0);
  for (const char* who : {"A", "B", "C"}) EXPECT_EQ(c.code(0, who), 6) << who;
  EXPECT_EQ(c.code(0, "D"), 0);
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(1, 2));  // stage 0 changes nothing
  const std::string log = c.log();
  EXPECT_NE(log.find("\nC                   M1                       1,2          1,2      (MENU=0300)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n     1 3      1.0000"), std::string::npos);  // the only possible genotype of C
  EXPECT_NE(log.find("\nDetected segregation errors: 3"), std::string::npos);
  EXPECT_NE(c.console.str().find("\n3 putative segregation errors for marker M1"), std::string::npos);
}

TEST(MarkerSegregation, TieDeletesTheChildAndThePassRestarts) {
  MarkerCase c(kTrio, 1);
  c.run.par.writeMSI = 1;  // log every check, so the passes can be counted
  prepare(c.run);
  MarkerSegregation(c.run, 0);
  MarkerSegregation(c.run, 1);
  // The child lost its genotype; the next pass completed it from its parents.
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(1, 3));
  EXPECT_EQ(c.code(0, "C"), 2);
  EXPECT_EQ(c.genotype(0, "A"), std::make_pair(1, 1));
  EXPECT_EQ(c.genotype(0, "B"), std::make_pair(3, 3));
  EXPECT_EQ(c.code(0, "A"), 6);
  EXPECT_EQ(c.code(0, "B"), 6);
  EXPECT_EQ(c.code(0, "D"), 0);
  const std::string s1 = stage_section(c.log(), 1);
  EXPECT_EQ(count_of(s1, "Realised deletion"), 1);
  EXPECT_NE(s1.find("Realised deletion:\n                   C           M1   552.62 1 2"), std::string::npos) << s1;
  // Pass 1 (three errors, deletion), pass 2 (completion of C), pass 3 (clean).
  EXPECT_EQ(count_of(s1, "\nA                   M1"), 3);
  EXPECT_EQ(count_of(s1, "\nD                   M1"), 0);  // never checked
  EXPECT_NE(s1.find("\nAugmented marker genotypes : 1"), std::string::npos);
  EXPECT_NE(s1.find("\nDetected segregation errors: 0"), std::string::npos);
}

TEST(MarkerSegregation, LowestProbabilityIsDeletedFirst) {
  // A is scored 1/1 but four children of A x B (3/3) carry allele 2: with a
  // small error rate A is far less probable than any child.
  MarkerCase c({{"A", "0", "0", "1 1"},
                {"B", "0", "0", "3 3"},
                {"C1", "A", "B", "2 3"},
                {"C2", "A", "B", "2 3"},
                {"C3", "A", "B", "3 2"},
                {"C4", "A", "B", "2 3"}},
               1);
  c.run.par.MSegAlpha = 0.001;
  prepare(c.run);
  MarkerSegregation(c.run, 0);
  MarkerSegregation(c.run, 1);
  const std::string s1 = stage_section(c.log(), 1);
  const size_t del = s1.find("Realised deletion:\n");
  ASSERT_NE(del, std::string::npos) << s1;
  // The deleted one is the worst of the putative block before it.
  const size_t block = s1.rfind("Putative deletion: ", del);
  std::istringstream lines(s1.substr(block, del - block));
  std::string line, worst;
  double worst_score = -1;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name, marker;
    double score;
    if (!(f >> name >> marker >> score)) continue;
    if (score >= worst_score) worst_score = score, worst = name;
  }
  EXPECT_EQ(worst, "A");
  EXPECT_EQ(s1.substr(del + 19, 20), "                   A");
  // Four offspring leave 2/2 at 0.8 for A, too little to complete it; the
  // children keep their scores.
  EXPECT_EQ(c.genotype(0, "A"), std::make_pair(99, 99));
  EXPECT_EQ(c.code(0, "A"), 7);
  EXPECT_EQ(count_of(s1, "Realised deletion"), 1);
  for (const char* k : {"C1", "C2", "C3", "C4"}) EXPECT_NE(c.genotype(0, k).first, 99) << k;
}

TEST(MarkerSegregation, HalfKnownGenotypeCompletedToHomozygote) {
  MarkerCase c({{"A", "0", "0", "7 7"}, {"B", "0", "0", "7 7"}, {"C", "A", "B", "7 -"}, {"D", "0", "0", "5 5"}}, 1);
  prepare(c.run);
  MarkerSegregation(c.run, 0);
  MarkerSegregation(c.run, 1);
  const int seven = 2;  // labels 5, 7
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(seven, seven));
  EXPECT_EQ(c.code(0, "C"), 1);
  EXPECT_NE(c.log().find("\nC                   M1                       7,-          7,7      (MENU=2006)"),
            std::string::npos)
      << c.log();
}

TEST(MarkerSegregation, ConfirmsNullAlleleGenotype) {
  // Both parents carry a putative null; the child scored 3/$ cannot be 3/3,
  // so its second allele is the null allele.
  MarkerCase c({{"A", "0", "0", "3 $"}, {"B", "0", "0", "5 $"}, {"C", "A", "B", "3 $"}}, 1);
  prepare(c.run);
  MarkerSegregation(c.run, 0);
  MarkerSegregation(c.run, 1);
  const int null = c.locus(0).n_alleles;
  EXPECT_EQ(c.genotype(0, "C"), std::make_pair(1, null));
  EXPECT_EQ(c.code(0, "C"), 3);
  EXPECT_EQ(c.locus(0).has_confirmed_null, 1);
  EXPECT_NE(c.log().find("(MENU=0021)"), std::string::npos);
}

TEST(MarkerSegregation, DistortionLineNeedsMoreThanTenOffspring) {
  for (int kids : {10, 11}) {
    std::vector<PedLine> lines = {{"P", "0", "0", "1 2"}, {"Q", "0", "0", "1 1"}};
    for (int k = 0; k < kids; ++k) lines.push_back({"K" + std::to_string(k), "P", "Q", "1 1"});
    MarkerCase c(lines, 1);
    prepare(c.run);
    MarkerSegregation(c.run, 0);
    const std::string log = c.log();
    if (kids == 10) {
      EXPECT_EQ(log.find("Seg_Distortion"), std::string::npos);
    } else {
      // Each offspring halves the weight of 1/2 against 1/1: o = 2^-10 / (1 + 2^-10).
      EXPECT_NE(log.find("\nSeg_Distortion\t                   P\t                  M1,  11\t-6.932"),
                std::string::npos)
          << log;
    }
    // Ten or more homozygous offspring of a homozygous mate leave the
    // heterozygote below the acceptance threshold as well.
    EXPECT_EQ(c.code(0, "P"), 6);
  }
}

TEST(MarkerSegregation, FounderWithoutOffspringIsNeverChecked) {
  // F is inconsistent with nothing; G's half genotype stays as it is.
  MarkerCase c({{"A", "0", "0", "1 1"},
                {"B", "0", "0", "2 2"},
                {"C", "A", "B", "1 2"},
                {"F", "0", "0", "1 2"},
                {"G", "0", "0", "2 -"}},
               1);
  c.run.par.writeMSI = 1;
  prepare(c.run);
  for (int stage : {0, 1}) MarkerSegregation(c.run, stage);
  EXPECT_EQ(c.code(0, "F"), 0);
  EXPECT_EQ(c.code(0, "G"), 5);
  EXPECT_EQ(c.genotype(0, "G"), std::make_pair(2, 99));
  EXPECT_EQ(count_of(c.log(), "\nF                   M1"), 0);
  EXPECT_EQ(count_of(c.log(), "\nG                   M1"), 0);
  EXPECT_EQ(c.code(0, "C"), 0);
}

// The "Realised deletion" lines of a log, one per line.
std::string realised_deletions(const std::string& log) {
  std::string out;
  const std::string key = "Realised deletion:\n";
  for (size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1)) {
    const size_t a = p + key.size();
    out += log.substr(a, log.find('\n', a) - a) + "\n";
  }
  return out;
}

TEST(MarkerSegregation, CachedChecksEqualThePlainProcedure) {
  std::mt19937 rng(7);
  for (int rep = 0; rep < 4; ++rep) {
    const std::vector<PedLine> lines = random_pedigree(rng, 60, 4, 3 + rep % 2, rep >= 2, 0.06, 0.1);
    MarkerCase a(lines, 4), b(lines, 4);
    for (MarkerCase* c : {&a, &b}) {
      c->run.par.MSegAlpha = 0.002;
      c->run.par.writeMSI = rep % 2;
      prepare(c->run);
      const bool cache = c == &a;
      mk::marker_segregation(c->run, 0, cache);
      mk::marker_segregation(c->run, 1, cache);
      c->run.par.MSegAlpha = 0;
      mk::marker_segregation(c->run, 2, cache);
    }
    for (int m = 0; m < 4; ++m) {
      EXPECT_EQ(a.locus(m).allele1, b.locus(m).allele1) << rep;
      EXPECT_EQ(a.locus(m).allele2, b.locus(m).allele2) << rep;
      EXPECT_EQ(a.locus(m).error_code, b.locus(m).error_code) << rep;
    }
    // The same deletions in the same order (the logs differ otherwise: the
    // plain procedure logs every check of every pass).
    const std::string deletions_a = realised_deletions(a.log()), deletions_b = realised_deletions(b.log());
    EXPECT_EQ(deletions_a, deletions_b) << rep;
    EXPECT_GT(count_of(deletions_a, "\n"), 0) << rep;
  }
}

TEST(MarkerSegregation, InbredDesignationFavoursHomozygotes) {
  // The selfed child S (missing) of a heterozygote, with a selfed child T
  // scored 1/1: S is most likely 1/1, and the inbred weighting of the
  // homozygotes completes it as an inbred homozygote (U = 4).
  MarkerCase c({{"P", "0", "0", "1 2"}, {"S", "P", "SELFED", "- -"}, {"T", "S", "SELFED", "1 1"}}, 1);
  c.run.par.PrbHtzInb = 0.001;
  c.run.par.writeMSI = 1;  // completions of an inbred population are logged only on request
  prepare(c.run);
  MarkerSegregation(c.run, 0);
  MarkerSegregation(c.run, 1);
  EXPECT_EQ(c.genotype(0, "S"), std::make_pair(1, 1));
  EXPECT_EQ(c.code(0, "S"), 1);
  EXPECT_NE(c.log().find("(MENU=3004)"), std::string::npos) << c.log();
}

TEST(MarkerSegregation, CompletionsDoNotOutliveTheGenotypesTheyCameFrom) {
  // Inbred P1 1/1 and P2 2/2, their F1 1/2 (with two full sibs, so that the
  // parents' scores stand) and 16 F2 of F1 x F1: 12 scored 1/1, 4 missing.
  // With an error rate the first stage deletes the F1 (a heterozygote none
  // of whose many offspring is like it) and completes it and the missing F2
  // as 1/1; the zero-error stage gives the F1 back its 1/2. The F2
  // completions were derived from the deleted 1/1 and go.
  std::vector<PedLine> lines = {{"P1", "0", "0", "1 1"},   {"P2", "0", "0", "2 2"},   {"F1", "P1", "P2", "1 2"},
                                {"F1b", "P1", "P2", "1 2"}, {"F1c", "P1", "P2", "1 2"}};
  for (int k = 0; k < 16; ++k) lines.push_back({"F2_" + std::to_string(k), "F1", "F1", k < 12 ? "1 1" : "- -"});
  MarkerCase c(lines, 1);
  c.run.par.MSegAlpha = 0.001;
  SampleMarkers(c.run, 1);
  EXPECT_EQ(c.genotype(0, "F1"), std::make_pair(1, 2));
  EXPECT_EQ(c.code(0, "F1"), 0);  // completed as it was scored
  EXPECT_EQ(c.genotype(0, "P2"), std::make_pair(2, 2));
  for (int k = 12; k < 16; ++k) {
    const std::string name = "F2_" + std::to_string(k);
    EXPECT_EQ(c.genotype(0, name), std::make_pair(99, 99)) << name;
    EXPECT_EQ(c.code(0, name), 5) << name;
  }
  for (int k = 0; k < 12; ++k) EXPECT_EQ(c.genotype(0, "F2_" + std::to_string(k)), std::make_pair(1, 1));
  EXPECT_EQ(count_of(c.log(), "\nWithdrawn completion: F2_"), 4) << c.log() << c.console.str();
  EXPECT_NE(c.console.str().find("Completions withdrawn because their support was deleted (n=4)"), std::string::npos);

  // Without the deletion nothing is withdrawn: the same family scored
  // without the F1 keeps the completions its parents force.
  std::vector<PedLine> forced = {{"P1", "0", "0", "1 1"}, {"P2", "0", "0", "1 1"}, {"F1", "P1", "P2", "- -"}};
  for (int k = 0; k < 4; ++k) forced.push_back({"F2_" + std::to_string(k), "F1", "F1", k < 2 ? "1 1" : "- -"});
  MarkerCase f(forced, 1);
  f.run.par.MSegAlpha = 0.001;
  SampleMarkers(f.run, 1);
  EXPECT_EQ(f.genotype(0, "F1"), std::make_pair(1, 1));
  EXPECT_EQ(f.genotype(0, "F2_3"), std::make_pair(1, 1));
  EXPECT_EQ(f.code(0, "F2_3"), 1);
  EXPECT_EQ(f.log().find("Withdrawn completion"), std::string::npos);
}

}  // namespace
}  // namespace morvane::test
