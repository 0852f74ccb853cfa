// Parameter file, map file and sample-file readers of the post-processing
// stage, on small hand-made files in the sampler's layouts.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "helpers.h"
#include "numlib/error.h"
#include "postproc/tallyra.h"

namespace morvane {
namespace {

using testing::GenparText;
using testing::OneTraitRows;
using testing::ParText;
using testing::TempDir;
using testing::WriteFile;

// Runs f and returns the message of the FatalError it throws, or "<no error>" if f returns
// normally, so a test can compare the whole message with EXPECT_EQ and a missing error shows up as
// a mismatch; exceptions of other types are not caught and reach the test framework.
std::string FatalText(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "<no error>";
}

// Each test gets its own temporary directory, a console captured in a string stream, and a context
// wired to both by SetUp.
struct ReaderTest : ::testing::Test {
  TempDir dir;
  std::ostringstream con;
  TallyraContext T;
  void SetUp() override {
    // Readers write their notes, warnings and echoes to T.con, so pointing it at con lets tests
    // search the console text.
    T.con = &con;
    // Readers that take only the context look for their files in this directory, which is why the
    // tests write the sample, map and name files there with P().
    T.project_dirP = dir.path;
    // One trait by default; a parameter file that sets ncolT and indiT replaces this count.
    T.ntraits = 1;
  }
  void Par(const std::string& text) { WriteFile(dir.file("morvane.par"), text); }
  void LoadPar() { GetMorvanePar(T, dir.file("morvane.par")); }
  std::string P(const std::string& name) const { return dir.file(name); }
};

// ---------------------------------------------------------------- parameter file

TEST_F(ReaderTest, ParameterKeysCommentsAndLastLineWins) {
  // Text after ';' or '##' is dropped, indicQTLx does not set indicQTL, and the nchrom 0 inside
  // ParText is replaced by the nchrom 2 appended after it, which is why nchromosomes ends at 2.
  Par(ParText("indicQTL 1 ; QTL mapping\nindicQTLx 0\nmaximQTL 4\nwriteGTP ALL\nFormatMCMC 1\nVARgroup 1\n"
              "impGENE 1\nTprobMQTR 0\nncolN 3\nindiN 0 1 0 ## note\nncolT 3\nindiT 1 0 1\nnchrom 0\n") +
      "\nmapfile map.dat\nnchrom 2\nindiC 1 1\nnmrkrC 2 2\n");
  // Two linkage groups of two markers each, matching "nchrom 2" and "nmrkrC 2 2"; both "chrom" and
  // "group" start a group.
  WriteFile(P("map.dat"), "chrom A\nm1 0\nm2 10\ngroup B\nm3 0\nm4 20\n");
  LoadPar();
  EXPECT_EQ(T.Igenmod[0], 1);
  EXPECT_EQ(T.maximQTL, 4);
  // The value ALL is stored in lower case.
  EXPECT_EQ(T.writeGTP, "all");
  EXPECT_EQ(T.formatMCMC, 1);
  EXPECT_EQ(T.VARcohort, 1);
  EXPECT_EQ(T.printIMP, 1);
  // A TprobMQTR of 0 in the file ends up as 0.05.
  EXPECT_DOUBLE_EQ(T.TprobMQTR, 0.05);
  EXPECT_EQ(T.nnuisances, 2);
  // Two traits come from the two 1s of "indiT 1 0 1" over ncolT 3.
  EXPECT_EQ(T.ntraits, 2);
  // The console echo shows the column count followed by the flags.
  EXPECT_NE(con.str().find("\nncolT             3 1 0 1"), std::string::npos);
  EXPECT_NE(con.str().find("\nngroups           2   2   2"), std::string::npos);
  EXPECT_EQ(T.nchromosomes, 2);
}

// Values the sampler replaces by 0 on reading the same file: it then writes
// no effect columns and no cohort files, so the post-processing stage must
// not look for them either.
TEST_F(ReaderTest, ParameterValuesTheSamplerResetsToZero) {
  // Each case gives parameter lines and the printADD, printDOM and VARcohort values expected after
  // reading: addGENE 7, domGENE -1 and VARgroup 2 or -1 become 0, while 5, 2 and 1 are kept.
  const struct {
    const char* lines;
    int add, dom, var;
  } cases[] = {
      {"addGENE 7\ndomGENE -1\nVARgroup 2\n", 0, 0, 0},
      {"addGENE 5\ndomGENE 2\nVARgroup -1\n", 5, 2, 0},
      {"addGENE 0\ndomGENE 5\nVARgroup 1\n", 0, 5, 1},
  };
  for (const auto& c : cases) {
    // A fresh context for every case keeps values from the previous case from leaking in; the
    // console pointer has to be set again because the fresh context does not have it.
    T = TallyraContext{};
    T.con = &con;
    Par(ParText(c.lines));
    LoadPar();
    EXPECT_EQ(T.printADD, c.add) << c.lines;
    EXPECT_EQ(T.printDOM, c.dom) << c.lines;
    EXPECT_EQ(T.VARcohort, c.var) << c.lines;
  }
}

// Each case is a parameter text and the exact fatal message it must produce.
TEST_F(ReaderTest, ParameterFileErrors) {
  const std::string path = P("morvane.par");
  const struct {
    std::string text, message;
  } cases[] = {
      {"ncolN 0\nindiT 1\nncolT 1\n", "\nERROR ncolT equals 0\naborting Tallyra 0.99130"},
      {"ncolN 0\nncolT 2\nindiT 1 2\n", "\nerror in 'itraits[1]', see " + path},
      {"ncolN 2\nindiN 0 2\nncolT 1\nindiT 1\n", "\nerror in 'inuis[1]', see " + path},
      {"ncolN 0\nncolT 1\nindiT 1\nindiC 1\n", "\nERROR nchrom equals 0"},
      {"ncolN 0\nncolT 1\nindiT 1\nnchrom 1\nindiC 1\nnmrkrC -4\n", "\nerror in 'mchrom[0]', see " + path},
      {"ncolT 1\nindiT 1\n", "\nerror in reading " + path + " ncolT = 1"},
      // Values the sampler refuses: no table is sized from them.
      {"ncolN 0\nncolT 1\nindiT 1\nmaximQTL 2000000000\n",
       "\nERROR: pattern maximQTL has improper value 2000000000 in file " + path +
           " (must be 0 to 10000)\naborting Tallyra 0.99130"},
      {"ncolN 0\nncolT 1\nindiT 1\nmaximFPM -1\n",
       "\nERROR: pattern maximFPM has improper value -1 in file " + path + " (must be 0 to 10000)\naborting Tallyra 0.99130"},
      {"ncolN 0\nncolT 1\nindiT 1\nindicQTL 1\nnchrom 2000000000\n",
       "\nERROR: pattern indiC not found for nchrom = 2000000000 linkage groups in " + path +
           "\naborting Tallyra 0.99130"},
      {"ncolN 0\nncolT 1\nindiT 1\nnchrom 2\nindiC 1 1\n",
       "\nERROR: pattern nmrkrC not found for nchrom = 2 linkage groups in " + path + "\naborting Tallyra 0.99130"},
      {"ncolN 0\nncolT 1\nindiT 1\nnchrom -3\n", "\nERROR nchrom equals -3"},
      // A count far beyond the values on the line (once sized 8 GB first).
      {"ncolN 0\nncolT 2147483647\nindiT 1 1\n", "\nerror in 'itraits[2]', see " + path},
  };
  for (const auto& c : cases) {
    Par(c.text);
    // A new context per case, so no case depends on what an earlier case stored in T.
    TallyraContext fresh;
    fresh.con = &con;
    EXPECT_EQ(FatalText([&] { GetMorvanePar(fresh, path); }), c.message) << c.text;
  }
  // An absent file gives the "not available" message; a directory in its place gives a different
  // one, shown further below.
  EXPECT_EQ(FatalText([&] { GetMorvanePar(T, P("absent.par")); }),
            "\n\nERROR:\nFile '" + P("absent.par") + "' not available\nNow exiting Tallyra(0.99130)");
}

// ---------------------------------------------------------------- map

TEST_F(ReaderTest, MapChromosomesBinsAndPriorProbabilities) {
  // Three groups with the second excluded by "indiC 1 0 1"; 3, 2 and 2 markers.
  Par(ParText("indicQTL 1\nnchrom 3\nindiC 1 0 1\nnmrkrC 3 2 2\n"));
  // Group 1: 0, 50 (weight 2), 100 cM; group 2 excluded; group 3: 0, 50 cM.
  WriteFile(P("map.dat"), "; map\nchrom C1\nm1 0\nm2 50 2\nm3 100\nChromosome C2\nm4 0\nm5 10\nc C3\nm6 0\nm7 50,1\n");
  // "; map" is a comment line, "Chromosome" and "c" are also accepted as group headers, and "50,1"
  // gives position 50 with weight 1.
  LoadPar();
  ASSERT_EQ(T.nchromosomes, 3);
  // The markers of the excluded group are counted too, so the total is 3 + 2 + 2 = 7.
  ASSERT_EQ(T.nmarkers, 7);
  const ChromPQ& a = T.chrom[0];
  EXPECT_EQ(a.name, "C1");
  EXPECT_EQ(a.first_marker, 0);
  EXPECT_EQ(a.last_marker, 2);
  // Genome coordinates are 100 per group plus cM / 100, so group 1 spanning 0..100 cM becomes
  // 100.0..101.0.
  EXPECT_DOUBLE_EQ(a.start, 100.0);
  EXPECT_DOUBLE_EQ(a.end, 101.0);
  // One bin per cM with both ends included: 0..100 cM gives 101 bins, and 0..50 cM gives 51.
  EXPECT_EQ(a.nbins, 101);
  EXPECT_EQ(T.chrom[2].nbins, 51);
  EXPECT_EQ(T.marker[6].chrom, 2);
  // Marker m7, in group 3 at 50 cM, lies at 300 + 50 / 100 = 300.5.
  EXPECT_DOUBLE_EQ(T.marker[6].position, 300.5);
  // Masses: C1 = 50*1 + 50*2 = 150, C3 = 50; C2 excluded.
  EXPECT_DOUBLE_EQ(a.prior_prob, 0.75);
  // The excluded group gets no prior mass and is flagged as not included.
  EXPECT_DOUBLE_EQ(T.chrom[1].prior_prob, 0.0);
  EXPECT_EQ(T.chrom[1].included, 0);
  EXPECT_DOUBLE_EQ(T.chrom[2].prior_prob, 0.25);
  // The console prints the total 150 + 50 = 200 that the probabilities 0.75 and 0.25 are divided
  // by.
  EXPECT_NE(con.str().find("\n\nTotal unnormalized prior mass QTL locations 200.00000"), std::string::npos);
  EXPECT_NE(con.str().find("\nC1                0.000    100.000    100.000          3   Included      0.750"),
            std::string::npos);
}

// Every case reads a one-group, two-marker map against the same parameter text, and the fatal
// message must match exactly.
TEST_F(ReaderTest, MapErrors) {
  const struct {
    std::string map, message;
  } cases[] = {
      {"LG1 A\nm1 0\nm2 10\n", "\nincorrect name in mapfile: LG1(2)"},
      {"chrom A x\nm1 0\nm2 10\n",
       "\nL1 chrom A x[0]chrom[1]A[2]x\nerror number of columns in map.dat: 3 vs. 2 aborting\n"},
      {"chrom A\nm1 0\nm2 -0.1\n",
       "\nError: negative map position NOT allowed\n check file map.dat\n linkage group 1\n marker locus 2\n map "
       "position -0.1 aborting"},
      {"chrom A\nm1 0 1 1\nm2 10\n", "\nerror number of columns in map.dat: 4\nm1 0 1 1 aborting"},
      // Beyond the genome coordinate (1e30 once made the bins loop for ever),
      // and values that are no finite number.
      {"chrom A\nm1 0\nm2 1e30\n",
       "\nError: map position beyond 9800 cM NOT allowed\n check file map.dat\n linkage group 1\n marker locus 2\n map "
       "position 1e30 aborting"},
      {"chrom A\nm1 nan\nm2 10\n",
       "\nError: map position beyond 9800 cM NOT allowed\n check file map.dat\n linkage group 1\n marker locus 1\n map "
       "position nan aborting"},
      {"chrom A\nm1 0 inf\nm2 10\n",
       "\nError: marker weight must be a number >= 0\n check file map.dat\n linkage group 1\n marker locus 1\n weight "
       "inf aborting"},
      {"chrom A\nm1 0 -2\nm2 10\n",
       "\nError: marker weight must be a number >= 0\n check file map.dat\n linkage group 1\n marker locus 1\n weight "
       "-2 aborting"},
      {"chrom A\nm1 0 0\nm2 10\n",
       "\n\nABORTION: Improper specification on Exclusion of Markers in map file\n Exclusion NOT allowed for first "
       "and last marker of a chromosome!\n First marker on chromosome = 1"},
  };
  for (const auto& c : cases) {
    Par(ParText("indicQTL 1\nnchrom 1\nindiC 1\nnmrkrC 2\n"));
    WriteFile(P("map.dat"), c.map);
    TallyraContext fresh;
    fresh.con = &con;
    // The project directory is needed so that map.dat is found next to the parameter file.
    fresh.project_dirP = dir.path;
    EXPECT_EQ(FatalText([&] { GetMorvanePar(fresh, P("morvane.par")); }), c.message) << c.map;
  }
}

// ---------------------------------------------------------------- sample files

// n copies of a sample row; a row that starts with iteration 10 gets the
// iterations 10, 20, 30, ... of a chain thinned by 10.
std::string Rows(int n, const std::string& row) {
  std::string s;
  // Only a row that starts with " 10 " is renumbered. Example: Rows(2, " 10 -1.0") gives "\n 10
  // -1.0\n 20 -1.0". Every row begins with a newline, so the file's first line is empty.
  const bool numbered = row.rfind(" 10 ", 0) == 0;
  for (int i = 0; i < n; ++i) s += "\n" + (numbered ? " " + std::to_string(10 * (i + 1)) + row.substr(3) : row);
  return s;
}

TEST_F(ReaderTest, GenparReadsColumnsAndChecksRows) {
  // Known values in two columns, so single cells can be checked after reading.
  std::vector<double> a(120), b(120);
  for (int i = 0; i < 120; ++i) a[static_cast<size_t>(i)] = i, b[static_cast<size_t>(i)] = 0.5 * i;
  // One trait and thinning 20.
  WriteFile(P("genpar.out"), GenparText(OneTraitRows(a, b), 1, 20));
  ReadGenpar(T);
  EXPECT_EQ(T.genparR, 120);
  // The file has 9 columns; the iteration and log-likelihood columns are kept apart in iter and
  // logL, so 7 are stored.
  EXPECT_EQ(T.genparC, 7);
  EXPECT_EQ(T.thinning, 20);
  // The last of 120 rows has iteration 120 * 20 = 2400.
  EXPECT_EQ(T.iter[119], 2400);
  EXPECT_DOUBLE_EQ(T.logL[1], -101.0);
  // 3.5 is b[7] = 0.5 * 7, found in row 7.
  EXPECT_DOUBLE_EQ(T.genpar[7][1], 3.5);
  EXPECT_NE(
      con.str().find("READ SAMPLES OF GENETIC PARAMETERS\nFile '" + P("genpar.out") + "': 120 * 9 rows and columns"),
      std::string::npos);

  // One valid 9-column row whose iteration Rows renumbers.
  const std::string good = " 10 -1.0 1.0 2.0 0 0 0 0 0";
  const struct {
    std::string text, message;
  } cases[] = {
      {Rows(99, good),
       "\nInsufficient number of samples to allow statistical inferences\nEarly termination of program"
       "\nThe chain kept 99 samples; the post-processing needs at least 100."
       "\nFor more samples raise 'length' or lower 'thinning' in the parameter file."},
      {Rows(49, good) + "\n 10 -1.0 1.0 2.0 0 0 0 0" + Rows(60, good),
       "\nERROR in reading file " + P("genpar.out") +
           "\ninconsistent no. of columns (8)at row 50\nexpected no. of columns = 9\n\nAborting Tallyra"},
      {Rows(10, good) + "\n 10 -1.0 x 2.0 0 0 0 0 0" + Rows(100, good),
       "\nERROR in reading file " + P("genpar.out") +
           "\nitem 'x' at line 12, column 3 is not a number\n\nAborting Tallyra"},
      {Rows(100, " 10 -1.0 1.0 2.0 0 0"),
       "\nERROR in reading file " + P("genpar.out") +
           "\n4 columns of samples, at least 7 expected for 1 trait(s)\n\nAborting Tallyra"},
  };
  for (const auto& c : cases) {
    WriteFile(P("genpar.out"), c.text);
    EXPECT_EQ(FatalText([&] { ReadGenpar(T); }), c.message);
  }
  // With the file removed, the reader stops with the "not available" message.
  std::filesystem::remove(P("genpar.out"));
  EXPECT_EQ(FatalText([&] { ReadGenpar(T); }),
            "\n\nERROR:\nFile '" + P("genpar.out") + "' not available\nNow exiting Tallyra(0.99130)");
}

// Values that strtod takes but no chain writes, and names that are taken by
// something other than a readable file: each stops with the file, and for a
// value its line and column, before any summary is made.
TEST_F(ReaderTest, MalformedSampleFilesStopWithFileLineAndColumn) {
  // Each case has its own file, text and reader, and the fatal message must name the file, the
  // line or row, and the column.
  const std::string good = " 10 -1.0 1.0 2.0 0 0 0 0 0";
  // Half of the mean column is nan: no summary of the other half.
  std::string half_nan;
  for (int i = 0; i < 120; ++i) half_nan += i % 2 ? "\n 10 -1.0 nan 2.0 0 0 0 0 0" : "\n" + good;
  const struct {
    const char* file;
    std::string text;
    std::function<void(TallyraContext&)> read;
    std::string message;  // after "\nERROR in reading file <path>\n"
  } cases[] = {
      {"genpar.out", half_nan, [](TallyraContext& t) { ReadGenpar(t); },
       "item 'nan' at line 3, column 3 is not a finite number"},
      {"genpar.out", "; header\n" + Rows(50, good) + "\n 10 -1.0 1.0 inf 0 0 0 0 0" + Rows(60, good),
       [](TallyraContext& t) { ReadGenpar(t); }, "item 'inf' at line 53, column 4 is not a finite number"},
      {"genpar.out", Rows(100, good) + "\n 10 1e400 1.0 2.0 0 0 0 0 0",
       [](TallyraContext& t) { ReadGenpar(t); }, "item '1e400' at line 102, column 2 is not a finite number"},
      {"genpar.out", Rows(100, good) + "\n 10 -1.0 1.0 2.0 0 0 0 0 -INFINITY",
       [](TallyraContext& t) { ReadGenpar(t); }, "item '-INFINITY' at line 102, column 9 is not a finite number"},
      {"nui2.out", Rows(100, " 0.1 NaN 0.3"), [](TallyraContext& t) { ReadNuisance(t); },
       "item 'NaN' at line 2, column 2 is not a finite number"},
      {"tim.out", Rows(100, " 0.1 0.2") + "\n 0.1 -1e999", [](TallyraContext& t) { ReadTIM(t); },
       "item '-1e999' at line 102, column 2 is not a finite number"},
      {"gqtl.out", Rows(100, " 0 1 1e400"), [](TallyraContext& t) { ReadgQTL(t); },
       "item '1e400' at line 2, column 3 is not a number"},
      // Iteration numbers are counts: beyond an int (found by fuzzing) or
      // not whole.
      {"genpar.out", Rows(100, good) + "\n 1e300 -1.0 1.0 2.0 0 0 0 0 0", [](TallyraContext& t) { ReadGenpar(t); },
       "iteration 1.0000000000000001e+300 at row 101 is not a whole number from 0 to 2147483647"},
      {"genpar.out", "\n 10.5 -1.0 1.0 2.0 0 0 0 0 0" + Rows(100, good), [](TallyraContext& t) { ReadGenpar(t); },
       "iteration 10.5 at row 1 is not a whole number from 0 to 2147483647"},
  };
  for (const auto& c : cases) {
    WriteFile(P(c.file), c.text);
    TallyraContext fresh;
    fresh.con = &con;
    fresh.project_dirP = dir.path;
    // The readers in the table check column counts against ntraits and maximQTL, so both are set.
    fresh.ntraits = 1;
    fresh.maximQTL = 1;
    EXPECT_EQ(FatalText([&] { c.read(fresh); }),
              "\nERROR in reading file " + P(c.file) + "\n" + c.message + "\n\nAborting Tallyra")
        << c.file;
    // Removing the file means a later case never finds a leftover file from this one.
    std::filesystem::remove(P(c.file));
  }
}

TEST_F(ReaderTest, InputThatIsADirectoryCannotBeRead) {
  // A directory in place of a file gives "cannot be read", which is kept apart from the "not
  // available" message of an absent file.
  auto not_readable = [&](const std::string& name) {
    return "\n\nERROR:\nFile '" + P(name) + "' cannot be read\nNow exiting Tallyra(0.99130)";
  };
  const struct {
    const char* name;
    std::function<void(TallyraContext&)> read;
  } cases[] = {
      {"genpar.out", [](TallyraContext& t) { ReadGenpar(t); }},
      // Optional files too: a directory in their place is not an absent file.
      {"nui2.out", [](TallyraContext& t) { ReadNuisance(t); }},
      {"iqtl.out", [](TallyraContext& t) { ReadiQTL(t); }},
      {"cohtim.out", [](TallyraContext& t) { ReadcohTIM(t); }},
      {"wrtgtp.nms", [](TallyraContext& t) { ReadNamesGtp(t); }},
      {"morvane.par", [&](TallyraContext& t) { GetMorvanePar(t, P("morvane.par")); }},
  };
  for (const auto& c : cases) {
    // The directory takes the file's name; it is removed after the check so the next case starts
    // clean.
    std::filesystem::create_directory(P(c.name));
    TallyraContext fresh;
    fresh.con = &con;
    fresh.project_dirP = dir.path;
    fresh.ntraits = 1;
    fresh.nnuisances = 1;
    EXPECT_EQ(FatalText([&] { c.read(fresh); }), not_readable(c.name)) << c.name;
    std::filesystem::remove(P(c.name));
  }
  // The map file and the optional subset file, behind readable files.
  Par(ParText("indicQTL 1\n"));
  std::filesystem::create_directory(P("map.dat"));
  EXPECT_EQ(FatalText([&] { LoadPar(); }), not_readable("map.dat"));
  // One expected name and a one-line names file, so ReadNamesGtp gets as far as the subset file.
  T.nindQTL = 1;
  WriteFile(P("wrtgtp.nms"), "P1\n");
  std::filesystem::create_directory(P("wrtgtp.inp"));
  EXPECT_EQ(FatalText([&] { ReadNamesGtp(T); }), not_readable("wrtgtp.inp"));
}

TEST_F(ReaderTest, NuisanceFileMissingOrEmptyIsSkipped) {
  // With no nui2.out present, the reader warns and sets nnuisances to 0 instead of stopping.
  T.nnuisances = 2;
  ReadNuisance(T);
  EXPECT_EQ(T.nnuisances, 0);
  EXPECT_NE(
      con.str().find("\n\nWARNING:\nFile '" + P("nui2.out") +
                     "' not available\nEarly return (0) in "
                     "ReadNuisance() \nVariable 'nnuisances' set to 0\nNo Tallyra analysis of nuisance variables"),
      std::string::npos);
  T.nnuisances = 2;
  // An empty nui2.out with maxnwrtNUI 0 is explained in words rather than reported as an early
  // return.
  T.maxnwrtNUI = 0;
  WriteFile(P("nui2.out"), "\n\n\n");
  ReadNuisance(T);
  EXPECT_EQ(T.nnuisances, 0);
  // An empty file is what maxnwrtNUI 0 asks for: said in words.
  EXPECT_EQ(con.str().find("\nEarly return (1)"), std::string::npos);
  EXPECT_NE(con.str().find("\nNo nuisance level effects in '" + P("nui2.out") +
                           "': they are written only for nuisance columns with\nfewer than maxnwrtNUI levels "
                           "(maxnwrtNUI is 0 in the parameter file); raise maxnwrtNUI"),
            std::string::npos)
      << con.str();
  WriteFile(P("nui2.out"), Rows(100, " 0.1 0.2 0.3"));
  // nnuisances is set to 2 again because the empty-file case above set it to 0.
  T.nnuisances = 2;
  ReadNuisance(T);
  EXPECT_EQ(T.nuisR, 100);
  EXPECT_EQ(T.nuisC, 3);
}

// A chain of `rows` samples with up to maximQTL = 3 QTL in the leading
// slots, written in both layouts: one allele frequency, one trait, additive
// and dominance effects, no imprinting; genotypes of S = 2 individuals.
struct QtlChain {
  // iqtl0 and gqtl0 use the full layout: one line per sample, with three slots each, and empty
  // slots written as zeros and genotype 9. iqtl1 and gqtl1 use the concise layout: one line per
  // QTL, starting with the iteration, the sample's QTL count, the group and cM, so samples without
  // QTL have no line.
  std::string iqtl0, iqtl1, gqtl0, gqtl1;
};

QtlChain MakeQtlChain(int rows, int thinning) {
  // A fixed seed makes every run produce the same chain.
  std::mt19937 gen(3);
  QtlChain q;
  for (int r = 0; r < rows; ++r) {
    // Iterations are thinning, 2 * thinning, and so on, matching the genpar file of the same
    // thinning.
    const int it = (r + 1) * thinning;
    // 0 to 3 QTL per sample, which never exceeds the three slots.
    const int nq = static_cast<int>(gen() % 4);
    q.iqtl0 += "\n  3  1";
    q.gqtl0 += "\n";
    for (int s = 0; s < 3; ++s) {
      if (s < nq) {
        const int c = 1 + static_cast<int>(gen() % 2);
        const double cm = static_cast<int>(gen() % 1000) / 10.0;
        const double f = static_cast<int>(gen() % 1000) / 1000.0;
        // a lies in [-1, 1) in steps of 0.0001, and d is a quarter of a.
        const double a = static_cast<int>(gen() % 20000) / 10000.0 - 1.0, d = 0.25 * a;
        const int g1 = static_cast<int>(gen() % 4), g2 = static_cast<int>(gen() % 4);
        // The position column uses genome coordinates. Example: group 2 at 12.5 cM gives 200 +
        // 0.125 = 200.125.
        q.iqtl0 += strfmt(" %6.3lf %9.4lf %9.4lf %9.4lf %10.4lf", f, a, d, 0.0, 100.0 * c + cm / 100.0);
        q.iqtl1 += strfmt("\n%6d %3d %3d %6.1lf %6.3lf %9.4lf %9.4lf", it, nq, c, cm, f, a, d);
        q.gqtl0 += strfmt("   %d %d", g1, g2);
        q.gqtl1 += strfmt("\n%6d %3d %3d %6.1lf   %d %d", it, nq, c, cm, g1, g2);
      } else {
        q.iqtl0 += strfmt(" %6d %9d %9d %9d %10d", 0, 0, 0, 0, 0);
        q.gqtl0 += "   9 9";
      }
    }
  }
  return q;
}

TEST_F(ReaderTest, ConciseQtlLayoutRebuildsTheFullLayout) {
  const int R = 120;
  std::vector<double> x(R, 1.0);
  x[0] = 2.0;
  // Thinning 50 matches MakeQtlChain(R, 50), and the concise readers place each line by its
  // iteration among these 120 samples.
  WriteFile(P("genpar.out"), GenparText(OneTraitRows(x, x), 1, 50));
  ReadGenpar(T);
  // Three QTL slots with additive and dominance effects printed.
  T.maximQTL = 3;
  T.printADD = 1;
  T.printDOM = 1;
  const QtlChain q = MakeQtlChain(R, 50);

  WriteFile(P("iqtl.out"), q.iqtl0);
  WriteFile(P("gqtl.out"), q.gqtl0);
  ReadiQTL(T);
  ReadgQTL(T);
  // Results of the full-layout readers, which the concise readers must reproduce.
  const dmatrix full = T.iqtl;
  const imatrix gfull = T.gqtl;
  EXPECT_EQ(T.nparQTL, 5);
  EXPECT_EQ(T.nfamilies, 1);
  EXPECT_EQ(T.nindQTL, 2);

  WriteFile(P("iqtl.out"), q.iqtl1);
  WriteFile(P("gqtl.out"), q.gqtl1);
  ReadiQTL_nwfrmt(T);
  ReadgQTL_nwfrmt(T);
  EXPECT_EQ(T.nparQTL, 5);
  EXPECT_EQ(T.nfamilies, 1);
  EXPECT_EQ(T.nindQTL, 2);
  ASSERT_EQ(T.iqtlR, R);
  // Three slots of 5 columns each give 15.
  ASSERT_EQ(T.iqtlC, 15);
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < 15; ++j)
      ASSERT_NEAR(T.iqtl[static_cast<size_t>(r)][static_cast<size_t>(j)],
                  full[static_cast<size_t>(r)][static_cast<size_t>(j)], 1e-9)
          << "row " << r << " column " << j;
  EXPECT_EQ(T.gqtl, gfull);

