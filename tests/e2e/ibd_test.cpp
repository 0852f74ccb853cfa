// The IBD mode end to end: relationship matrices and founder-allele
// probabilities of small pedigrees against values from full enumeration
// (Haldane map, founder label 2f the haplotype with the smaller allele at the
// founder's first heterozygous marker), and the run-level behaviour of the
// result files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace morvane::e2e {
namespace {

// One block of a result file: its position and its rows by name ("X" for a
// plant row, "X.h0"/"X.h1" for haplotype rows).
struct Block {
  double cm = -1.0;
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> rows;
};

std::vector<Block> ReadBlocks(const std::string& path) {
  std::vector<Block> blocks;
  std::string last;
  for (const std::string& line : Lines(ReadFile(path))) {
    if (line.find("COMMENTS") != std::string::npos) blocks.emplace_back();
    if (blocks.empty()) continue;
    Block& b = blocks.back();
    if (const size_t at = line.find("map(cM)"); at != std::string::npos) {
      b.cm = std::atof(line.substr(line.find(':', at) + 1).c_str());
      continue;
    }
    const size_t semi = line.find(';');
    if (semi == std::string::npos || semi == 0) continue;
    std::vector<double> values;
    for (const std::string& w : Words(line.substr(0, semi))) values.push_back(std::atof(w.c_str()));
    if (values.empty()) continue;
    std::vector<std::string> label = Words(line.substr(semi + 1));
    std::string name;
    if (!label.empty() && label[0] == "(1)") {
      last = label.size() > 1 ? label[1] : "";
      name = last + ".h0";
    } else if (!label.empty() && label[0] == "(2)") {
      name = last + ".h1";
    } else {
      name = label.empty() ? "" : label.back();
    }
    b.names.push_back(name);
    b.rows[name] = values;
  }
  return blocks;
}

// Value of row `row` in the column of plant (or haplotype) `col` of a block
// whose columns follow its rows.
double Cell(const Block& b, const std::string& row, const std::string& col) {
  const auto r = b.rows.find(row);
  if (r == b.rows.end()) throw std::runtime_error("no row " + row);
  for (size_t c = 0; c < b.names.size(); ++c)
    if (b.names[c] == col) return r->second.at(c);
  throw std::runtime_error("no column " + col);
}

class IbdRun {
 public:
  // Two markers, at 0 and 20 cM.
  IbdRun(const std::string& data, const std::string& positions, int sweeps) {
    WriteFile(run_.file("pedigree.dat"), data);
    WriteFile(run_.file("pedigree.map"), "group LG1\n  M1 0.0\n  M2 20.0\n");
    run_.Set("nmrkrC", "2");
    run_.Set("fixQTLpos", positions);
    run_.Set("length", std::to_string(sweeps));
    run_.Set("thinning", std::to_string(sweeps));
  }
  ExampleRun& run() { return run_; }
  ExampleRun::Result Go() {
    ExampleRun::Result r = run_.Morvane();
    return r;
  }
  std::vector<Block> File(const std::string& name) { return ReadBlocks(run_.file(name)); }

