// The post-processing stage end to end on a hand-made run directory, the
// variance-component chart files, and the standalone program.
#include "postproc/tallyra.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <random>
#include <sstream>

#include "helpers.h"
#include "numlib/error.h"

namespace morvane {
namespace {

using testing::GenparText;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Counts matches of `what`, including overlapping ones, because each search restarts one character
// after the last hit (for example, "aa" occurs twice in "aaa"); the chart test uses it to check
// that the zero line appears once per group.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Blank lines are dropped, so the leading "\n" the writers put before rows does not count; row
// checks such as 301 (one header plus 300 rows) depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// A finished one-trait run with the QTL model (concise layout, no genotype
// files), one fixed nuisance variable, 300 samples at thinning 10.
void MakeRun(const TempDir& dir) {
  // length 3000 at thinning 10 matches the R = 300 rows written below. maximQTL 2 matches the 0–2
  // QTL drawn per sample, and writeGTP none means no genotype files are expected.
  WriteFile(dir.file("morvane.par"),
            "datafile data.dat\nmapfile map.dat\nncolT 1\nindiT 1\nncolN 1\nindiN 0\n"
            "nchrom 2\nindiC 1 1\nnmrkrC 3 2\n"
            "indicQTL 1   ; QTL mapping\nmaximQTL 2\npriorQTL 1.0\nindicFPM 0\nmaximFPM 0\npriorFPM 0\n"
            "indicTIM 0\naddGENE 1\ndomGENE 0\nFormatMCMC 1\nwriteGTP none\nlength 3000\nthinning 10\n");
  WriteFile(dir.file("map.dat"), "chrom 1\nm1 0\nm2 20\nm3 40\nchrom 2\nm4 0\nm5 30\n");
  // Fixed seeds make the run repeatable. The order of the draws inside the loop decides every
  // value, so reordering the calls changes all the files.
  std::mt19937 gen(21);
  std::normal_distribution<double> z(0.0, 1.0);
  const int R = 300;
  std::vector<std::vector<double>> rows;
  std::string iqtl, nui;
  double a = 0.0;
  for (int r = 0; r < R; ++r) {
    // `a` follows an autoregression with coefficient 0.6, so the mean column is autocorrelated
    // rather than independent. The residual variance 1 + 0.5|a| is never below 1.
    a = 0.6 * a + 0.2 * z(gen);
    // `nq` is 0, 1 or 2, and `vq` is exactly 0 whenever `nq` is 0. That gives the QTL variance its
    // mass at zero and leaves the VC5t trace with fewer rows.
    const int nq = static_cast<int>(gen() % 3);
    const double vq = nq * (0.3 + 0.05 * z(gen) * z(gen));
    // The seven values are genpar columns V1..V7 (mean, residual variance, a zero third column,
    // QTL count, QTL variance, two zeros). With iteration and loglik this makes the 9 columns the
    // reader expects.
    rows.push_back({5.0 + a, 1.0 + 0.5 * std::fabs(a), 0.0, static_cast<double>(nq), vq, 0.0, 0.0});
    // One iqtl row per QTL, tagged with iteration (r+1)*10, which runs 10, 20, …, 3000. Samples
    // without QTL add no row.
    for (int q = 0; q < nq; ++q)
      iqtl += strfmt("\n%6d %3d %3d %6.1lf %6.3lf %9.4lf", (r + 1) * 10, nq, 1 + q, 10.0 + q, 0.5, 0.3);
    // The middle nuisance column is always 0.0, so it is constant and must be left out of the
    // report (nuiscol2 below).
    nui += strfmt("\n %9.4lf %9.4lf %9.4lf", 0.1 * z(gen), 0.0, 0.2 + 0.01 * z(gen));
  }
  WriteFile(dir.file("genpar.out"), GenparText(rows, 1));
  WriteFile(dir.file("iqtl.out"), iqtl);
  WriteFile(dir.file("nui2.out"), nui);
}

TEST(TallyraRun, HandMadeRunGivesReportAndChartFiles) {
  TempDir dir;
  MakeRun(dir);
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);
  const std::string out = con.str();
  for (const char* s :
       {"START: ", "MORVANE PARAMETERS", "GENETIC MARKER MAP", "READ SAMPLES ON QTL VARIABLES", "CONVERGENCE ISSUES",
        "SIMPLE ESTIMATE OF BURN-IN", "EFFECTIVE SAMPLE SIZE (ESS)", "POSTERIOR INFERENCE  GENERAL VARIABLES",
        "SUMMARY STATISTICS  GENPAR VARIABLES ", "SUMMARY STATISTICS NUISANCE VARIABLES ", "\nnuiscol1 ", "\nnuiscol3 ",
        "POSTERIOR INFERENCE  QUANTITATIVE TRAIT LOCI", "\nFINISH: "})
    EXPECT_NE(out.find(s), std::string::npos) << s;
  EXPECT_EQ(out.find("\nnuiscol2 "), std::string::npos);  // constant column
  EXPECT_EQ(out.find("\nvTIM11 "), std::string::npos);
  EXPECT_NE(out.find("\nvERR11 "), std::string::npos);

