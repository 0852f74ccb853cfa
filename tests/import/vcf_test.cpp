// morvane import vcf: genotypes of a VCF (plain, bgzipped and indexed, BCF)
// with a pedigree, phenotypes and a map give the files written by hand; the
// pedigree, phenotype, map and VCF mistakes stop with file, line or record
// and the fix.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "../support/files.h"
#include "import/import.h"
#include "numlib/error.h"

#ifdef MORVANE_HAVE_HTSLIB
#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#endif

namespace morvane::import {
namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

#ifdef MORVANE_HAVE_HTSLIB

// The header declares two contigs, the GT and DP formats, and six samples; X is not in the
// pedigree. DP is what the "no GT field" case uses instead of GT.
const char* kHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=1,length=1000>\n"
    "##contig=<ID=2,length=1000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tP\tQ\tO1\tO2\tO3\tX\n";

// Missing calls (./. and .), a call with one allele missing, a phased call,
// a multi-allelic site (s3), a record without a map position (s4), a record
// without an ID (named 2:200), a sample absent from the pedigree (X).
const char* kRecords =
    "1\t100\ts1\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\t0/1\t0/1\t./.\t0/1\n"
    "1\t200\ts2\tC\tT\t.\t.\t.\tGT\t0/0\t1/1\t0|1\t.\t1/0\t0/0\n"
    "1\t300\ts3\tA\tC,G\t.\t.\t.\tGT\t0/1\t2/2\t1/2\t0/2\t./1\t1/1\n"
    "1\t400\ts4\tG\tA\t.\t.\t.\tGT\t0/0\t1/1\t0/1\t0/1\t0/1\t0/1\n"
    "2\t100\ts5\tT\tC\t.\t.\t.\tGT\t1/1\t0/0\t0/1\t1/0\t0/1\t1/1\n"
    "2\t200\t.\tG\tT\t.\t.\t.\tGT\t0/0\t0/1\t0/0\t0/1\t0/0\t./.\n";

// O1 before its parents; Q's parents as NA and empty; O2 without the
// designation column; O4 and S1 not genotyped.
const char* kPedigree =
    "id,parent1,parent2,designation\n"
    "O1,P,Q,\n"
    "P,0,0,\n"
    "Q,NA,,\n"
    "O2,P,Q\n"
    "O3,P,Q,\n"
    "O4,P,Q,\n"
    "S1,O1,,SELFED\n";

// block is a text column and so becomes a class variable; in kHandData north is written as 1 and
// south as 2. O2's NA yield is written as -.
const char* kPhenotypes = "id,block,yield\nO1,north,12.5\nO2,south,NA\nO3,north,11\nS1,south,9.5\n";
// s3 comes before s2 here, so the output must sort markers by position. s4 is absent and is
// reported. s9 has no VCF record and is reported too. 2:200 names the record that has no ID by
// chromosome and position.
const char* kMap = "marker,chromosome,cM\ns1,1,0\ns3,1,25\ns2,1,10\ns5,2,0\n2:200,2,30\ns9,2,40\n";

// Each call becomes two scores, 1 + allele index, in map order s1, s2, s3, s5, 2:200. For O2: 0/1
// gives 1 2, the lone . gives - -, 0/2 gives 1 3, 1/0 keeps its order as 2 1, and 0/1 gives 1 2.
// O3's ./1 at s3 becomes - -. Q's NA and empty parents are written as 0. O4 and S1 have no calls,
// so every score they have is -.
const char* kHandData =
    "; Data file written by morvane import from geno.vcf with ped.csv, phe.csv and map.csv\n"
    "; columns: cohort name parent1 parent2 block yield, then two allele scores per marker in map order\n"
    "; allele codes: 1 = REF, 2 = first ALT, 3 = second ALT, ... of the VCF record; - = missing\n"
    "1 P 0 0 - - 1 1 1 1 1 2 2 2 1 1\n"
    "1 Q 0 0 - - 2 2 2 2 3 3 1 1 1 2\n"
    "2 O1 P Q 1 12.5 1 2 1 2 2 3 1 2 1 1\n"
    "2 O2 P Q 2 - 1 2 - - 1 3 2 1 1 2\n"
    "2 O3 P Q 1 11 - - 2 1 - - 1 2 1 1\n"
    "2 O4 P Q - - - - - - - - - - - -\n"
    "3 S1 O1 SELFED 2 9.5 - - - - - - - - - -\n";

// Positions are written with one decimal. s9 has no VCF record and does not appear.
const char* kHandMap =
    "; Linkage map written by morvane import from geno.vcf with ped.csv, phe.csv and map.csv\n"
    "; positions in Haldane cM of the meiotic map\n"
    "group 1\ns1 0.0\ns2 10.0\ns3 25.0\ngroup 2\ns5 0.0\n2:200 30.0\n";

// The first line names the input files, which differ between the plain, bgzipped and BCF copies,
// so comparisons skip it.
std::string Body(const std::string& text) { return text.substr(text.find('\n') + 1); }

// Returns the rendered text of the output file with this name, or an empty string if RenderRun
// gives no such file.
std::string Content(const ImportedData& d, const std::string& name) {
  for (const auto& [n, c] : RenderRun(d))
    if (n == name) return c;
  return "";
}

// Each object is a fresh scratch directory holding the four standard inputs, so a case that
// overwrites one of them affects no other case.
struct VcfFiles : ScratchDir {
  VcfFiles() : ScratchDir("import") {
    WriteFile(file("geno.vcf"), std::string(kHeader) + kRecords);
    WriteFile(file("ped.csv"), kPedigree);
    WriteFile(file("phe.csv"), kPhenotypes);
    WriteFile(file("map.csv"), kMap);
  }
  // All four paths point into this directory; only the name of the genotype file can be changed.
  VcfOptions Options(const std::string& vcf = "geno.vcf") const {
    VcfOptions o;
    o.vcf = file(vcf);
    o.pedigree = file("ped.csv");
    o.phenotypes = file("phe.csv");
    o.map = file("map.csv");
    return o;
  }
};

// A bgzipped copy with its tabix index, and a BCF copy with its index,
// written with htslib.
void WriteCompressedCopies(const VcfFiles& f) {
  const std::string text = ReadFile(f.file("geno.vcf"));
  BGZF* gz = bgzf_open(f.file("geno.vcf.gz").c_str(), "w");
  ASSERT_NE(gz, nullptr);
  // bgzf_write returns the number of bytes written, so anything short of the whole text fails the
  // test.
  ASSERT_EQ(bgzf_write(gz, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(gz), 0);
  // With a min_shift of 0, tbx_index_build writes a tabix .tbi index, which is checked for below.
  ASSERT_EQ(tbx_index_build(f.file("geno.vcf.gz").c_str(), 0, &tbx_conf_vcf), 0);
  // The plain VCF is read back record by record and written as BCF under the same header.
  htsFile* in = hts_open(f.file("geno.vcf").c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* hdr = bcf_hdr_read(in);
  htsFile* out = hts_open(f.file("geno.bcf").c_str(), "wb");
  ASSERT_EQ(bcf_hdr_write(out, hdr), 0);
  bcf1_t* rec = bcf_init();
  while (bcf_read(in, hdr, rec) == 0) ASSERT_EQ(bcf_write(out, hdr, rec), 0);
  bcf_destroy(rec);
  bcf_hdr_destroy(hdr);
  hts_close(in);
  ASSERT_EQ(hts_close(out), 0);
  // With a min_shift of 14, bcf_index_build writes a CSI index, geno.bcf.csi.
  ASSERT_EQ(bcf_index_build(f.file("geno.bcf").c_str(), 14), 0);
}

TEST(ImportVcf, GivesTheFilesWrittenByHandFromEveryContainer) {
  // This branch is compiled only with htslib, so the importer must report VCF support.
  ASSERT_TRUE(VcfSupported());
  VcfFiles f;
  const ImportedData d = ImportVcf(f.Options());
  EXPECT_EQ(Content(d, kDataName), kHandData);
  EXPECT_EQ(Content(d, kMapName), kHandMap);
  std::string notes;
  for (const std::string& n : d.notes) notes += n + "\n";
  // The counts follow from the fixtures. The pedigree has 7 plants; P, Q, O1, O2 and O3 are
  // genotyped. The five markers are s1, s2, s3, s5 and 2:200. O1 is listed before its parents, so
  // the pedigree is reordered. O3's ./1 is the half-missing call. O4 and S1 are not in the VCF.
  for (const char* part : {"pedigree of 7 plants (5 genotyped), 5 markers on 2 chromosomes, 1 trait(s), 1 class variable(s)",
                           "pedigree reordered", "class variable block: 2 classes",
                           "1 VCF samples are not in the pedigree and were skipped: X",
                           "1 VCF records have no position in", "(the first: s4)", "1 multi-allelic sites kept",
                           "1 genotypes with one allele missing written as missing",
                           "1 markers of " , "are not in", "2 pedigree plants are not in the VCF"})
    EXPECT_NE(notes.find(part), std::string::npos) << part << "\n" << notes;
  const std::string par = Content(d, kParName);
  // nmrkrC 3 2 counts s1, s2 and s3 on chromosome 1 and s5 and 2:200 on chromosome 2.
  for (const char* line : {"ncolN                1\n", "indiN                0\n", "namesN               block\n",
                           "namesT               yield\n", "nmrkrC               3 2\n", "domGENE              0\n"})
    EXPECT_NE(par.find(line), std::string::npos) << line;

  WriteCompressedCopies(f);
  ASSERT_TRUE(std::filesystem::exists(f.file("geno.vcf.gz.tbi")));
  ASSERT_TRUE(std::filesystem::exists(f.file("geno.bcf.csi")));
  // The compressed and BCF copies must give the same data and map bodies as the plain file.
  for (const char* copy : {"geno.vcf.gz", "geno.bcf"}) {
    SCOPED_TRACE(copy);
    const ImportedData c = ImportVcf(f.Options(copy));
    EXPECT_EQ(Body(Content(c, kDataName)), Body(kHandData));
    EXPECT_EQ(Body(Content(c, kMapName)), Body(kHandMap));
  }
}

// --trait keeps one column; --nuisance makes a numeric column a class.
TEST(ImportVcf, TraitAndNuisanceOptions) {
  VcfFiles f;
  // row is numeric, so without --nuisance it would be read as a trait.
  WriteFile(f.file("phe.csv"), "id,row,yield,height\nO1,1,12.5,3\nO2,2,NA,4\n");
  VcfOptions o = f.Options();
  o.traits = {"height"};
  o.nuisance = {"row"};
  const ImportedData d = ImportVcf(o);
  EXPECT_EQ(d.trait_names, std::vector<std::string>{"height"});
  EXPECT_EQ(d.nuisance_names, std::vector<std::string>{"row"});
  // O2's line holds its row class and then its height, 4; the yield column is left out.
  EXPECT_NE(Content(d, kDataName).find("2 O2 P Q 2 4 "), std::string::npos) << Content(d, kDataName);
}

TEST(ImportVcf, MistakesStopWithWhereAndFix) {
  struct Case {
    const char* name;
    const char* file;  // the file replaced
    std::string text;
    std::string message;  // a part of the message
  };
  // The VCF cases start from the header alone, so the first record each case adds is record 1.
  const std::string vcf = kHeader;
  const std::vector<Case> cases = {
      {"one parent, no designation", "ped.csv", std::string(kPedigree) + "O5,P,,\n",
       "ped.csv, line 9: plant O5 has one known parent (P)\n give both parents"},
      {"two parents and a designation", "ped.csv", std::string(kPedigree) + "O5,P,Q,SELFED\n",
       "ped.csv, line 9: plant O5 has two parents and the designation SELFED"},
      {"an unknown designation", "ped.csv", std::string(kPedigree) + "O5,P,,DH\n",
       "ped.csv, line 9: designation 'DH' of plant O5 is none of INBRED, SELFED, DBHPLD"},
      {"a parent without a line", "ped.csv", std::string(kPedigree) + "O5,P,Z,\n",
       "ped.csv, line 9: parent Z of plant O5 is not in the pedigree\n add a line for Z (Z,0,0"},
      {"a cycle", "ped.csv", std::string(kPedigree) + "A,B,P,\nB,A,P,\n", "is among its own ancestors"},
      {"a plant named like a designation", "ped.csv", std::string(kPedigree) + "SELFED,P,Q,\n",
       "ped.csv, line 9: plant name 'SELFED' is read as a parent designation"},
      {"a plant twice", "ped.csv", std::string(kPedigree) + "O3,P,Q,\n",
       "ped.csv, line 9: plant O3 appears twice in the pedigree (first on line 6)"},
      {"a phenotyped plant not in the pedigree", "phe.csv", std::string(kPhenotypes) + "Z9,north,3\n",
       "phe.csv, line 6, field 1: plant Z9 is not in the pedigree"},
      {"a phenotype file without id", "phe.csv", "name,yield\nO1,3\n", "phe.csv, line 1, field 1: the first column is 'name'"},
      {"a trait that is text", "phe.csv", "id,yield\nO1,low\n", "has no numeric trait column"},
      {"a map position that is text", "map.csv", "marker,chromosome,cM\ns1,1,0\ns2,1,ten\n",
       "map.csv, line 3, field 3: position 'ten' of marker s2 is not a number"},
      {"a negative map position", "map.csv", "s1,1,-5\ns2,1,10\n", "map.csv, line 1, field 3: position -5 of marker s1 is negative"},
      {"a marker twice in the map", "map.csv", "s1,1,0\ns1,1,10\n", "map.csv, line 2, field 1: marker s1 appears twice"},
      {"no mapped marker", "map.csv", "q1,1,0\nq2,1,10\n", "no marker of "},
      {"a haploid call", "geno.vcf", vcf + "1\t100\ts1\tA\tG\t.\t.\t.\tGT\t0\t1\t0/1\t0/1\t0/0\t0/1\n",
       "geno.vcf, record 1 (s1 1:100): sample P has 1 alleles in GT"},
      {"a marker in two records", "geno.vcf",
       vcf + "1\t100\ts1\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\t0/1\t0/1\t0/0\t0/1\n"
             "1\t150\ts1\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\t0/1\t0/1\t0/0\t0/1\n",
       "geno.vcf, record 2 (s1 1:150): marker s1 appeared before, in record 1"},
      {"no GT field", "geno.vcf", vcf + "1\t100\ts1\tA\tG\t.\t.\t.\tDP\t3\t4\t5\t6\t7\t8\n",
       "geno.vcf, record 1 (s1 1:100): no GT field"},
      {"a record of four columns", "geno.vcf", vcf + "1\t100\ts1\tA\n", "geno.vcf, record 1 (s1 1:100): no GT field"},
      {"an allele beyond the record's alleles", "geno.vcf",
       vcf + "1\t100\ts1\tA\tG\t.\t.\t.\tGT\t0/0\t1/1\t0/2\t0/1\t0/0\t0/1\n",
       "geno.vcf, record 1 (s1 1:100): sample O1 has allele 2 in GT, but the record has 2 alleles (0 to 1)"},
      {"no VCF at all", "geno.vcf", "id,a,b\n1,2,3\n", "geno.vcf is not a VCF or BCF file: its header cannot be read"},
      {"no sample in the pedigree", "geno.vcf",
       "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tU1\tU2\n",
       "no sample of " },
  };
  // Each case writes its replacement text over one input of a fresh set of files, and expects the
  // FatalError text to contain the given part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VcfFiles f;
    WriteFile(f.file(c.file), c.text);
    try {
      ImportVcf(f.Options());
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // A bgzipped file cut short inside its records: htslib's read error comes
  // back as this program's message with the record.
  {
    VcfFiles f;
    BGZF* gz = bgzf_open(f.file("cut.vcf.gz").c_str(), "w");
    ASSERT_NE(gz, nullptr);
    const std::string header = kHeader, records = kRecords;
    ASSERT_EQ(bgzf_write(gz, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    // The flush ends the header's BGZF block, so the records are compressed in a block of their
    // own.
    ASSERT_EQ(bgzf_flush(gz), 0);  // the records start a block of their own
    ASSERT_EQ(bgzf_write(gz, records.data(), records.size()), static_cast<ssize_t>(records.size()));
    ASSERT_EQ(bgzf_close(gz), 0);
    const auto size = std::filesystem::file_size(f.file("cut.vcf.gz"));
    // Cutting 60 bytes removes more than the 28-byte BGZF end-of-file block, so it cuts into the
    // records block: the header still reads, but record 1 cannot.
    std::filesystem::resize_file(f.file("cut.vcf.gz"), size - 60);
    try {
      ImportVcf(f.Options("cut.vcf.gz"));
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("cut.vcf.gz, record 1: the record cannot be read (htslib error"),
                std::string::npos)
          << e.what();
    }
  }
  VcfFiles f;
  try {
    // The file is never written, so opening it fails and the message gives the full path.
    ImportVcf(f.Options("absent.vcf"));
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open " + f.file("absent.vcf") + " as a VCF or BCF file"),
              std::string::npos);
  }
}

// The command line of the VCF importer writes the run directory.
TEST(ImportVcf, CommandLine) {
  VcfFiles f;
  const std::string out = f.file("run");
  const std::vector<std::string> args = {"import", "vcf", f.file("geno.vcf"), out, "--pedigree", f.file("ped.csv"),
                                         "--phenotypes", f.file("phe.csv"), "--map", f.file("map.csv")};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream con;
  // On success ImportMain returns 0 and writes the run directory.
  ASSERT_EQ(ImportMain(static_cast<int>(argv.size()), argv.data(), con), 0) << con.str();
  EXPECT_EQ(ReadFile(out + "/morvane.dat"), kHandData);
  // Notes reach the console with a NOTE: prefix.
  EXPECT_NE(con.str().find("NOTE: 1 VCF samples are not in the pedigree"), std::string::npos) << con.str();
  // Dropping the last two arguments removes --map and its file.
  argv.pop_back();
  argv.pop_back();
  std::ostringstream con2;
  EXPECT_EQ(ImportMain(static_cast<int>(argv.size()), argv.data(), con2), 1);
  EXPECT_NE(con2.str().find("--map is missing"), std::string::npos);
}

#else

// Without htslib, the help text, VcfSupported and ImportVcf must each report that the build has no
// VCF support.
TEST(ImportVcf, SaysThatTheBuildHasNoVcfSupport) {
  EXPECT_FALSE(VcfSupported());
  EXPECT_NE(ImportHelp().find("This build has no VCF support"), std::string::npos);
  try {
    ImportVcf(VcfOptions());
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("built without VCF support"), std::string::npos);
  }
}

#endif

}  // namespace
}  // namespace morvane::import
