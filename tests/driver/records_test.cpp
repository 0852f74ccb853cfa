// Records created by InitGlobalVariables: sizes and initial values; the
// printers that report the settings before the data are read.
#include "driver/report.h"
#include "driver_fixture.h"

namespace morvane::testing {
namespace {

// Returns true only when every entry of every row equals v; an empty matrix or empty rows also
// give true, so sizes are checked separately.
bool AllEqual(const i8matrix& m, int v) {
  for (const i8vector& row : m)
    for (int x : row)
      if (x != v) return false;
  return true;
}

// InitGlobalVariables reads the default files and sizes every record from the counts they yield;
// the checks below pin both the sizes and the starting values.
TEST(DriverRecords, SizesAndInitialValues) {
  DriverFiles dir;
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { InitGlobalVariables(run); });
  ASSERT_EQ(out.status, 0) << out.message;
  const morvane::Run& r = session.run();
  const RunParams& p = r.par;

  // 3 individuals, 2 traits, 1 nuisance column, 4 markers, at most 2 QTL.
  ASSERT_EQ(r.obs.size(), 3u);
  for (const IndivRecord& o : r.obs) {
    // The nuisance vectors hold two entries for one nuisance column, matching the two rows of
    // indiN and the leading "FACTOR0" in namesN below.
    EXPECT_EQ(o.X_nuis, (ivector{0, 0}));
    EXPECT_EQ(o.y_status, (ivector{0, 0}));
    for (const dvector* v : {&o.y, &o.y_obs, &o.y_hat, &o.tim_effect, &o.tim_dom_effect}) EXPECT_EQ(v->size(), 2u);
  }
  ASSERT_EQ(r.mrkrlcs.size(), 4u);
  for (const MarkerLocus& m : r.mrkrlcs) {
    EXPECT_EQ(m.merged_slot, -1);
    EXPECT_EQ(m.group, -1);
    EXPECT_EQ(m.allele_labels.size(), 3u);  // max_alleles
    EXPECT_EQ(m.allele1, (i16vector{0, 0, 0}));
    EXPECT_EQ(m.oric, (i8vector{-1, -1, -1}));
    EXPECT_EQ(m.error_code, (i8vector{-1, -1, -1}));
    // The phase-orientation counters exist only while the chain counts.
    EXPECT_TRUE(m.phase_index.empty() && m.phase_count.empty() && m.haplo_counts.empty());
  }
  ASSERT_EQ(r.mrkrlcs2.size(), 4u);
  // The second marker table fills both origin rows with 9, as the GPO arrays do.
  EXPECT_EQ(r.mrkrlcs2[3].gpo1, (i8vector{9, 9, 9}));
  EXPECT_EQ(r.mrkrlcs2[3].gpo2, (i8vector{9, 9, 9}));
  ASSERT_EQ(r.GPOarray0.size(), 6u);  // markers + maximQTL
  EXPECT_EQ(r.GPOarray1.size(), 6u);
  EXPECT_EQ(r.GPOarray0[5].size(), 3u);
  // Every cell of both GPO arrays starts at 9: there is one row per marker or QTL position, with
  // max_alleles columns each.
  EXPECT_TRUE(AllEqual(r.GPOarray0, 9) && AllEqual(r.GPOarray1, 9));

  EXPECT_EQ(p.indiN, (imatrix{{0, 0}, {0, 0}}));
  EXPECT_EQ(p.namesN, (std::vector<std::string>{"FACTOR0", "block"}));
  EXPECT_EQ(p.nuis_first_level, (ivector{-1, -1}));
  EXPECT_EQ(p.nuis_last_level, (ivector{-1, -1}));
  EXPECT_EQ(p.trait_stats, dmatrix(2, dvector(4, 0.0)));
  // There are ten nuisance variance matrices, each 2 x 2 zeros like the trait matrices; only the
  // last one is checked.
  EXPECT_EQ(p.var_nuis.size(), 10u);
  for (const dmatrix* m : {&p.var_phen, &p.var_err, &p.var_err_inv, &p.var_err_postmean, &p.var_qtl, &p.var_tim,
                           &p.var_tim_dom, &p.var_fpm, &p.varPOA, &p.varPOD, &p.var_prior_imp, &p.var_nuis[9]})
    EXPECT_EQ(*m, dmatrix(2, dvector(2, 0.0)));
  EXPECT_EQ(p.mean_prior_mean.size(), 2u);
  // The merged positions cover the 4 markers plus maximQTL 2, as the GPO arrays do, and each
  // merged pair starts as {-1, -1}.
  EXPECT_EQ(p.merged_pos.size(), 6u);
  EXPECT_EQ(p.merged_loci, imatrix(6, ivector{-1, -1}));
  EXPECT_EQ(p.qtl_order.size(), 2u);
  EXPECT_EQ(p.n_pos_ibd, -1);
  EXPECT_EQ(p.n_phenotyped, -1);
  EXPECT_EQ(r.boundary.upper_sd.size(), 2u);
  EXPECT_EQ(r.boundary.lower_sd2.size(), 2u);
  ASSERT_EQ(r.chr.size(), 2u);
  EXPECT_EQ(r.chr[1].first_marker, -1);
  EXPECT_EQ(r.chr[1].included, 1);