  // The named results: one row per reported parameter, every retained sample.
  const std::vector<std::string> summary = Lines(ReadFile(dir.file("summary.csv")));
  // One header row plus four parameters: mean, residual variance, nQTL and QTL variance. The
  // all-zero genpar columns get no row.
  ASSERT_EQ(summary.size(), 5u);
  EXPECT_EQ(summary[0], "parameter,mean,sd,q2.5,q50,q97.5,mcse,ess,rhat,ess_bulk,ess_tail");
  EXPECT_EQ(summary[1].substr(0, 15), "\"mean[trait1]\",");
  EXPECT_EQ(summary[3].substr(0, 7), "\"nQTL\",");
  const std::vector<std::string> samples = Lines(ReadFile(dir.file("samples.csv")));
  EXPECT_EQ(samples[0], "iteration,loglik,\"mean[trait1]\",\"resvar[trait1,trait1]\",\"nQTL\",\"qtlvar[trait1,trait1]\"");
  // The retained count depends on how many early samples are dropped, so it is only bounded here.
  // The report must state the same number as the file holds.
  const size_t retained = samples.size() - 1;
  EXPECT_NE(out.find(strfmt("\nsamples.csv : %zu retained samples", retained)), std::string::npos);
  EXPECT_GT(retained, 200u);
  EXPECT_LT(retained, 301u);
  // The last retained sample is iteration 3000: dropped samples come off the front of the chain.
  EXPECT_EQ(samples.back().substr(0, 5), "3000,");

  const std::string gch = ReadFile(dir.file("VC.gch"));
  // rfind(x, 0) == 0 is a starts-with test, so the file must begin with this comment line.
  EXPECT_EQ(gch.rfind("\n; comments can be inserted by using the semi-colon sign ';'", 0), 0u);
  EXPECT_NE(gch.find("\n\ngroup VCtrace\n-    0.000\n-    0.200"), std::string::npos);
  EXPECT_NE(gch.find("\ngraphs S=600\nvERR11 VC2t.asc t=V2-ITER C2 S1 L0\nvQTL11 VC5t.asc t=V5-ITER C5 S3 L0"),
            std::string::npos);
  EXPECT_NE(gch.find("\ngraphs\nvERR11 VCp.asc t=ERR1 C2 S2 L1 w \nvQTL11 VCp.asc t=QTL1 C5 S2 L1 w "),
            std::string::npos);
  // A line starting "+ " marks the zero line. It appears only when the scale crosses zero, as the
  // VarianceChart test shows.
  EXPECT_EQ(gch.find("+ "), std::string::npos);  // no negative values, no zero line
  EXPECT_NE(gch.find("\n\n[Chart Options]\nVersion=22"), std::string::npos);
  // The file ends with no trailing newline; 18 characters are the "\n" plus the 17 of the last
  // option.
  EXPECT_EQ(gch.substr(gch.size() - 18), "\nBoldLineWidth=100");
  EXPECT_FALSE(std::filesystem::exists(dir.file("VC3t.asc")));  // TIM off
  EXPECT_FALSE(std::filesystem::exists(dir.file("VC1t.asc")));  // mean not charted