 private:
  ExampleRun run_{"ibd"};
};

struct Expect {
  const char* file;
  const char* row;
  const char* col;
  double value;
};

// Every plant scored 1/1 at both markers: origins are independent coin flips
// in every sweep, so 20,000 sweeps put each estimate within 0.015.
constexpr int kSweeps = 20000;
constexpr double kTol = 0.015;

void CheckTable(IbdRun& ibd, const std::vector<Expect>& table) {
  std::map<std::string, std::vector<Block>> files;
  for (const Expect& e : table) {
    if (!files.count(e.file)) files[e.file] = ibd.File(e.file);
    const std::vector<Block>& blocks = files[e.file];
    ASSERT_EQ(blocks.size(), 1u) << e.file;
    EXPECT_NEAR(Cell(blocks[0], e.row, e.col), e.value, kTol) << e.file << " " << e.row << " ~ " << e.col;
  }
}

TEST(IbdMode, GeneDroppingOutbredPedigree) {
  IbdRun ibd(
      "1 A 0 0 - 1 1 1 1\n1 B 0 0 - 1 1 1 1\n1 C 0 0 - 1 1 1 1\n2 D A B - 1 1 1 1\n2 E A B - 1 1 1 1\n"
      "2 F A C - 1 1 1 1\n3 G D E - 1 1 1 1\n3 H D F - 1 1 1 1\n",
      "100.1", kSweeps);
  ibd.run().Set("maximQTL", "0");  // the mode holds its one slot whatever maximQTL says
  const ExampleRun::Result r = ibd.Go();
  ASSERT_EQ(r.status, 0) << r.console;
  CheckTable(ibd, {
                      {"numC1.ibd", "D", "E", 0.5},      {"numC1.ibd", "D", "F", 0.25},
                      {"numC1.ibd", "G", "G", 1.25},     {"numC1.ibd", "H", "H", 1.125},
                      {"numC1.ibd", "G", "D", 0.75},     {"numC1.ibd", "D", "H", 0.625},
                      {"numC1.ibd", "G", "H", 0.5},      {"numC1.ibd", "A", "A", 1.0},
                      {"gamC1.ibd", "G.h0", "G.h1", 0.25}, {"gamC1.ibd", "D.h0", "A.h0", 0.5},
                      {"domC1.ibd", "D", "E", 0.25},     {"domC1.ibd", "D", "F", 0.0},
                      {"domC1.ibd", "G", "D", 0.25},     {"domC1.ibd", "D", "H", 0.125},
                      {"domC1.ibd", "G", "H", 0.0625},   {"domC1.ibd", "D", "D", 1.0},
                      {"domC1.ibd", "G", "G", 0.75},     {"domC1.ibd", "H", "H", 0.875},
                      {"domINBC1.ibd", "G", "G", 1.0},   {"domINBC1.ibd", "G", "H", 5.0 / 64},
                      {"domINBC1.ibd", "D", "D", 1.0},
                  });
  // Outbred: founder-allele probabilities per haplotype and label.
  const std::vector<Block> fap = ibd.File("fapC1.ibd");
  ASSERT_EQ(fap.size(), 1u);
  EXPECT_NEAR(fap[0].rows.at("H.h1")[4], 0.25, kTol);  // C's first label, through F
  EXPECT_NEAR(fap[0].rows.at("G.h0")[2], 0.25, kTol);
  EXPECT_EQ(fap[0].rows.count("A.h0"), 0u);  // founders have no rows
}

TEST(IbdMode, GeneDroppingInbredLines) {
  IbdRun ibd(
      "1 P1 0 INBRED - 1 1 1 1\n1 P2 0 INBRED - 1 1 1 1\n1 P3 0 INBRED - 1 1 1 1\n2 H1 P1 P2 - 1 1 1 1\n"
      "2 H2 P1 P2 - 1 1 1 1\n2 H3 P1 P3 - 1 1 1 1\n2 H4 P1 P2 - 1 1 1 1\n3 DH1 H1 DBHPLD - 1 1 1 1\n"
      "3 DH2 H1 DBHPLD - 1 1 1 1\n",
      "100.1", kSweeps);
  const ExampleRun::Result r = ibd.Go();
  ASSERT_EQ(r.status, 0) << r.console;
  CheckTable(ibd, {
                      {"numC1.ibd", "P1", "P1", 2.0},     {"numC1.ibd", "DH1", "DH1", 2.0},
                      {"numC1.ibd", "DH1", "DH2", 1.0},   {"numC1.ibd", "DH1", "P1", 1.0},
                      {"numC1.ibd", "H2", "H3", 0.5},     {"numC1.ibd", "H2", "H4", 1.0},
                      {"gamC1.ibd", "DH1.h0", "DH1.h1", 1.0}, {"domC1.ibd", "H2", "H4", 1.0},
                      {"domC1.ibd", "H2", "H3", 0.0},     {"domC1.ibd", "H2", "H2", 1.0},
                      {"THaddC1.ibd", "H2", "H3", 0.5},   {"THaddC1.ibd", "H2", "H4", 1.0},
                  });
  const std::vector<Block> fap = ibd.File("fapC1.ibd");
  ASSERT_EQ(fap.size(), 1u);
  const std::vector<double>& dh1 = fap[0].rows.at("DH1");
  ASSERT_EQ(dh1.size(), 3u);
  EXPECT_NEAR(dh1[0], 0.5, kTol);
  EXPECT_NEAR(dh1[1], 0.5, kTol);
  EXPECT_EQ(dh1[2], 0.0);
  // The doubled haploid carries one haplotype twice: exactly, in every sweep.
  EXPECT_EQ(Cell(ibd.File("gamC1.ibd")[0], "DH1.h0", "DH1.h1"), 1.0);
  // H1 has doubled-haploid children: neither in the fap rows nor in dom.
  EXPECT_EQ(fap[0].rows.count("H1"), 0u);
  EXPECT_EQ(ibd.File("domC1.ibd")[0].rows.count("H1"), 0u);
}

// Probability that C.h0 carries label 0 at each grid position, from the fap
// file of a "5cM" grid (positions 0, 5, 10, 15, 20 cM).
struct Informative {
  const char* name;
  const char* data;
  const char* locked;  // lockedphases.dat, or nullptr
  std::vector<std::pair<double, double>> expected;  // (cM, probability)
};

TEST(IbdMode, InformativeMarkersAgreeWithEnumeration) {
  const char* founders = "1 A 0 0 - 1 2 1 2\n1 B 0 0 - 3 4 3 4\n";
  const std::vector<Informative> cases = {
      {"one child", "2 C A B - 1 3 1 3\n", nullptr, {{5, 0.952419}, {10, 0.909365}, {20, 0.835161}}},
      {"two children alike", "2 C A B - 1 3 1 3\n2 C2 A B - 2 4 2 4\n", nullptr, {{10, 0.971785}}},
      {"a recombinant sib", "2 C A B - 1 3 1 3\n2 C2 A B - 1 4 2 4\n", nullptr,
       {{5, 0.870686}, {10, 0.745082}, {15, 0.621931}}},
      {"locked parent", "2 C A B - 1 3 2 3\n", "A 1 2 1 2\n", {{5, 0.748755}, {10, 0.5}, {15, 0.251245}}},
  };
  for (const Informative& c : cases) {
    SCOPED_TRACE(c.name);
    IbdRun ibd(std::string(founders) + c.data, "5cM", kSweeps);
    if (c.locked) {
      WriteFile(ibd.run().file("lockedphases.dat"), c.locked);
      ibd.run().Set("lockMPhase", "2");
    }
    const ExampleRun::Result r = ibd.Go();
    ASSERT_EQ(r.status, 0) << r.console;
    const std::vector<Block> fap = ibd.File("fapC1.ibd");
    ASSERT_EQ(fap.size(), 5u);
    for (const auto& [cm, p] : c.expected) {
      const Block* b = nullptr;
      for (const Block& x : fap)
        if (std::fabs(x.cm - cm) < 0.05) b = &x;
      ASSERT_NE(b, nullptr) << cm;
      // Phases of A mix slowly when two children inform them: a wider band.
      EXPECT_NEAR(b->rows.at("C.h0")[0], p, 0.02) << "at " << cm << " cM";
      if (std::string(c.name) == "two children alike") {
        EXPECT_NEAR(b->rows.at("C2.h0")[1], p, 0.02);
      }
    }
  }
}

TEST(IbdMode, ResultFilesStartAnewAndSettingsAreChecked) {
  IbdRun ibd("1 A 0 0 - 1 2 1 2\n1 B 0 0 - 3 4 3 4\n2 C A B - 1 3 1 3\n", "10cM", 50);
  ASSERT_EQ(ibd.Go().status, 0);
  ASSERT_EQ(ibd.Go().status, 0);
  // A second run replaces the blocks of the first: one per position.
  EXPECT_EQ(ibd.File("numC1.ibd").size(), 3u);
  EXPECT_EQ(ibd.File("fapC1.ibd").size(), 3u);
  {
    const std::string ped = ReadFile(ibd.run().file("sibgram.ped"));
    size_t n = 0;
    for (size_t at = ped.find("\nIBDPOSITION "); at != std::string::npos; at = ped.find("\nIBDPOSITION ", at + 1)) ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_NE(ped.find("; paternal"), std::string::npos);
    // The viewer's own sections name the founder labels, each marker's
    // founder alleles and the positions of each linkage group.
    EXPECT_NE(ped.find("\nPLOIDY     = 2\nNALLELES   = 4\n"), std::string::npos);
    size_t fa = 0;
    for (size_t at = ped.find("\nFOUNDERALLELES "); at != std::string::npos; at = ped.find("\nFOUNDERALLELES ", at + 1))
      ++fa;
    EXPECT_EQ(fa, 2u);
    EXPECT_NE(ped.find("\nIBDPOSITIONS   "), std::string::npos);
  }
  // A grid step that is no positive number, and a position off every group,
  // stop the run before any chain.
  for (const char* bad : {"0cM", "-5cM", "105.0"}) {
    ibd.run().Set("fixQTLpos", bad);
    const ExampleRun::Result r = ibd.Go();
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.console.find("START  MARKOV"), std::string::npos) << bad;
  }
}

