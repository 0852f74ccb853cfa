// The warnings of a degenerate fit on real chains: a raw metabolite-like trait
// of recombinant inbred lines (skewed, nearly half the lines at a detection
// floor, one line at 11 SD) makes the chain stack QTL of huge opposite effects
// on one spot; the same trait on the log scale, a null trait and the example
// runs give no warning of the fit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "e2e_fixture.h"
#include "numlib/format.h"

namespace morvane::e2e {
namespace {

enum class Shape { kRaw, kLog, kNull };

constexpr int kLines = 158, kGroups = 3, kMarkers = 25;
constexpr double kSpacing = 4.0;

// 158 lines from eight generations of selfing of one F1 (P1 x P2), three
// groups of 25 markers 4 cM apart, no missing scores. On the log scale the
// trait is two QTL (chr1 48 cM, a = 0.5; chr2 28 cM, a = 0.4) plus a
// standard normal residual. Raw: exp(1.2 x), raised to a detection floor
// that 47 % of the lines share (75 of 158), and one line moved to 11
// phenotypic SD above the mean. Log: the log of the raw trait (the floor and
// the outlier stay, milder). Null: normal, no QTL.
void WriteLines(ExampleRun& run, Shape shape, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 1.0);
  const double r = 0.5 * (1.0 - std::exp(-2.0 * kSpacing / 100.0));
  using Haplotype = std::vector<int>;
  auto gamete = [&](const Haplotype& a, const Haplotype& b) {
    Haplotype g;
    for (int c = 0; c < kGroups; ++c) {
      bool from_b = u(rng) < 0.5;
      for (int k = 0; k < kMarkers; ++k) {
        if (k > 0 && u(rng) < r) from_b = !from_b;
        g.push_back((from_b ? b : a)[static_cast<size_t>(c * kMarkers + k)]);
      }
    }
    return g;
  };
  std::vector<Haplotype> lines;
  for (int i = 0; i < kLines; ++i) {
    Haplotype a(kGroups * kMarkers, 1), b(kGroups * kMarkers, 2);
    for (int s = 0; s < 8; ++s) {
      Haplotype a2 = gamete(a, b), b2 = gamete(a, b);
      a = std::move(a2);
      b = std::move(b2);
    }
    lines.push_back(a);
  }
  std::vector<double> y;
  for (const Haplotype& h : lines) {
    const double g = 0.5 * (h[12] == 2 ? 1 : -1) + 0.4 * (h[kMarkers + 7] == 2 ? 1 : -1);
    const double x = g + e(rng);
    y.push_back(shape == Shape::kNull ? 10.0 + e(rng) : std::exp(1.2 * x));
  }
  if (shape != Shape::kNull) {
    std::vector<double> sorted = y;
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[kLines * 47 / 100];
    for (double& v : y) v = std::max(v, floor);
    // The outlier counts in the mean and SD it is measured by: iterate.
    for (int it = 0; it < 50; ++it) {
      double m = 0, s = 0;
      for (double v : y) m += v / kLines;
      for (double v : y) s += (v - m) * (v - m) / kLines;
      y[7] = m + 11.0 * std::sqrt(s);
    }
    if (shape == Shape::kLog)
      for (double& v : y) v = std::log(v);
  }
  const int loci = kGroups * kMarkers;
  auto scores = [&](int allele) {
    std::string s;
    for (int k = 0; k < loci; ++k) s += strfmt("  %d %d", allele, allele);
    return s;
  };
  std::string data = "; simulated recombinant inbred lines: cohort name parent1 parent2 report y, markers\n";
  data += "1 P1 0 INBRED 0 -99" + scores(1) + "\n1 P2 0 INBRED 0 -99" + scores(2) + "\n";
  std::string f1 = "2 F1 P1 P2 0 -99";
  for (int k = 0; k < loci; ++k) f1 += "  1 2";
  data += f1 + "\n";
  for (int i = 0; i < kLines; ++i) {
    data += strfmt("2 L%03d F1 SELFED 0 %.6g", i + 1, y[static_cast<size_t>(i)]);
    for (const int allele : lines[static_cast<size_t>(i)]) data += strfmt("  %d %d", allele, allele);
    data += "\n";
  }
  WriteFile(run.file("ril.dat"), data);
  std::string map;
  for (int c = 0; c < kGroups; ++c) {
    map += strfmt("group chr%d\n", c + 1);
    for (int k = 0; k < kMarkers; ++k) map += strfmt("  m%d_%02d %.1f\n", c + 1, k + 1, kSpacing * k);
  }
  WriteFile(run.file("ril.map"), map);
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"datafile", "ril.dat"}, {"mapfile", "ril.map"}, {"namesT", "metabolite"}, {"nchrom", "3"},
           {"indiC", "1 1 1"}, {"nmrkrC", "25 25 25"}, {"indiN", "-1"}, {"writeGTP", "none"},
           // The importer's settings for three groups: up to 2 QTL per group,
           // a Poisson prior of mean 1, normal effects of random variance.
           {"maximQTL", "6"}, {"priorQTL", "1"}, {"addGENE", "5"}, {"domGENE", "0"}})
    run.Set(k, v);
}