  // Trace of the residual variance: every sample, sorted by value.
  const std::vector<std::string> trace = Lines(ReadFile(dir.file("VC2t.asc")));
  // 301 rows are one header plus all 300 samples, not only the retained ones.
  ASSERT_EQ(trace.size(), 301u);
  EXPECT_EQ(trace[0], "MAP\t     V2-ITER  \tSYMB");
  double prev = -1e9;
  for (size_t i = 1; i < trace.size(); ++i) {
    // The value occupies the first 12 characters of each row, and rows must be in non-decreasing
    // order.
    double v = std::stod(trace[i].substr(0, 12));
    EXPECT_GE(v, prev);
    prev = v;
    EXPECT_EQ(trace[i].substr(trace[i].size() - 2), " x");
  }
  // The QTL variance trace holds only the samples with QTL.
  EXPECT_LT(Lines(ReadFile(dir.file("VC5t.asc"))).size(), 301u);

  // Densities: 101 rows on the common scale, each column integrating to 1.
  const std::vector<std::string> dens = Lines(ReadFile(dir.file("VCp.asc")));
  // 102 rows are one header plus 101 grid points. Row m sits at y = 0.02*(m-1), so the common
  // scale spans 0 to 2.
  ASSERT_EQ(dens.size(), 102u);
  EXPECT_EQ(dens[0], "MAP   ERR1  QTL1  ");
  double mass[2] = {0, 0};
  for (size_t m = 1; m < dens.size(); ++m) {
    std::stringstream s(dens[m]);
    double y, d1, d2;
    s >> y >> d1 >> d2;
    EXPECT_NEAR(y, 0.02 * static_cast<double>(m - 1), 1e-9);
    // The mass is a Riemann sum with bin width 0.02. The 0.03 tolerance below absorbs the
    // discretisation.
    mass[0] += d1 * 0.02;
    mass[1] += d2 * 0.02;
  }
  EXPECT_NEAR(mass[0], 1.0, 0.03);
  // A third of the QTL variances are 0 (samples without QTL): smoothing at the
  // edge of the scale spreads part of that first bin off the chart.
  EXPECT_GT(mass[1], 0.9);
  EXPECT_LT(mass[1], 1.0);
}

TEST(TallyraRun, ModelWithoutSampleFilesIsSkippedWithANote) {
  TempDir dir;
  MakeRun(dir);
  // Without iqtl.out the QTL headings are absent, but the genpar summary and FINISH still appear,
  // so the run does not stop.
  std::filesystem::remove(dir.file("iqtl.out"));
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);
  const std::string out = con.str();
  EXPECT_NE(out.find("\nNo samples of the QTL model (file '" + dir.file("iqtl.out") +
                     "' not available): its inference is skipped"),
            std::string::npos);
  EXPECT_EQ(out.find("READ SAMPLES ON QTL VARIABLES"), std::string::npos);
  EXPECT_EQ(out.find("POSTERIOR INFERENCE  QUANTITATIVE TRAIT LOCI"), std::string::npos);
  EXPECT_NE(out.find("SUMMARY STATISTICS  GENPAR VARIABLES "), std::string::npos);
  EXPECT_NE(out.find("\nFINISH: "), std::string::npos);
}

// writeGTP values that select no individual: the sampler writes no genotype
// or name files, so none are read; a count above 0 still needs gqtl.out.
TEST(TallyraRun, WriteGtpSelectingNobodyReadsNoGenotypeFiles) {
  TempDir dir;
  MakeRun(dir);
  const std::string par = ReadFile(dir.file("morvane.par"));
  // These three values select nobody, so no genotype heading is printed.
  for (const char* value : {"0", "-1", "NONE"}) {
    WriteFile(dir.file("morvane.par"), par + "writeGTP " + value + "\n");
    std::ostringstream con;
    Tallyra(dir.path, "morvane.par", con);
    EXPECT_EQ(con.str().find("READ SAMPLES ON QTL GENOTYPES"), std::string::npos) << value;
    EXPECT_NE(con.str().find("\nFINISH: "), std::string::npos) << value;
  }
  // A count of 2 needs gqtl.out, which MakeRun never writes. The heading is printed and then
  // FatalError ends the run.
  WriteFile(dir.file("morvane.par"), par + "writeGTP 2\n");
  std::ostringstream con;
  EXPECT_THROW(Tallyra(dir.path, "morvane.par", con), FatalError);
  EXPECT_NE(con.str().find("READ SAMPLES ON QTL GENOTYPES"), std::string::npos);
}

