// Model report, acceptance monitor and the check.log listing, checked where a
// format could go wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/report_model.h"
#include "numlib/error.h"

namespace morvane {
namespace {

struct ReportRun {
  morvane::Run run;
  std::ostringstream con;
  ReportRun() {
    run.console_output = &con;
    RunParams& par = run.par;
    par.n_traits = 2;
    par.varPOA = {{1.0, 0.5}, {0.5, 2.0}};
    par.varPOD = {{0.1, 0.0}, {0.0, 0.2}};
    run.boundary.freq_lower = 0.05;
    run.boundary.freq_upper = 0.95;
  }
};

// QTL indicator 1 gives an upper limit plus an E(prior); FPM indicator 2 gives "(fixed#)", and
// PrintModel copies maximFPM into n_fpm. addGENE 3 and domGENE 2 choose the known and random
// effect priors.
TEST(PrintModel, GeneModelsAndEffectPriors) {
  ReportRun r;
  RunParams& par = r.run.par;
  par.model.indicQTL = 1;
  par.maximQTL = 3;
  par.priorQTL = 1.0;
  par.model.indicFPM = 2;
  par.maximFPM = 4;
  par.addGENE = 3;
  par.domGENE = 2;
  PrintModel(r.run);
  const std::string out = r.con.str();
  // TIM is reported excluded because its indicator is left at its default; priorQTL 1.0 prints as
  // "E(prior)=1".
  EXPECT_NE(out.find("MODEL SPECIFICATION\nTIM: excluded\nQTL: included\tMAX=3  \tE(prior)=1   "
                     "\nFPM: included\tMAX=4   (fixed#)"),
            std::string::npos);
  EXPECT_EQ(par.n_fpm, 4);
  // Each matrix is printed as its lower triangle, so varPOA's off-diagonal 0.5 shows once. It is
  // tagged "fixed values" for the known prior and "initial values" for the random one.
  EXPECT_NE(out.find("\nP(add)= N(known),user-defined\n     1.00000\n     0.50000     2.00000 (fixed values)"
                     "\nP(dom)= N(random)\n     0.10000\n     0.00000     0.20000 (initial values)"),
            std::string::npos);
  EXPECT_NE(out.find("PRIOR DISTRIBUTION OF ALLELE FREQ (QTL/FPM MODELS)\nP(allele) ~ U[0.05,0.95]"),
            std::string::npos);
}

// With neither gene model on, no effect prior is printed, yet the initial QTL count is still
// listed. absorbFP adds the absorption section after a blank line.
TEST(PrintModel, NoGeneModelPrintsNoEffectPriors) {
  ReportRun r;
  r.run.par.n_qtl = 2;
  r.run.par.absorbFP = 1;
  PrintModel(r.run);
  const std::string out = r.con.str();
  EXPECT_NE(out.find("\nQTL: excluded\nFPM: excluded\n(initial)# QTLs :         2"), std::string::npos);
  EXPECT_EQ(out.find("P(add)"), std::string::npos);
  EXPECT_NE(out.find("\n\nAbsorption of Final Progeny"), std::string::npos);
}

// Each row sets one bad value and the exact FatalError text PrintModel must throw. If no throw
// happens, ADD_FAILURE reports the row's message.
TEST(PrintModel, Stops) {
  const struct {
    int addGENE, domGENE, n_fpm;
    const char* message;
  } cases[] = {
      {0, 0, 0, "\n ERROR: no effects (add/dom/imp) defined"},
      {7, 0, 0, "\nIll-defined prior"},
      {1, 6, 0, "\t\tIll-defined prior"},
      {1, 0, 9, "\nToo many genes: par.n_fpm = 9"},
  };
  for (const auto& c : cases) {
    ReportRun r;
    r.run.par.model.indicQTL = 1;
    r.run.par.addGENE = c.addGENE;
    r.run.par.domGENE = c.domGENE;
    r.run.par.n_fpm = c.n_fpm;
    try {
      PrintModel(r.run);
      ADD_FAILURE() << c.message;
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Calls MonitorRJSacceptRates twice: first with every counter at zero, where each rate must print
// 0.00 instead of dividing by zero, then with known counts.
TEST(MonitorRJSacceptRates, RatesAndTheirZeroDenominators) {
  ReportRun r;
  RunParams& par = r.run.par;
  par.model.indicQTL = 1;
  par.addGENE = 5;
  // iteration -1 prints as cycle 0, so the cycle shown is iteration plus one; iteration 99 later
  // stands for 100 cycles.
  par.iteration = -1;
  par.loglik = -1234.56;
  MonitorRJSacceptRates(r.run);
  std::string out = r.con.str();
  // The cycle line must open the output at position 0.
  EXPECT_EQ(out.find("\ncycle 0       LogL -1234.6    "), 0u);
  // Every rate line is indented by 40 spaces.
  const std::string pad(40, ' ');
  EXPECT_NE(out.find(pad + "Accepted RJS_QTL (%proposed)\n" + pad + "Birth        0.00  [0.00]\n" + pad +
                     "Death        0.00  [0.00]\n" + pad + "Accepted QTL moves (to other interval)\n" + pad +
                     "[0] Loc         0.000    (   0.000)\n"),
            std::string::npos);
  // The P-Link line appears only once npos is set, as it is in the second call.
  EXPECT_EQ(out.find("P-Link"), std::string::npos);
  EXPECT_NE(out.find(pad + "VAR Pr(add)  0.00\n"), std::string::npos);

  // Clears the captured text so the second call's output is searched alone.
  r.con.str("");
  par.iteration = 99;
  par.npos = 1;
  const long long rj[4] = {10, 4, 20, 5};  // deaths proposed, accepted, births proposed, accepted
  // Birth is 5 accepted of 20 proposed, giving 0.25, and 20 proposals in 100 cycles give [0.20].
  // Death is 4 of 10, giving 0.40, and [0.10].
  std::copy(rj, rj + 4, r.run.acc.acc_RJqtl);
  // Row 5 of acc_pos is listed as "[6] P-Link", with 2 accepted of 8 proposed giving 0.250.
  r.run.acc.acc_pos[5][0] = 8;
  r.run.acc.acc_pos[5][1] = 2;
  r.run.acc.acc_PVqtl[0] = 10;
  r.run.acc.acc_PVqtl[1] = 8;
  MonitorRJSacceptRates(r.run);
  out = r.con.str();
  EXPECT_NE(out.find("Birth        0.25  [0.20]\n" + pad + "Death        0.40  [0.10]\n"), std::string::npos);
  EXPECT_NE(out.find(pad + "[6] P-Link      0.250    (   0.000)\n"), std::string::npos);
  EXPECT_NE(out.find("VAR Pr(add)  0.40\n"), std::string::npos);  // 0.8 over two traits
}

// PrintInit writes check.log under project_dirF. The directory is wiped and recreated first, so a
// file from an earlier run cannot satisfy the searches.
TEST(PrintInit, PedigreeListingInCheckLog) {
  ReportRun r;
  const std::string dir = (std::filesystem::temp_directory_path() / "morvane_report_init").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  r.run.project_dirF = dir;
  RunParams& par = r.run.par;
  par.n_traits = 1;
  par.n_nuisance = 3;
  // indiN of -1 takes the second nuisance variable out of the model, so the header lists only nui1
  // and nui3.
  par.indiN = {{0}, {-1}, {1}};
  par.nuis_first_level = {0, 1, 1};
  par.nuis_last_level = {0, 0, 2};
  // A level is shown with its code in brackets: mum's level 2 of the third variable reads "2
  // [12]". The kid's level 0 prints with no code.
  par.nuis_level_code = {1, 7, 12};
  r.run.obs.assign(2, IndivRecord{});
  IndivRecord& mum = r.run.obs[0];
  mum.name = "mum";
  // kInbred and kSelfed print as INBRED and SELFED in the mother column. The kid's parent1 of 1
  // prints as the name "mum".
  mum.parent2 = kInbred;
  mum.first_child_p1 = 2;
  mum.X_nuis = {1, 0, 2};
  mum.y = {1.25};
  IndivRecord& kid = r.run.obs[1];
  kid.name = "kid";
  kid.parent1 = 1;
  kid.parent2 = kSelfed;
  kid.X_nuis = {1, 0, 0};
  kid.y = {-0.5};
  PrintInit(r.run);
  const std::string text = [&] {
    std::ifstream in(dir + "/check.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  EXPECT_NE(text.find("\n-------------------------------------------------------------------------------"
                      "INDIVIDUAL's INFO ON ITS PEDIGREE & PHENOTYPES\nExplanation of abbreviations:"),
            std::string::npos);
  EXPECT_NE(text.find("\n nui = nuisance class\n\n               ind         fat         mot     pfP     mfP     pSb"
                      "     mSb     fpM,     trt1  nui1  nui3 "),
            std::string::npos);
  EXPECT_NE(text.find("\n     1         mum           0      INBRED       2       0       0       0       0"
                      "     1.250     1 [1]       2 [12] "),
            std::string::npos);
  EXPECT_NE(text.find("\n     2         kid         mum      SELFED       0       0       0       0       0"
                      "    -0.500     1 [1]       0      "),
            std::string::npos);

  // Reduced printing: nothing is appended.
  r.run.REDprint = 1;
  // With REDprint set, a second PrintInit must leave the file's size unchanged.
  const auto size = std::filesystem::file_size(dir + "/check.log");
  PrintInit(r.run);
  EXPECT_EQ(std::filesystem::file_size(dir + "/check.log"), size);
}

TEST(PrintInit, StartingQtlStateInCheckLog) {
  ReportRun r;
  const std::string dir = (std::filesystem::temp_directory_path() / "morvane_report_init_qtl").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  r.run.project_dirF = dir;
  RunParams& par = r.run.par;
  par.n_traits = 1;
  par.model.indicQTL = 1;
  par.maximQTL = 3;
  par.n_qtl = 2;
  // One group of three markers (0, 20, 40 cM) and one of two; the QTL of
  // slot 0 lies at 10 cM on the first, that of slot 1 at 15 cM on the second.
  r.run.chr.assign(2, ChromRecord{});
  r.run.chr[0] = {"LG1", 1, 3, 100.0, 100.4, 0, 2, 0.4, 0.0};
  r.run.chr[1] = {"LG2", 1, 2, 200.0, 200.3, 3, 4, 0.3, 0.0};
  r.run.mrkrlcs.assign(5, MarkerLocus{});
  // Three gene slots match maximQTL 3; the third keeps status 0 and must not be listed.
  r.run.gene.assign(3, GeneRecord{});
  const double pos[] = {100.1, 200.15};
  for (int q = 0; q < 2; ++q) {
    GeneRecord& g = r.run.gene[q];
    g.status = 1;
    g.pos = pos[q];
    g.interval = q == 0 ? 1 : 4;
    // Rates are given per marker index; listed markers are numbered from 1 and printed to four
    // decimals, so index 3 with 0.12959 reads "Marker 4 : 0.1296".
    g.rec_marker = q == 0 ? dvector{0.09063, 0.09063, 0.25918, 0.5, 0.5} : dvector{0.5, 0.5, 0.5, 0.12959, 0.5};
    // The 0.5 between slots 0 and 1 is listed once, as "QTL 1 - QTL 2", after the last QTL's
    // block.
    g.rec_qtl = {0.0, 0.5, 0.0};
  }
  PrintInit(r.run);
  std::ifstream in(dir + "/check.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string qtl0 =
      "\n\nINITIAL VALUES (QTL-related):  \nQTL interval is 1 and position is 100.1000 \n \nStarting genetic model: \n"
      "2 alleles \n4 genotypes \n4 parameters that define genotypic effects \n"
      "Recombination rates between QTL and markers \n \nMarker 1 : 0.0906  \nMarker 2 : 0.0906  \n \n \n";
  // The second group's last marker is not listed; fractions of 0.49 and
  // more are left out.
  const std::string qtl1 =
      " \nQTL interval is 4 and position is 200.1500 \n \nStarting genetic model: \n2 alleles \n4 genotypes \n"
      "4 parameters that define genotypic effects \nRecombination rates between QTL and markers \n \n"
      "Marker 4 : 0.1296  \n \n \nRecombination rates between QTLs \n \nQTL 1 - QTL 2 : 0.5000 \n";
  // The gene coding tables are expected in both listings of this test.
  const std::string coding =
      "\n\nGENE CODING SYSTEM\ng_al[][][] (genotype=>alleles)\n0 0   0 1   1 0   1 1 \n1 1   1 2   2 0   2 1"
      "\nal_g[][][] (alleles=>genotype)\n0     1     2     3    \n3     4     5     6 ";
  EXPECT_NE(text.str().find(qtl0 + qtl1 + coding), std::string::npos) << text.str();

  // Before the initial model is placed its slots are free: only the coding
  // tables are listed.
  for (GeneRecord& g : r.run.gene) g.status = 0;
  // The file is deleted so the search below sees only the second listing, not text left by the
  // first call.
  std::filesystem::remove(dir + "/check.log");
  PrintInit(r.run);
  std::ifstream again(dir + "/check.log");
  std::stringstream text2;
  text2 << again.rdbuf();
  EXPECT_EQ(text2.str().find("INITIAL VALUES"), std::string::npos);
  EXPECT_NE(text2.str().find(coding), std::string::npos);
}

}  // namespace
}  // namespace morvane
