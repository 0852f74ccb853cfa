// The QTL inference of a whole run: breeding values and their accuracies,
// cohort variances, genotype probabilities and haplotypes on generated sample
// files whose answers are known, both sample-file layouts, and the standalone
// program reproducing the files of the in-process stage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "qtl_fixtures.h"

namespace morvane {
namespace {

using testing::Q;
using testing::QtlRunSetup;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;
using testing::WriteFile;

constexpr int kRows = 200;

// Additive effect of the QTL in sample r; its dominance effect is 0.2.
double EffectA(int r) { return 1.0 + 0.1 * (r % 5); }
// Polygenic effect of individual 1 in sample r (individual 2: always 0.5).
double TimOne(int r) { return 0.1 * (r % 4); }

// Every sample holds one QTL at 30.5 cM of LG1. Individual 1 switches
// between QQ (+a, three samples of four) and qq (-a), individual 2 is always qQ (d). Two cohorts
// with fixed QTL and polygenic cohort variances; phase samples for the
// heterozygous individual 2.
std::vector<Sample> Samples() {
  std::vector<Sample> s;
  for (int r = 0; r < kRows; ++r) s.push_back({Q(1, 30.5, 0.4, EffectA(r), 0.2, {r % 4 == 0 ? 3 : 0, 1})});
  return s;
}

QtlRunSetup Setup() {
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 50}};
  setup.extra = "indicTIM 1\nVARgroup 1\n";
  return setup;
}

void MakeRun(const TempDir& dir, int format) {
  const QtlRunSetup setup = Setup();
  const std::vector<Sample> samples = Samples();
  testing::WriteQtlRun(dir, setup, samples, format, 2);
  std::string tim, cohqtl, cohtim, phase;
  for (int r = 0; r < kRows; ++r) {
    tim += strfmt("\n %9.4f %9.4f", TimOne(r), 0.5);
    cohqtl += strfmt("\n  %8.3lf %8.3lf  %4d     %4d      %4d     %4d    ", 0.3, 0.6, -1, -1, -1, -1);
    cohtim += strfmt("\n %8.3lf %8.3lf", 0.1, 0.2);
    // Q sits with marker allele 1 on the left; on the right with 3 in three
    // samples of four, else with 1.
    const bool usual = r % 4 != 3;
    phase += strfmt("\n %8d %6d", (r + 1) * setup.thinning, 2) + strfmt(" %10.5lf", 100.305) +
             strfmt(" %10.5lf %3s %3s", 100.2, "1", "2") +
             strfmt(" %10.5lf %3s %3s", 100.4, usual ? "3" : "1", usual ? "1" : "3");
  }
  WriteFile(dir.file("tim.out"), tim);
  WriteFile(dir.file("cohqtl.out"), cohqtl);
  WriteFile(dir.file("cohtim.out"), cohtim);
  WriteFile(dir.file("phase.out"), phase);
  WriteFile(dir.file("PhQRegions.inp"), "; phased region\n100.30 100.31\n");
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, sep)) out.push_back(item);
  return out;
}

// The CSV row of an individual, split at commas.
std::vector<std::string> CsvRow(const std::string& text, const std::string& name) {
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line))
    if (line.rfind(name + ",", 0) == 0) return Split(line, ',');
  return {};
}

struct Moments {
  double mean = 0, sd = 0;
};
Moments Of(const std::vector<double>& x) {
  Moments m;
  for (double v : x) m.mean += v;
  m.mean /= static_cast<double>(x.size());
  for (double v : x) m.sd += (v - m.mean) * (v - m.mean);
  m.sd = std::sqrt(m.sd / static_cast<double>(x.size()));
  return m;
}

