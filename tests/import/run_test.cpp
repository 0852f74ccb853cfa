// From the files breeders have to a finished run: a simulated F2 with a QTL
// is imported with the built program, as a cross file and as a VCF with a
// pedigree, and morvane runs a short chain on each directory as written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "../support/files.h"

namespace morvane::import {
namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// The genotypes of each plant are kept in one row of 2 × kMarkers entries, the four markers of
// chromosome 1 first and then the four of chromosome 2; each entry is 0, 1 or 2. y holds one trait
// value per plant, in the same order as geno.
struct F2 {
  static constexpr int kPlants = 60, kMarkers = 4;  // per chromosome; two chromosomes
  std::vector<std::vector<int>> geno;                // per plant, 8 markers: number of B alleles
  std::vector<double> y;
};

// Markers at 0, 20, 40, 60 cM on two chromosomes; a QTL at marker 2 of
// chromosome 1 with genotype values -1.5, 0, 1.5 and residual sd 1.
F2 Simulate() {
  // A fixed seed gives the same plants on every run, so the imported files and the chain that
  // follows are repeatable.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> e(0.0, 1.0);
  // The Haldane map function for 20 cM (0.2 Morgans) gives r = 0.5 × (1 − e^−0.4) ≈ 0.165, the
  // chance that a gamete switches parental origin between two neighbouring markers.
  const double r = 0.5 * (1.0 - std::exp(-2.0 * 0.2));  // 20 cM, Haldane
  F2 f;
  for (int i = 0; i < F2::kPlants; ++i) {
    std::vector<int> g;
    for (int c = 0; c < 2; ++c) {
      // The parental origin (0 or 1) of each gamete at the first marker is drawn afresh for each
      // chromosome, so the two chromosomes are unlinked.
      int a = u(rng) < 0.5, b = u(rng) < 0.5;  // the two gametes
      for (int m = 0; m < F2::kMarkers; ++m) {
        // Each gamete can switch once in each interval, and its state carries on to the next
        // marker, so linkage decays along the chromosome.
        if (m > 0 && u(rng) < r) a = 1 - a;
        if (m > 0 && u(rng) < r) b = 1 - b;
        g.push_back(a + b);
      }
    }
    // g[1] is marker 2 of chromosome 1, and g[1] − 1 is −1, 0 or 1. For A, H and B the mean yield
    // is therefore 8.5, 10 and 11.5, before the normal residual is added.
    f.y.push_back(10.0 + 1.5 * (g[1] - 1) + e(rng));
    f.geno.push_back(g);
  }
  return f;
}

// The cross file has the id, yield and marker columns c1m1…c2m4. Its second row holds the
// chromosome and its third row the position (0, 20, 40, 60), both with empty cells under id and
// yield. One row follows for each plant, f1, f2, …, with 0, 1 and 2 written as A, H and B.
std::string CrossCsv(const F2& f) {
  std::string s = "id,yield", chrom = ",", pos = ",";
  for (int c = 1; c <= 2; ++c)
    for (int m = 0; m < F2::kMarkers; ++m) {
      s += ",c" + std::to_string(c) + "m" + std::to_string(m + 1);
      chrom += "," + std::to_string(c);
      pos += "," + std::to_string(20 * m);
    }
  s += "\n" + chrom + "\n" + pos + "\n";
  for (int i = 0; i < F2::kPlants; ++i) {
    s += "f" + std::to_string(i + 1) + "," + std::to_string(f.y[static_cast<size_t>(i)]);
    for (int g : f.geno[static_cast<size_t>(i)]) s += g == 0 ? ",A" : g == 1 ? ",H" : ",B";
    s += "\n";
  }
  return s;
}

int Program(const std::string& dir, const std::string& args, std::string& console) {
  const std::string out = dir + "/console.txt";
  // The program runs from dir through the shell, with stdout and stderr both sent to console.txt,
  // which is read back into console.
  const int status = std::system(("cd '" + dir + "' && '" + MORVANE_BINARY + "' " + args + " > '" + out + "' 2>&1").c_str());
  console = ReadFile(out);
  // WEXITSTATUS is valid only after a normal exit; if the child ends in any other way, the result
  // is -1, so callers that expect 0 fail.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A short chain: 400 sweeps keep the 100 samples the post-processing needs.
void RunShortChain(const std::string& run) {
  std::string par = ReadFile(run + "/morvane.par");
  // Each replacement has the same width as the text it replaces, so the columns of the file stay
  // aligned. 400 sweeps thinned by 4 keep 400 / 4 = 100 samples.
  par.replace(par.find("length               20000"), 26, "length               400  ");
  par.replace(par.find("thinning             20"), 23, "thinning             4 ");
  WriteFile(run + "/morvane.par", par);
  std::string console;
  // The program runs from the parent of the run directory and is given that directory with -d.
  ASSERT_EQ(Program(std::filesystem::path(run).parent_path().string(), "-d '" + run + "'", console), 0) << console;
  EXPECT_TRUE(std::filesystem::exists(run + "/genpar.out"));
  EXPECT_TRUE(std::filesystem::exists(run + "/summary.csv"));
  const std::string after = ReadFile(run + "/morvane.par");
  // The run may only append to morvane.par; the text before the old end must be unchanged.
  EXPECT_EQ(after.substr(0, par.size()), par);
  // The search starts at the old end of the file, so only the appended text can match.
  EXPECT_NE(after.find("; generated: ", par.size()), std::string::npos);  // the seed for the next run
}

TEST(ImportRun, ImportedCrossRuns) {
  ScratchDir dir("import_run");
  const F2 f = Simulate();
  WriteFile(dir.file("cross.csv"), CrossCsv(f));
  std::string console;
  // The relative names make the importer read cross.csv and create trial inside the scratch
  // directory.
  ASSERT_EQ(Program(dir.path(), "import rqtl cross.csv trial --cross f2", console), 0) << console;
  EXPECT_NE(console.find("Run it with: morvane -d trial"), std::string::npos) << console;
  RunShortChain(dir.file("trial"));
}

TEST(ImportRun, ImportedVcfRuns) {
  ScratchDir dir("import_run");
  const F2 f = Simulate();
  std::string vcf = "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  vcf += "##contig=<ID=1>\n##contig=<ID=2>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tP1\tP2\tF1";
  // P1 and P2 are inbred and F1 is their cross; each simulated plant is entered below as a child
  // of F1 × F1, which makes them an F2.
  std::string ped = "id,parent1,parent2,designation\nP1,0,0,INBRED\nP2,0,0,INBRED\nF1,P1,P2,\n";
  std::string phe = "id,yield\n", map = "marker,chromosome,cM\n";
  for (int i = 0; i < F2::kPlants; ++i) {
    const std::string id = "f" + std::to_string(i + 1);
    vcf += "\t" + id;
    ped += id + ",F1,F1,\n";
    phe += id + "," + std::to_string(f.y[static_cast<size_t>(i)]) + "\n";
  }
  vcf += "\n";
  // k covers all eight markers in the order of each geno row: k / kMarkers gives chromosome 1 or
  // 2, and k % kMarkers gives the marker on it.
  for (int k = 0; k < 2 * F2::kMarkers; ++k) {
    const int c = k / F2::kMarkers + 1, m = k % F2::kMarkers;
    const std::string name = "c" + std::to_string(c) + "m" + std::to_string(m + 1);
    map += name + "," + std::to_string(c) + "," + std::to_string(20 * m) + "\n";
    // P1 is 0/0, P2 is 1/1 and F1 is 0/1, so REF comes from P1 and ALT from P2. A, H and B map to
    // 0/0, 0/1 and 1/1. The POS values are only record positions; the cM positions come from
    // map.csv.
    vcf += std::to_string(c) + "\t" + std::to_string(1000 * (m + 1)) + "\t" + name + "\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\t0/1";
    for (int i = 0; i < F2::kPlants; ++i) {
      const int g = f.geno[static_cast<size_t>(i)][static_cast<size_t>(k)];
      vcf += g == 0 ? "\t0/0" : g == 1 ? "\t0/1" : "\t1/1";
    }
    vcf += "\n";
  }
  WriteFile(dir.file("geno.vcf"), vcf);
  WriteFile(dir.file("ped.csv"), ped);
  WriteFile(dir.file("phe.csv"), phe);
  WriteFile(dir.file("map.csv"), map);
  std::string console;
  const int status = Program(dir.path(), "import vcf geno.vcf trial --pedigree ped.csv --phenotypes phe.csv --map map.csv",
                         console);
  // The missing-htslib message is checked before the exit status, so a build without htslib skips
  // this test instead of failing it.
  if (console.find("without VCF support") != std::string::npos) GTEST_SKIP() << "built without htslib";
  ASSERT_EQ(status, 0) << console;
  RunShortChain(dir.file("trial"));
}

}  // namespace
}  // namespace morvane::import