TEST(TallyraRun, InconsistentSampleFileEndsTheRun) {
  TempDir dir;
  MakeRun(dir);
  std::string genpar = ReadFile(dir.file("genpar.out"));
  // The appended row has 3 columns where 9 are expected, and it is row 301 after the 300 written
  // rows. The message is compared verbatim, including "(3)at".
  WriteFile(dir.file("genpar.out"), genpar + "\n     3010  -100.000     5.0000");
  std::ostringstream con;
  try {
    Tallyra(dir.path, "morvane.par", con);
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\nERROR in reading file " + dir.file("genpar.out") +
                  "\ninconsistent no. of columns (3)at row 301\nexpected no. of columns = 9\n\nAborting Tallyra");
  }
}

// ---------------------------------------------------------------- chart and summaries

TEST(VarianceChart, ZeroLineOnAScaleThatCrossesZero) {
  TempDir dir;
  std::ostringstream con;
  TallyraContext T;
  T.con = &con;
  T.project_dirP = dir.path;
  T.ntraits = 1;
  for (int r = 0; r < 100; ++r) {
    // The second column cycles through ten values from -3.2 to 4.7, so the chart scale must cross
    // zero.
    T.genpar.push_back({1.0, -3.2 + 7.9 * (r % 10) / 9.0, 0, 0, 0, 0, 0});
    T.iter.push_back(10 * (r + 1));
  }
  T.genparR = 100;
  T.genparC = 7;
  CreateGenparColNames(T);
  GCHGenpar(T);
  const std::string gch = ReadFile(dir.file("VC.gch"));
  // lo = -4, hi = 5, step 0.9: the zero line follows -0.4, in both groups.
  EXPECT_EQ(CountOf(gch, "\n-   -0.400\n+    0.000\n-    0.500"), 2);
  // Exactly two zero lines: one in each group.
  EXPECT_EQ(CountOf(gch, "\n+ "), 2);
  const std::vector<std::string> dens = Lines(ReadFile(dir.file("VCp.asc")));
  ASSERT_EQ(dens.size(), 102u);
  // The density grid starts at the scale's lower end, -4.
  EXPECT_EQ(dens[1].substr(0, 6), "-4.000");
}

TEST(Summaries, TableLeavesOutConstantColumnsAndShowsASingleSample) {
  std::ostringstream con;
  TallyraContext T;
  T.con = &con;
  // Column 1 (1, 3, 5) has mean 3 and sample sd 2: squared deviations 4+0+4 over 2. Column 2 is
  // constant at 7, and column 3 (2, 2, 4) varies, so only column 2 is omitted.
  T.nuis = {{1.0, 7.0, 2.0}, {3.0, 7.0, 2.0}, {5.0, 7.0, 4.0}};
  T.nuisR = 3;
  T.nuisC = 3;
  T.frstrow = 0;
  CalcSummNuisance(T);
  EXPECT_NE(con.str().find("\nVariable           mean       stdv       miny       maxy"), std::string::npos);
  EXPECT_NE(con.str().find("\nnuiscol1          3.000     2.000       1.000     5.000"), std::string::npos);
  EXPECT_EQ(con.str().find("nuiscol2"), std::string::npos);
  EXPECT_NE(con.str().find("\nnuiscol3 "), std::string::npos);

  std::ostringstream one;
  T.con = &one;
  // frstrow 2 leaves one row. The sd is then "n.a." and the constant column is shown, unlike with
  // three rows.
  T.frstrow = 2;
  CalcSummNuisance(T);
  EXPECT_NE(one.str().find("\nnuiscol2          7.000      n.a.       7.000     7.000"), std::string::npos);
}

TEST(Summaries, SmoothingWeights) {
  dvector v(9, 0.0);
  v[4] = 31.0;
  Smoothing(v, 9, 5, 1);
  // Window of +-4 around index 4: weights 1 2 4 8 16 8 4 2 1 (sum 46).
  EXPECT_DOUBLE_EQ(v[4], 31.0 * 16 / 46);
  // Index 0 sees indices 0..4 with weights 16 8 4 2 1 (sum 31).
  EXPECT_DOUBLE_EQ(v[0], 31.0 * 1 / 31);
  dvector flat(5, 2.0);
  Smoothing(flat, 5, 2, 0);
  EXPECT_EQ(flat, dvector(5, 2.0));
  Smoothing(flat, 5, 2, 7);
  EXPECT_EQ(flat, dvector(5, 0.0));
}