TEST(QtlRun, BreedingValuesEqualHandComputedMeansAndDeviations) {
  for (int format : {0, 1}) {
    SCOPED_TRACE(format == 0 ? "full layout" : "concise layout");
    TempDir dir;
    MakeRun(dir, format);
    std::ostringstream con;
    Tallyra(dir.path, "morvane.par", con);
    const std::string out = con.str();
    ASSERT_NE(out.find("\nburninEST = -1"), std::string::npos);  // every sample retained
    // One marked region at bin 30 with every sample in it.
    const std::string csv = ReadFile(dir.file("MQTRegionsEBV.csv"));
    EXPECT_NE(csv.find("\n;   MQTR1  = [   100.305,   100.305]      prob = 1.00"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\nIndividual,MQTRa1,MQTRd1,RQTR(FPM),RQTR(TIM),SUMQTR,std_sum,mce_sum,stdqtl,mceqtl,stdtim,"
                       "mcetim"),
              std::string::npos)
        << csv;
    // Individual 1: +a or -a, and its polygenic effect.
    std::vector<double> qtl, timv, sum;
    for (int r = 0; r < kRows; ++r) {
      qtl.push_back(r % 4 == 0 ? -EffectA(r) : EffectA(r));
      timv.push_back(TimOne(r));
      sum.push_back(qtl.back() + timv.back());
    }
    const Moments mq = Of(qtl), mt = Of(timv), ms = Of(sum);
    const std::vector<std::string> one = CsvRow(csv, "I1");
    ASSERT_EQ(one.size(), 12u) << csv;
    EXPECT_EQ(one[1], strfmt("%.3lf", mq.mean));
    EXPECT_EQ(one[2], "0.000");
    EXPECT_EQ(one[3], "0.0  ");
    EXPECT_EQ(one[4], strfmt("%.3lf", mt.mean));
    EXPECT_EQ(one[5], strfmt("%.3lf", mq.mean + mt.mean));
    EXPECT_EQ(one[6], strfmt("%.3lf", ms.sd));
    EXPECT_EQ(one[8], strfmt("%.3lf", mq.sd));
    EXPECT_EQ(one[10], strfmt("%.3lf", mt.sd));
    // Individual 2: always d = 0.2 and 0.5: no spread, no Monte Carlo error.
    EXPECT_EQ(CsvRow(csv, "I2"),
              (std::vector<std::string>{"I2", "0.000", "0.200", "0.0  ", "0.500", "0.700", "0.000", "0.000", "0.000",
                                        "0.000", "0.000", "0.000"}));
    // The fixed-width file has the same values.
    const std::string brv = ReadFile(dir.file("individualsT1.brv"));
    EXPECT_NE(brv.find(strfmt("%-33.32s", "I2") + strfmt(" %7.3lf %7.3lf", 0.0, 0.2)), std::string::npos) << brv;

    // Cohort variances: the region's QTL variance and the polygenic one.
    const std::string var = ReadFile(dir.file("cohortsT1.var"));
    EXPECT_NE(var.find(strfmt("\ncoh_%-9d", 1) + strfmt(" %7.3lf", 0.3) + strfmt(" %8.1lf  ", 0.0) +
                       strfmt(" %10.3lf", 0.1) + strfmt(" %15.3lf", 0.4)),
              std::string::npos)
        << var;
    EXPECT_NE(var.find(strfmt("\ncoh_%-9d", 2) + strfmt(" %7.3lf", 0.6)), std::string::npos) << var;

    // Genotype probabilities: individual 1 half QQ, half qq; 2 always Qq.
    const std::string gtp = ReadFile(dir.file("MQTRegionsGTP.csv"));
    EXPECT_NE(gtp.find("\nI1,0.75,0.00,0.25\nI2,0.00,1.00,0.00\n"), std::string::npos) << gtp;

    // Haplotypes of individual 2 in the phased region.
    const std::string hap = ReadFile(dir.file("Qhaplotypes.csv"));
    EXPECT_NE(hap.find("\n1,1,30.000,I2,20.000,40.000,1,1,0.25,50"), std::string::npos) << hap;
    EXPECT_NE(hap.find("\n1,1,30.000,I2,20.000,40.000,1,3,0.75,150"), std::string::npos) << hap;
    EXPECT_NE(hap.find("\n;,1,100.30000,1,30.000,100.31000,1,31.000,200"), std::string::npos) << hap;
  }
}

TEST(QtlRun, SubsetOfIndividualsLimitsEveryIndividualFile) {
  TempDir dir;
  MakeRun(dir, 0);
  WriteFile(dir.file("wrtgtp.inp"), "I1 0\nI2 1\n");
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);
  for (const char* f : {"MQTRegionsEBV.csv", "MQTRegionsGTP.csv", "individualsT1.brv", "MQTRegions.gtp"}) {
    const std::string text = ReadFile(dir.file(f));
    EXPECT_EQ(text.find("\nI1"), std::string::npos) << f;
    EXPECT_NE(text.find("\nI2"), std::string::npos) << f;
  }
}