  // A sample with more QTL than slots, and an iteration beyond the chain.
  WriteFile(P("iqtl.out"), "\n    50   4   1   10.0  0.500    0.1000    0.1000" +
                               Rows(4, "    50   4   1   10.0  0.500    0.1000    0.1000"));
  EXPECT_EQ(FatalText([&] { ReadiQTL_nwfrmt(T); }),
            "\nERROR in reading file " + P("iqtl.out") +
                "\nmore than maximQTL = 3 QTL in one sample at row 4\n\nAborting Tallyra");
  // Lines of a later sample before those of an earlier one (shuffled rows).
  WriteFile(P("iqtl.out"), "\n   100   4   1   10.0  0.500    0.1000    0.1000"
                           "\n   100   4   1   20.0  0.500    0.1000    0.1000"
                           "\n    50   4   1   10.0  0.500    0.1000    0.1000");
  EXPECT_EQ(FatalText([&] { ReadiQTL_nwfrmt(T); }),
            "\nERROR in reading file " + P("iqtl.out") +
                "\nline 3 belongs to an earlier sample than the line before it (iterations must not decrease)"
                "\n\nAborting Tallyra");
  // 99999 lies beyond the chain's last iteration, 120 * 50 = 6000.
  WriteFile(P("gqtl.out"), "\n 99999   1   1   10.0   0 1");
  EXPECT_EQ(FatalText([&] { ReadgQTL_nwfrmt(T); }),
            "\nERROR in reading file " + P("gqtl.out") +
                "\niteration 99999 at row 1 lies outside the 120 samples of genpar.out\n\nAborting Tallyra");
  // Iterations and genotype codes beyond an int (found by fuzzing).
  WriteFile(P("iqtl.out"), "\n 1e300   1   1   10.0  0.500    0.1000    0.1000");
  EXPECT_EQ(FatalText([&] { ReadiQTL_nwfrmt(T); }),
            "\nERROR in reading file " + P("iqtl.out") +
                "\niteration 1.0000000000000001e+300 at row 1 is not a whole number from 0 to 2147483647\n\nAborting "
                "Tallyra");
  WriteFile(P("gqtl.out"), "\n 50   1   1   10.0   0 4e9");
  EXPECT_EQ(FatalText([&] { ReadgQTL_nwfrmt(T); }),
            "\nERROR in reading file " + P("gqtl.out") +
                "\ngenotype code 4000000000 at row 1 is not a whole number from 0 to 2147483647\n\nAborting Tallyra");
}

TEST_F(ReaderTest, RowCountsOfCompanionFilesMustAgree) {
  // Two slots each for QTL and FPM, so column counts divide by 2.
  T.maximQTL = 2;
  T.maximFPM = 2;
  WriteFile(P("ifpm.out"), Rows(100, "  2  1  0.500    0.1000    0.1000    0.0000      0 0 0 0"));
  ReadiFPM(T);
  EXPECT_EQ(T.nparFPM, 4);
  EXPECT_EQ(T.nfamilies, 1);
  // Six genotype codes over 2 slots give 3 individuals, but the 101 rows do not match the 100 rows
  // of ifpm.out.
  WriteFile(P("gfpm.out"), Rows(101, "  0 1 2  9 9 9"));
  EXPECT_EQ(FatalText([&] { ReadgFPM(T); }), "\nnumber of rows inconsistent for 'ifpm.out' and 'gfpm.out'");
  WriteFile(P("gfpm.out"), Rows(100, "  0 1 2  9 9 9"));
  ReadgFPM(T);
  EXPECT_EQ(T.nindFPM, 3);

  WriteFile(P("iqtl.out"), Rows(100, "  2  1  0.500    0.1000    0.1000    0.0000  100.2000      0 0 0 0 0"));
  ReadiQTL(T);
  // The QTL companions are checked the same way against iqtl.out; the cohort file with 120 rows is
  // also refused.
  WriteFile(P("gqtl.out"), Rows(101, "  0 1 2  9 9 9"));
  EXPECT_EQ(FatalText([&] { ReadgQTL(T); }), "\nnumber of rows inconsistent for 'iqtl.out' and 'gqtl.out'");
  WriteFile(P("cohqtl.out"), Rows(120, "   0.1 0.2 0.3  -1 -1 -1"));
  EXPECT_EQ(FatalText([&] { ReadcohQTL(T); }), "\nnumber of rows inconsistent for 'iqtl.out' and 'cohqtl.out'");
}

TEST_F(ReaderTest, CohortCountsAcrossModels) {
  // Two QTL slots and one FPM slot.
  T.maximQTL = 2;
  T.maximFPM = 1;
  WriteFile(P("iqtl.out"), Rows(100, "  2  1  0.500    0.1000    0.1000    0.0000  100.2000      0 0 0 0 0"));
  ReadiQTL(T);
  WriteFile(P("cohqtl.out"), Rows(100, "   0.1 0.2 0.3  -1 -1 -1"));
  // Six cohort columns over 2 slots give 3 cohorts.
  ReadcohQTL(T);
  EXPECT_EQ(T.ncohorts, 3);
  WriteFile(P("cohtim.out"), Rows(100, " 0.1 0.2 0.3"));
  ReadcohTIM(T);
  EXPECT_EQ(T.ncohorts, 3);
  WriteFile(P("ifpm.out"), Rows(100, "  1  1  0.500    0.1000    0.1000    0.0000"));
  ReadiFPM(T);
  WriteFile(P("cohfpm.out"), Rows(100, " 0.1 0.2"));
  // Two cohort columns for one FPM slot give 2, which differs from 3; this is reported on the
  // console and ncohorts drops to 0 without stopping the run.
  ReadcohFPM(T);
  EXPECT_EQ(T.ncohorts, 0);
  EXPECT_NE(con.str().find("\n\nERROR: different number of cohorts for FPM (n=2) and QTL (n=3)\nNow excluding cohorts "
                           "from further inferences\nsetting ncohorts equal to '0' "),
            std::string::npos);
}

TEST_F(ReaderTest, TimSamples) {
  // Six columns over 2 traits give 3 individuals; three columns do not divide evenly and stop the
  // reader.
  T.ntraits = 2;
  WriteFile(P("tim.out"), Rows(100, " 0.1 0.2 0.3 0.4 0.5 0.6"));
  ReadTIM(T);
  EXPECT_EQ(T.nindTIM, 3);
  WriteFile(P("tim.out"), Rows(100, " 0.1 0.2 0.3"));
  EXPECT_EQ(FatalText([&] { ReadTIM(T); }), "\nERROR in reading file " + P("tim.out") +
                                                "\n3 columns do not divide into 2 trait(s)\n\nAborting Tallyra");
}

// ---------------------------------------------------------------- names

const char* kNames =
    "\n; Names of individuals on which either/and/or\n;   - genotypes in QTL model, see file 'gqtl.out'"
    "\n; were written to file\nP1\nP2\nO17";

TEST_F(ReaderTest, NamesWithoutSubsetFile) {
  // Without wrtgtp.inp every name is selected and a NOTE is printed.
  T.nindQTL = 3;
  WriteFile(P("wrtgtp.nms"), kNames);
  ReadNamesGtp(T);
  EXPECT_EQ(T.namesgtp, (std::vector<std::string>{"P1", "P2", "O17"}));
  EXPECT_EQ(T.namesgtpI, (ivector{1, 1, 1}));
  EXPECT_NE(con.str().find("\n\nNOTE:\nFile '" + P("wrtgtp.inp") + "' not available"), std::string::npos);
}

TEST_F(ReaderTest, NamesSubsetAndItsErrors) {
  T.nindQTL = 3;
  WriteFile(P("wrtgtp.nms"), kNames);
  // One line per name, in the same order, each with 0 or 1.
  WriteFile(P("wrtgtp.inp"), "; selection\nP1 1\nP2 0\nO17 1\n");
  ReadNamesGtp(T);
  EXPECT_EQ(T.namesgtpI, (ivector{1, 0, 1}));
  EXPECT_NE(con.str().find("\nSubset selection on printing info on individuals:\n2 out of 3 \n\n"), std::string::npos);

  const struct {
    std::string inp, message;
  } cases[] = {
      {"P2 1\nP1 0\nO17 1\n", "\nIncorrect ORDER of names in file " + P("wrtgtp.inp") + " line 1"},
      {"P1 1\nP2 2\nO17 1\n", "\nIncorrect VALUE of subsetting in file " + P("wrtgtp.inp") + " line 2\nvalue = 2"},
      {"P1 1\nP2\nO17 1\n", "\nIncorrect number of items in file " + P("wrtgtp.inp") + " line 2"},
  };
  for (const auto& c : cases) {
    WriteFile(P("wrtgtp.inp"), c.inp);
    EXPECT_EQ(FatalText([&] { ReadNamesGtp(T); }), c.message);
  }
  // A different number of lines: no subsetting, the run goes on.
  WriteFile(P("wrtgtp.inp"), "P1 1\nP2 0\n");
  ReadNamesGtp(T);
  EXPECT_EQ(T.namesgtpI, (ivector{1, 1, 1}));
  // A names line with two items is fatal.
  WriteFile(P("wrtgtp.nms"), "P1 P2\n");
  EXPECT_EQ(FatalText([&] { ReadNamesGtp(T); }), "\nIncorrect number of names in file " + P("wrtgtp.nms") + " line 1");
}

TEST_F(ReaderTest, NameCountFollowsTheGenotypeFiles) {
  // Four expected against three names: the list is padded with "indiv" and the 1-based number.
  T.nindQTL = 4;
  WriteFile(P("wrtgtp.nms"), kNames);
  ReadNamesGtp(T);
  EXPECT_NE(con.str().find("\nInconsistent number of names for individuals with genotypes\nExpected number = "
                           "4\nObserved #names = 3\nObserved number set to 4"),
            std::string::npos);
  EXPECT_EQ(T.namesgtp, (std::vector<std::string>{"P1", "P2", "O17", "indiv4"}));
}

}  // namespace
}  // namespace morvane