// The warning texts of the run: every "WARNING: ..." line of the final list,
// and the chain's own end-of-chain note.
struct Warnings {
  std::string list;         // the final list (from its header on)
  bool chain_note = false;  // "at the end of the chain the fit looks degenerate"
};
Warnings WarningsOf(const std::string& console) {
  Warnings w;
  const size_t at = console.rfind("WARNINGS ABOUT THE DATA AND THE FIT");
  if (at != std::string::npos) w.list = console.substr(at, console.find("\n*", at + 1) - at);
  w.chain_note = console.find("at the end of the chain the fit looks degenerate") != std::string::npos;
  return w;
}

int CountWarnings(const std::string& list) {
  int n = 0;
  for (size_t at = list.find("\nWARNING: "); at != std::string::npos; at = list.find("\nWARNING: ", at + 1)) ++n;
  return n;
}

// Texts of the warnings, as the checks write them.
const char* const kShape = "A normal residual is implausible";
const char* const kQtlVariance = "times the phenotypic variance";
const char* const kStacked = "several QTL stacked on one spot";
const char* const kEffects = "beyond 3 phenotypic SD";
const char* const kNeverChanges = "births and deaths are (almost) never accepted";
const char* const kResidual = "is below 5 % of the phenotypic variance";
const char* const kDrift = "drifts over the chain";
const char* const kBurnIn = "burn-in estimate";

TEST(FitWarnings, RealChainsOnSkewedLogAndNullTraitsAndTheExamples) {
  const struct {
    const char* name;
    const char* example;  // example directory
    int shape;            // -1: the example's own data; else a Shape
    int length, thinning;
    const char* seed;                    // chain seed (last digit 5..9: the chain starts from maximQTL QTL)
    std::vector<const char*> expected;   // warnings that must be listed
    std::vector<const char*> tolerated;  // warnings that may be listed too (the chain's path decides)
    bool chain_note;                     // the chain's end-of-chain note
  } cases[] = {
      {"raw skewed trait with a floor and an outlier: stacked QTL",
       "qtl", static_cast<int>(Shape::kRaw), 12000, 10, "20240611",
       {kShape, kQtlVariance, kStacked, kEffects, kNeverChanges},
       {kResidual, kDrift, kBurnIn},
       true},
      {"the same trait on the log scale", "qtl", static_cast<int>(Shape::kLog), 5000, 10, "20240611", {kShape}, {},
       false},
      {"null trait", "qtl", static_cast<int>(Shape::kNull), 5000, 10, "20240611", {}, {}, false},
      {"example qtl", "qtl", -1, 4000, 4, nullptr, {}, {}, false},
      {"example start", "start", -1, 2000, 10, nullptr, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExampleRun run(c.example);
    if (c.shape >= 0) WriteLines(run, static_cast<Shape>(c.shape), 11);
    run.Set("length", std::to_string(c.length));
    run.Set("thinning", std::to_string(c.thinning));
    if (c.seed) run.Set("seed", c.seed);
    const ExampleRun::Result r = run.Morvane("-p morvane.par");
    ExpectRunToTheEnd(r, run);
    const Warnings w = WarningsOf(r.console);
    std::printf("%s:\n%s\n", c.name, w.list.c_str());
    ASSERT_FALSE(w.list.empty()) << r.console.substr(r.console.size() > 3000 ? r.console.size() - 3000 : 0);
    for (const char* text : c.expected) EXPECT_NE(w.list.find(text), std::string::npos) << text << "\n" << w.list;
    int tolerated = 0;
    for (const char* text : c.tolerated) tolerated += w.list.find(text) != std::string::npos;
    const int listed = CountWarnings(w.list);
    EXPECT_EQ(listed - tolerated, static_cast<int>(c.expected.size())) << w.list;
    if (c.expected.empty()) {
      EXPECT_NE(w.list.find("None: the checks"), std::string::npos) << w.list;
    }
    EXPECT_EQ(w.chain_note, c.chain_note);
    if (c.chain_note) {
      EXPECT_EQ(r.console.find("Convergence reached"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvane::e2e