TEST(QtlRun, StandaloneProgramReproducesTheInProcessFiles) {
  TempDir a, b;
  MakeRun(a, 0);
  MakeRun(b, 0);
  std::ostringstream con;
  Tallyra(a.path, "morvane.par", con);
  const std::string log = b.file("console.txt");
  const int rc = std::system((std::string(TALLYRA_EXE) + " -d " + b.path + " > " + log + " 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << ReadFile(log);
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(a.path)) {
    const std::string name = entry.path().filename().string();
    std::string x = ReadFile(entry.path().string()), y = ReadFile(b.file(name));
    if (name == "Qhaplotypes.csv") {  // its first line is the time of the run
      x = x.substr(x.find('\n'));
      y = y.substr(y.find('\n'));
    }
    if (name == "talLYRA.xml") {  // its start and completion times (the two runs may part on a second)
      static const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
      x = std::regex_replace(x, clock, "<time>");
      y = std::regex_replace(y, clock, "<time>");
    }
    EXPECT_EQ(x, y) << name;
    ++compared;
  }
  EXPECT_GT(compared, 30);

  // An edited region file with a malformed line stops the program.
  WriteFile(b.file("MQTRegions.inp"), "100.30 100.31\n100.30 100.31 100.32\n");
  const int bad = std::system((std::string(TALLYRA_EXE) + " -d " + b.path + " > " + log + " 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(bad) && WEXITSTATUS(bad) == 1);
  EXPECT_NE(ReadFile(log).find("\nIncorrect number of strings in file " + b.file("MQTRegions.inp") + " line 2"),
            std::string::npos)
      << ReadFile(log);
}

// Finite polygenic model: the number of genes alternates between 0 and 1;
// the gene, when present, has additive effect 0.4 and dominance 0.1, and
// individual 1 carries QQ, individual 2 qQ.
TEST(QtlRun, FinitePolygenicModel) {
  TempDir dir;
  WriteFile(dir.file("morvane.par"),
            "datafile d\nmapfile m\nncolT 1\nindiT 1\nncolN 1\nindiN -1\nnchrom 1\nindiC 1\nnmrkrC 2\n"
            "indicQTL 0\nmaximQTL 0\npriorQTL 0\nindicFPM 1\nmaximFPM 2\npriorFPM 1\nindicTIM 0\n"
            "addGENE 1\ndomGENE 1\nwriteGTP all\n");
  std::vector<std::vector<double>> genpar;
  std::string ifpm, gfpm;
  for (int r = 0; r < kRows; ++r) {
    const bool on = r % 2 == 1;
    genpar.push_back({5.0, 1.0, 0.0, 0.0, 0.0, on ? 1.0 : 0.0, 0.0});
    ifpm += strfmt("\n%3d%3d", 2, 1);
    if (on)
      ifpm += strfmt(" %6.3lf %9.4lf %9.4lf %9.4lf", 0.5, 0.4, 0.1, 0.0);
    else
      ifpm += strfmt(" %6d %9d %9d %9d", 0, 0, 0, 0);
    ifpm += strfmt(" %6d %9d %9d %9d", 0, 0, 0, 0);
    gfpm += on ? "\n   0 1   9 9" : "\n   9 9   9 9";
  }
  WriteFile(dir.file("genpar.out"), testing::GenparText(genpar, 1, 10));
  WriteFile(dir.file("ifpm.out"), ifpm);
  WriteFile(dir.file("gfpm.out"), gfpm);
  WriteFile(dir.file("wrtgtp.nms"), "; names\nI1\nI2");
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);
  const std::string out = con.str();
  const int first = std::stoi(out.substr(out.find("\nburninEST = ") + 13));
  int on = 0;
  for (int r = first; r < kRows; ++r) on += r % 2 == 1;
  const double p1 = on / static_cast<double>(kRows - first);
  // Prior: Poisson(1) truncated to 0..2 gives P(0) = P(1) = 2 P(2).
  EXPECT_NE(out.find("PRIOR & POSTERIOR & BAYES FACTOR (nFPM)"), std::string::npos) << out;
  EXPECT_NE(out.find(strfmt("\nposterior  %5.3lf %5.3lf 0    ", 1.0 - p1, p1)), std::string::npos) << out;
  EXPECT_NE(out.find(strfmt("\nBayesF        %6.1lf %5.1lf", 2.0 * std::log(p1 / (1.0 - p1)),
                            2.0 * std::log(1e-6 / p1 * 2.0))),
            std::string::npos)
      << out;
  // Breeding values: 0.4 (QQ) or 0.1 (qQ) in the samples that hold the gene.
  const std::string csv = ReadFile(dir.file("MQTRegionsEBV.csv"));
  EXPECT_EQ(CsvRow(csv, "I1")[2], strfmt("%.3lf", 0.4 * p1)) << csv;
  EXPECT_EQ(CsvRow(csv, "I2")[2], strfmt("%.3lf", 0.1 * p1)) << csv;
  EXPECT_EQ(CsvRow(csv, "I1")[1], "0.0  ");  // no QTL regions
  EXPECT_EQ(CsvRow(csv, "I1")[5], strfmt("%.3lf", 0.4 * std::sqrt(p1 * (1.0 - p1))));  // std_sum
}

}  // namespace
}  // namespace morvane