  // r and p are references into the session's run, so after FreeGlobalVariables they show the
  // released containers directly.
  FreeGlobalVariables(session.run());
  EXPECT_TRUE(r.obs.empty() && r.mrkrlcs.empty() && r.GPOarray0.empty() && p.merged_pos.empty() && p.indiN.empty());
  EXPECT_EQ(p.n_individuals, 3);  // the settings stay readable
}

// With no chromosomes, markers or QTL, the marker, GPO and merged tables stay empty, yet the
// observation records are still sized from the data.
TEST(DriverRecords, NoMarkersNoQtlTables) {
  ParFile par;
  par.set("nchrom", "nchrom 0").set("indiC", "indiC").set("mrkrC", "mrkrC").set("indicQTL", "indicQTL 0");
  par.set("maximQTL", "maximQTL 0");
  DriverFiles dir(par, "1 A 0 0 1 10.5 3.2\n");
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { InitGlobalVariables(run); });
  ASSERT_EQ(out.status, 0) << out.message;
  const morvane::Run& r = session.run();
  EXPECT_TRUE(r.mrkrlcs.empty() && r.mrkrlcs2.empty() && r.GPOarray0.empty());
  EXPECT_TRUE(r.par.merged_pos.empty() && r.par.merged_loci.empty() && r.par.qtl_order.empty());
  EXPECT_EQ(r.obs.size(), 1u);
}

// Builds a run from the given parameter file and initialises it, sending that step's console text
// into a stream that is then dropped, so console holds only what the printers write afterwards.
struct PrinterRun {
  DriverFiles dir;
  std::ostringstream console;
  morvane::Run run;
  explicit PrinterRun(const ParFile& par = ParFile()) : dir(par) {
    std::ostringstream reading;
    run.console_output = &reading;
    run.project_dirF = dir.path();
    run.project_parF = "morvane.par";
    InitGlobalVariables(run);
    // reading is local to the constructor, so the console pointer must move to the member stream
    // before the body ends.
    run.console_output = &console;
  }
};

const std::string kDashes(79, '-');

TEST(DriverPrinters, DataFilesAndLinkageGroups) {
  PrinterRun p;
  PrintDataFiles(p.run);
  PrintChrom(p.run);
  // Each printer starts with a line break and a rule line; the linkage-group listing shows both
  // chromosomes, each with 2 markers and both in the analysis.
  EXPECT_EQ(p.console.str(), "\n" + kDashes + "\nDATA FILE\ntest.dat\n  IndicTraits   :   1  1\n  IndicNuisances:   0  0" +
                                 "\n" + kDashes + "\nMAP FILE - LINKAGE GROUPS\ntest.map\n\nchromosomes:   1  2" +
                                 "\nin analysis:   1  1\n # markers :   2  2");
}

// The monitor interval printed is the one the chain monitor uses.
TEST(DriverPrinters, McmcSettings) {
  {
    PrinterRun p;
    PrintMcmc(p.run);
    // With the default settings, skipSampleMarkers 0 means the markers are updated every sweep,
    // and no ESS or maximum-length line is printed.
    EXPECT_EQ(p.console.str(), "\n" + kDashes +
                                   "\nMCMC PARAMETERS\nMCMC sweeps  :       100\nMCMC thinning:        10"
                                   "\nThin screen  :       100\nSkip markers :         0\t\t (updating every MCMC sweep");
  }
  {
    ParFile par;
    // REDprint 1 relabels the screen interval "Thin stdout" and prints 1000; a skip of 3 reports
    // that the markers are not updated every sweep; and ess and lengthUDMax each add their own
    // line.
    par.add("REDprint 1").add("skipSampleMarkers 3").add("ess 500").add("lengthUDMax 9000");
    PrinterRun p(par);
    PrintMcmc(p.run);
    EXPECT_EQ(p.console.str(), "\n" + kDashes +
                                   "\nMCMC PARAMETERS\nMCMC sweeps  :       100\nMCMC thinning:        10"
                                   "\nThin stdout  :      1000\nSkip markers :         3\t\t (updating not every MCMC "
                                   "sweep)\nESS minimum  :       500\nMax length   :      9000");
  }
}

TEST(DriverPrinters, HeaderAndDisclaimer) {
  morvane::Run run;
  std::ostringstream console;
  run.console_output = &console;
  run.project_dirF = "/data/trial";
  run.project_parF = "trial.par";
  PrintHeaderMorvane(run, kVersion, kVersionDate);
  EXPECT_EQ(console.str(), std::string(79, '*') +
                               "\nMorvane\n  Quantitative Genetics on Pedigreed Populations\n\n  Version 0.99130             "
                               "\n  Date    16.FEB.2016         \n\nProject directory\n  /data/trial \n\n\nParameter "
                               "file\n  trial.par \n");
  // The stream is emptied so the disclaimer is checked on its own.
  console.str("");
  PrintDisclaimerMorvane(run);
  const std::string text = console.str();
  const std::string stars(78, '*');
  // The text opens with a line break, then 78 stars with their line feed (79 characters), then the
  // 21-character title line.
  EXPECT_EQ(text.substr(0, 79 + 21), "\n" + stars + "\n Disclaimer Morvane\n");
  // The text ends on the closing stars, with no line feed after them.
  EXPECT_EQ(text.substr(text.size() - 78), stars);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);  // break, title line, ten lines
}

}  // namespace
}  // namespace morvane::testing
