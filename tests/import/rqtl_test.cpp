// morvane import rqtl: the four cross-file layouts give the data and map
// files a user would write by hand for the same cross; the cross types build
// their pedigrees; every mistake stops with the file, line and fix, and
// nothing is written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "../support/files.h"
#include "import/import.h"
#include "numlib/error.h"

namespace morvane::import {
namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// An F2 of four plants: id, two traits (one with a missing value), a text
// column, two chromosomes of two markers; the markers of chromosome 1 are
// listed out of position order.
const char* kCrossCsv =
    "id,yield,height,note,m2,m1,m3,m4\n"
    ",,,,1,1,2,2\n"
    ",,,,10.5,0,0,20\n"
    "a1,12.5,30,x,H,A,B,B\n"
    "a2,NA,31.5,y,H,H,-,A\n"
    "a3,11,29,z,B,B,H,NA\n"
    "a4,10.2,-,w,A,C,D,H\n";

// The same cross written by hand.
const char* kHandData =
    "; Data file written by morvane import from cross.csv, F2 intercross\n"
    "; columns: cohort name parent1 parent2 yield height, then two allele scores per marker in map order\n"
    "; allele 1 = parent line P1 (genotype A), allele 2 = parent line P2 (genotype B); - = missing\n"
    "1 P1 0 INBRED - - 1 1 1 1 1 1 1 1\n"
    "1 P2 0 INBRED - - 2 2 2 2 2 2 2 2\n"
    "2 F1 P1 P2 - - 1 2 1 2 1 2 1 2\n"
    "3 a1 F1 F1 12.5 30 1 1 1 2 2 2 2 2\n"
    "3 a2 F1 F1 - 31.5 1 2 1 2 - - 1 1\n"
    "3 a3 F1 F1 11 29 2 2 2 2 1 2 - -\n"
    "3 a4 F1 F1 10.2 - - - 1 1 - - 1 2\n";

const char* kHandMap =
    "; Linkage map written by morvane import from cross.csv, F2 intercross\n"
    "; positions in Haldane cM of the meiotic map\n"
    "group 1\n"
    "m1 0.0\n"
    "m2 10.5\n"
    "group 2\n"
    "m3 0.0\n"
    "m4 20.0\n";

// Table of cells from the csv text, for the other layouts.
std::vector<std::vector<std::string>> Cells(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::string cell;
    std::istringstream l(line);
    while (std::getline(l, cell, ',')) row.push_back(cell);
    if (!line.empty() && line.back() == ',') row.push_back("");
    rows.push_back(row);
  }
  return rows;
}

std::string Csv(const std::vector<std::vector<std::string>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    for (size_t j = 0; j < r.size(); ++j) s += (j ? "," : "") + r[j];
    s += "\n";
  }
  return s;
}

std::vector<std::vector<std::string>> Transposed(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> t(rows.front().size());
  for (const auto& r : rows)
    for (size_t j = 0; j < r.size(); ++j) t[j].push_back(r[j]);
  return t;
}

// Everything after the first line (which names the input files).
std::string Body(const std::string& text) { return text.substr(text.find('\n') + 1); }

std::string Content(const ImportedData& d, const std::string& name) {
  for (const auto& [n, c] : RenderRun(d))
    if (n == name) return c;
  return "";
}

TEST(ImportRqtl, CsvGivesTheFilesWrittenByHand) {
  ScratchDir dir("import");
  WriteFile(dir.file("cross.csv"), kCrossCsv);
  RqtlOptions o;
  o.file = dir.file("cross.csv");
  o.cross = CrossType::f2;
  const ImportedData d = ImportRqtl(o);
  EXPECT_EQ(Content(d, kDataName), kHandData);
  EXPECT_EQ(Content(d, kMapName), kHandMap);
  const std::string par = Content(d, kParName);
  for (const char* line : {"datafile             morvane.dat\n", "ncolT                2\n", "indiT                1 1\n",
                           "namesT               yield height\n", "ncolN                0\n", "nchrom               2\n",
                           "indiC                1 1\n", "nmrkrC               2 2\n", "addGENE              5\n",
                           "domGENE              5\n"})
    EXPECT_NE(par.find(line), std::string::npos) << line;
  const std::string notes = [&] {
    std::string s;
    for (const std::string& n : d.notes) s += n + "\n";
    return s;
  }();
  EXPECT_NE(notes.find("not numeric, or sex/pgm): note"), std::string::npos) << notes;
  EXPECT_NE(notes.find("markers reordered"), std::string::npos) << notes;
  EXPECT_NE(notes.find("2 partly known genotypes (C = not B, D = not A) written as missing"), std::string::npos) << notes;
}