// ---------------------------------------------------------------- the program

struct ProgramResult {
  int status;
  std::string output;
};

// The program runs through the shell with stdout and stderr both sent to console.txt. A run ended
// by a signal reports status -1.
ProgramResult RunProgram(const TempDir& dir, const std::string& args) {
  const std::string out = dir.file("console.txt");
  int rc = std::system((std::string(TALLYRA_EXE) + " " + args + " > " + out + " 2>&1").c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(out)};
}

TEST(TallyraProgram, RunsOnAFinishedRunAndRejectsBadCommandLines) {
  TempDir dir;
  MakeRun(dir);
  ProgramResult ok = RunProgram(dir, "-d " + dir.path);
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("\nFINISH: "), std::string::npos);
  // The output must end with a line of 80 dashes: 82 characters are the two newlines and the
  // dashes.
  EXPECT_EQ(ok.output.substr(ok.output.size() - 82), "\n" + std::string(80, '-') + "\n");

  // Upper-case options are accepted, and the later -P wins: other.par is never written, yet the
  // run succeeds.
  ProgramResult upper = RunProgram(dir, "-P other.par -D " + dir.path + " -P morvane.par");
  EXPECT_EQ(upper.status, 0) << upper.output;

  const std::string usage = "\nUsage: " + std::string(TALLYRA_EXE) + " [-d working_directory] [-p parameter_file]\n(" +
                            TALLYRA_EXE + " --help lists the options and files)\n";
  // A missing option value, bare words and an unknown option each print only the usage text and
  // exit with status 1.
  for (const std::string& bad :
       {std::string("-d"), "-d " + dir.path + " -p", std::string("x y"), std::string("-q z")}) {
    ProgramResult r = RunProgram(dir, bad);
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.output, usage) << bad;
  }
  // A help option anywhere in the line prints the help and exits 0 without starting a run, even
  // alongside -d.
  for (const char* help : {"-h", "--help", "-d . --help"}) {
    ProgramResult r = RunProgram(dir, help);
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.output.rfind("Usage: " + std::string(TALLYRA_EXE), 0), 0u) << r.output;
    EXPECT_NE(r.output.find("summary.csv"), std::string::npos);
    EXPECT_NE(r.output.find(std::string(MORVANE_DOCS_DIR) + " (post-processing.md)\n"), std::string::npos);
    EXPECT_EQ(r.output.find("START:"), std::string::npos);  // nothing was run
  }
  ProgramResult version = RunProgram(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "tallyra 0.99130 (16.FEB.2016)\n");

  // A relative working directory, taken from where the program starts.
  const std::filesystem::path where(dir.path);
  const std::string out = dir.file("relative.txt");
  // The directory name is given relative to the parent the shell changes into, so it must resolve
  // against the starting directory.
  const int rc = std::system(("cd " + where.parent_path().string() + " && " + TALLYRA_EXE + " -d " +
                              where.filename().string() + " > " + out + " 2>&1")
                                 .c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("\nFINISH: "), std::string::npos);

  ProgramResult nodir = RunProgram(dir, "-d " + dir.file("nowhere"));
  EXPECT_EQ(nodir.status, 1);
  EXPECT_EQ(nodir.output, "Unable to locate the directory: " + dir.file("nowhere") + "\n");

  // One well-formed row with 9 columns parses, but 1 sample is below the 100 needed, so the
  // program stops with status 1.
  WriteFile(dir.file("genpar.out"), "\n 10 -1 1 1 0 0 0 0 0");
  ProgramResult few = RunProgram(dir, "-d " + dir.path);
  EXPECT_EQ(few.status, 1);
  EXPECT_NE(few.output.find("\nInsufficient number of samples to allow statistical inferences\nEarly termination of "
                            "program\nThe chain kept 1 samples; the post-processing needs at least 100."
                            "\nFor more samples raise 'length' or lower 'thinning' in the parameter file"),
            std::string::npos);
}

}  // namespace
}  // namespace morvane