TEST(IbdMode, SelectedPlantsGoToAFounderRelationshipFile) {
  // writeGTP nuisance selects the plants whose nuisance column of kind 3 is 1.
  IbdRun ibd(
      "1 P1 0 INBRED 1 - 1 1 1 1\n1 P2 0 INBRED 0 - 1 1 1 1\n2 H1 P1 P2 1 - 1 1 1 1\n2 H2 P1 P2 1 - 1 1 1 1\n",
      "MARKERS", 2000);
  ibd.run().Set("ncolN", "1");
  ibd.run().Set("indiN", "3");
  ibd.run().Set("namesN", "write");
  ibd.run().Set("writeGTP", "nuisance");
  const ExampleRun::Result r = ibd.Go();
  ASSERT_EQ(r.status, 0) << r.console;
  const std::string flx = ReadFile(ibd.run().file("genomeFIBD.flx"));
  EXPECT_TRUE(InOrder(flx, {"\nnind 3", "\n1 \tP1", "\n2 \tH1", "\n3 \tH2", "\n\nnpos 2", "inbred 1",
                            "; posnr chr posmap:    1 1   0.00", "; posnr chr posmap:    2 1   20.00"}));
  // P1 ~ H1 over both founder alleles: 2 of 4 haplotype pairs.
  const std::vector<std::string> lines = Lines(flx);
  size_t at = 0;
  while (at < lines.size() && lines[at].find("posnr chr posmap:    1") == std::string::npos) ++at;
  ASSERT_LT(at + 3, lines.size());
  const std::vector<std::string> p1 = Words(lines[at + 1]);
  ASSERT_EQ(p1.size(), 3u);
  EXPECT_EQ(p1[0], "1.000");
  EXPECT_EQ(p1[1], "0.500");
  EXPECT_FALSE(std::filesystem::exists(ibd.run().file("numC1.ibd")));

  // Read back as the founder relationship file of a run whose founders are
  // the selected plants (the IBD mode again: no founder-IBD position is drawn).
  IbdRun next("1 P1 0 INBRED - 1 1 1 1\n1 H1 0 INBRED - 1 1 1 1\n1 H2 0 INBRED - 1 1 1 1\n2 X P1 H1 - 1 1 1 1\n",
              "MARKERS", 200);
  WriteFile(next.run().file("genomeFIBD.flx"), flx);
  next.run().Set("fibdfile", "genomeFIBD.flx");
  const ExampleRun::Result back = next.Go();
  ASSERT_EQ(back.status, 0) << back.console;
  EXPECT_NE(back.console.find("READING FIBD"), std::string::npos);
}

TEST(IbdMode, TallyraInfersNoQtlFromAnIbdRun) {
  IbdRun ibd("1 A 0 0 - 1 2 1 2\n1 B 0 0 - 3 4 3 4\n2 C A B - 1 3 1 3\n", "100.1", 200);
  ibd.run().Set("thinning", "1");
  ASSERT_EQ(ibd.Go().status, 0);
  const ExampleRun::Result t = ibd.run().Tallyra("");
  EXPECT_NE(t.console.find("no QTL inference"), std::string::npos) << t.console;
  EXPECT_EQ(t.console.find("GENETIC MARKER MAP"), std::string::npos);
}

}  // namespace
}  // namespace morvane::e2e