// csvr, csvs and csvsr layouts of the same cross give the same files.
TEST(ImportRqtl, EveryLayoutGivesTheSameFiles) {
  ScratchDir dir("import");
  const auto cells = Cells(kCrossCsv);
  // Genotype file: id and the markers; phenotype file: id and the phenotypes,
  // its plants in another order.
  std::vector<std::vector<std::string>> geno, phe;
  for (const auto& r : cells) {
    geno.push_back({r[0], r[4], r[5], r[6], r[7]});
    phe.push_back({r[1], r[2], r[3], r[0]});
  }
  phe.erase(phe.begin() + 1, phe.begin() + 3);  // no chromosome and position rows
  std::swap(phe[1], phe[3]);
  WriteFile(dir.file("cross_r.csv"), Csv(Transposed(cells)));
  WriteFile(dir.file("geno.csv"), Csv(geno));
  WriteFile(dir.file("phe.csv"), Csv(phe));
  WriteFile(dir.file("geno_r.csv"), Csv(Transposed(geno)));
  WriteFile(dir.file("phe_r.csv"), Csv(Transposed(phe)));
  struct Case {
    const char* format;
    const char* file;
    const char* phenotypes;
  } cases[] = {{"csvr", "cross_r.csv", ""}, {"csvs", "geno.csv", "phe.csv"}, {"", "geno.csv", "phe.csv"},
               {"csvsr", "geno_r.csv", "phe_r.csv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    RqtlOptions o;
    o.file = dir.file(c.file);
    o.phenotypes = *c.phenotypes ? dir.file(c.phenotypes) : "";
    o.format = c.format;
    o.cross = CrossType::f2;
    const ImportedData d = ImportRqtl(o);
    EXPECT_EQ(Body(Content(d, kDataName)), Body(kHandData));
    EXPECT_EQ(Body(Content(d, kMapName)), Body(kHandMap));
  }
}

// The cross types: the progeny's parents, the scores of heterozygotes, and
// the dominance setting.
TEST(ImportRqtl, CrossTypesBuildTheirPedigrees) {
  ScratchDir dir("import");
  WriteFile(dir.file("c.csv"),
            "y,m1,m2,m3\n,1,1,1\n,0,5,12\n1.5,A,A,H\n2.5,B,-,B\n");
  struct Case {
    CrossType cross;
    const char* first_progeny;  // the first progeny line
    const char* domGENE;
  } cases[] = {
      {CrossType::riself, "3 RIL001 F1 SELFED 1.5 1 1 1 1 - -\n", "domGENE              0\n"},
      {CrossType::dh, "3 DH001 F1 DBHPLD 1.5 1 1 1 1 - -\n", "domGENE              0\n"},
      {CrossType::haploid, "3 DH001 F1 DBHPLD 1.5 1 1 1 1 - -\n", "domGENE              0\n"},
      {CrossType::f2, "3 F2_001 F1 F1 1.5 1 1 1 1 1 2\n", "domGENE              5\n"},
  };
  for (const Case& c : cases) {
    RqtlOptions o;
    o.file = dir.file("c.csv");
    o.cross = c.cross;
    const ImportedData d = ImportRqtl(o);
    const std::string data = Content(d, kDataName);
    EXPECT_NE(data.find(c.first_progeny), std::string::npos) << data;
    EXPECT_NE(Content(d, kParName).find(c.domGENE), std::string::npos);
  }
  // A backcross to P1: A and H only, one effect.
  WriteFile(dir.file("bc.csv"), "y,m1,m2\n,1,1\n,0,5\n1.5,A,H\n");
  RqtlOptions o;
  o.file = dir.file("bc.csv");
  o.cross = CrossType::bc;
  const ImportedData d = ImportRqtl(o);
  EXPECT_NE(Content(d, kDataName).find("3 BC001 F1 P1 1.5 1 1 1 2\n"), std::string::npos);
  EXPECT_NE(Content(d, kParName).find("domGENE              0\n"), std::string::npos);
}

// Kosambi to Haldane per interval; a chromosome starting below 0 is shifted;
// a chromosome of one marker is written but left out of the analysis.
TEST(ImportRqtl, MapConversions) {
  ScratchDir dir("import");
  WriteFile(dir.file("k.csv"), "y,m1,m2,m3,m4\n,1,1,1,2\n,-2,8,18,0\n1,A,B,H,A\n");
  RqtlOptions o;
  o.file = dir.file("k.csv");
  o.kosambi = true;
  const ImportedData d = ImportRqtl(o);
  ASSERT_EQ(d.groups.size(), 2u);
  const double r = 0.5 * std::tanh(0.2);
  const double haldane10 = -50.0 * std::log(1.0 - 2.0 * r);  // 10 Kosambi cM in Haldane cM
  EXPECT_NEAR(haldane10, 10.9934, 1e-4);
  EXPECT_DOUBLE_EQ(d.groups[0].markers[0].cM, 0.0);
  EXPECT_NEAR(d.groups[0].markers[1].cM, haldane10, 1e-9);
  EXPECT_NEAR(d.groups[0].markers[2].cM, 2 * haldane10, 1e-9);
  EXPECT_TRUE(d.groups[0].included);
  EXPECT_FALSE(d.groups[1].included);
  EXPECT_NE(Content(d, kParName).find("indiC                1 0\n"), std::string::npos);
  EXPECT_NE(Content(d, kMapName).find("m2 10.993404\n"), std::string::npos) << Content(d, kMapName);
}

// Every mistake: the message names the file, the line and the fix.
TEST(ImportRqtl, MistakesStopWithFileLineAndFix) {
  ScratchDir dir("import");
  const std::string head = "y,m1,m2\n,1,1\n,0,5\n";
  struct Case {
    const char* name;
    std::string csv;
    CrossType cross;
    std::vector<std::string> traits;
    std::string message;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"B in a backcross", head + "1,A,B\n", CrossType::bc, {},
       "c.csv, line 4, field 3: genotype B of marker m2 in a backcross\n a backcross to P1 has the genotypes A and H"},
      {"unknown genotype", head + "1,A,X\n", CrossType::f2, {},
       "c.csv, line 4, field 3: genotype 'X' of marker m2 is not a genotype code\n genotypes are A (P1/P1), H"},
      {"no position row", "y,m1,m2\n,1,1\n1,A,B\n", CrossType::f2, {},
       "c.csv, line 3, field 1: the third row holds a value (1) in column y, which is no marker column"},
      {"position not a number", "y,m1,m2\n,1,1\n,0,x\n1,A,B\n", CrossType::f2, {},
       "c.csv, line 3, field 3: position 'x' of marker m2 is not a number"},
      {"marker twice", "y,m1,m1\n,1,1\n,0,5\n1,A,B\n", CrossType::f2, {}, "c.csv, line 1, field 3: marker m1 appears twice"},
      {"a field missing", head + "1,A\n", CrossType::f2, {}, "c.csv, line 4: 2 fields, the first line has 3"},
      {"marker without chromosome", "y,m1,m2\n,1,\n,0,5\n1,A,B\n", CrossType::f2, {},
       "c.csv, line 2, field 3: marker m2 has no chromosome, but follows a marker column"},
      {"trait not in the file", head + "1,A,B\n", CrossType::f2, {"z"},
       "--trait z: no phenotype column of " },
      {"trait not numeric", "y,m1,m2\n,1,1\n,0,5\nlow,A,B\n", CrossType::f2, {"y"},
       "c.csv, line 4, field 1: value 'low' of trait y is not a number"},
      {"no numeric phenotype", "y,m1,m2\n,1,1\n,0,5\nlow,A,B\n", CrossType::f2, {}, "has no numeric phenotype column"},
      {"plant named like a parent line", "id,y,m1,m2\n,,1,1\n,,0,5\nF1,1,A,B\n", CrossType::f2, {},
       "c.csv, line 4, field 1: a plant is named F1, a name the importer gives"},
      {"plant twice", "id,y,m1,m2\n,,1,1\n,,0,5\na,1,A,B\na,2,A,B\n", CrossType::f2, {},
       "c.csv, line 5, field 1: plant a appears twice"},
      {"name with a blank", "id,y,m1,m2\n,,1,1\n,,0,5\nRed Delicious,1,A,B\n", CrossType::f2, {},
       "plant name 'Red Delicious' contains a blank"},
      {"no chromosome of two markers", "y,m1,m2\n,1,2\n,0,5\n1,A,B\n", CrossType::f2, {},
       "no chromosome has two or more markers"},
      {"sib-mated RILs", head + "1,A,B\n", CrossType::risib, {}, "--cross risib: recombinant inbred lines by sib mating"},
      {"a quote not closed", "y,m1,m2\n,1,1\n,0,5\n\"1,A,B\n", CrossType::f2, {}, "c.csv, line 4: a quoted field is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file("c.csv"), c.csv);
    RqtlOptions o;
    o.file = dir.file("c.csv");
    o.cross = c.cross;
    o.traits = c.traits;
    try {
      ImportRqtl(o);
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The command line: a refused import writes nothing, not even a temporary
// directory; a good one writes the complete directory and says what it did;
// an existing non-empty directory is never written into.
TEST(ImportCommand, WholeDirectoryOrNothing) {
  ScratchDir dir("import");
  WriteFile(dir.file("cross.csv"), kCrossCsv);
  WriteFile(dir.file("bad.csv"), std::string(kCrossCsv) + "a5,1,2,v,A,A,A\n");
  auto run = [&](std::vector<const char*> argv) {
    std::ostringstream con;
    const int status = ImportMain(static_cast<int>(argv.size()), argv.data(), con);
    return std::make_pair(status, con.str());
  };
  const std::string out = dir.file("run");
  auto [bad_status, bad_console] = run({"import", "rqtl", dir.file("bad.csv").c_str(), out.c_str(), "--cross", "f2"});
  EXPECT_EQ(bad_status, 1);
  EXPECT_NE(bad_console.find("bad.csv, line 8: 7 fields, the first line has 8"), std::string::npos) << bad_console;
  EXPECT_NE(bad_console.find("Nothing was written to " + out), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // only the two inputs

  auto [status, console] = run({"import", "rqtl", dir.file("cross.csv").c_str(), out.c_str(), "--cross", "f2"});
  ASSERT_EQ(status, 0) << console;
  EXPECT_NE(console.find("Run it with: morvane -d " + out), std::string::npos);
  EXPECT_EQ(ReadFile(out + "/morvane.dat"), kHandData);
  EXPECT_EQ(ReadFile(out + "/morvane.map"), kHandMap);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 3);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);

  // Again into the same directory: refused, the files stay as they are.
  auto [again, again_console] = run({"import", "rqtl", dir.file("cross.csv").c_str(), out.c_str(), "--cross", "f2"});
  EXPECT_EQ(again, 1);
  EXPECT_NE(again_console.find("exists and is not an empty directory"), std::string::npos) << again_console;
  EXPECT_EQ(ReadFile(out + "/morvane.dat"), kHandData);

  // Options: an unknown one, a missing cross, a wrong cross, help.
  EXPECT_EQ(run({"import", "rqtl", "a", "b", "--crosss", "f2"}).second.find("unknown option --crosss") != std::string::npos, true);
  EXPECT_NE(run({"import", "rqtl", "a", "b"}).second.find("--cross is missing"), std::string::npos);
  EXPECT_NE(run({"import", "rqtl", "a", "b", "--cross", "f3"}).second.find("--cross f3 is not a cross type"),
            std::string::npos);
  EXPECT_NE(run({"import", "rqtl", "a", "b", "--cross", "f2", "--format", "csvs"}).second.find("needs the phenotype file"),
            std::string::npos);
  EXPECT_NE(run({"import", "tsv", "a", "b"}).second.find("knows no format 'tsv'"), std::string::npos);
  auto [help_status, help] = run({"import", "--help"});
  EXPECT_EQ(help_status, 0);
  EXPECT_NE(help.find("morvane import rqtl FILE OUTDIR --cross TYPE [--format csv|csvr]"), std::string::npos);
  EXPECT_NE(help.find("morvane import vcf VCF OUTDIR --pedigree PED.csv --phenotypes PHENO.csv --map MAP.csv"),
            std::string::npos);
  EXPECT_NE(run({"import", "rqtl", dir.file("missing.csv").c_str(), out.c_str(), "--cross", "f2"})
                .second.find("cannot read " + dir.file("missing.csv")),
            std::string::npos);
}

}  // namespace
}  // namespace morvane::import
