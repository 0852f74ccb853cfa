// The parameter file: values read, defaults, warnings and every error stop.
#include <functional>

#include "driver_fixture.h"
#include "markers/markers.h"
#include "numlib/format.h"
#include "numlib/text.h"

namespace morvane::testing {
namespace {

// Exercises the driver's reading of the parameter file and its companion files: values taken,
// defaults and warnings, messages for unknown keywords, and every stop with its exact message.
// Each case starts from a fresh ParFile holding the fixture's default lines, edits it, writes it
// with DriverFiles together with any extra files, and runs a new Session on that directory. Value
// cases run only InitParameters and inspect the resulting Run and console text. Error cases run
// the whole RunMorvane and compare the stop message after putting the real paths in for {par} and
// {dir}. Nothing carries over between cases except inside the cleaned-copy test, whose blocks edit
// one shared directory in order.
const std::string kAbort = "\nAborting Morvane (0.99130,16.FEB.2016)";

// Builds the stop message for an absent required keyword. %-20s pads the keyword to 20 columns, so
// "mapfile" is followed by 13 spaces. {par} is left literal and replaced in the error loop.
std::string RequiredMessage(const std::string& keyword) {
  return strfmt("\nERROR: pattern %-20s not in file {par}", keyword.c_str()) + kAbort;
}

// Written into the case's run directory under dir.file(name) before the session starts, for
// example a CM copy of the data or a founder relationship file.
struct ExtraFile {
  std::string name, text;
};

// One value case. The name labels failures through SCOPED_TRACE, edit changes the default lines,
// and check receives the Run after InitParameters together with the console text.
struct ValueCase {
  const char* name;
  std::function<void(ParFile&)> edit;
  std::function<void(const morvane::Run&, const std::string& console)> check;
  std::vector<ExtraFile> files = {};
};

TEST(DriverParameterFile, ValuesRead) {
  // Founder file without nanc: in threshold mode nanc is then taken from nind, which is 2 here,
  // while inbred is read as 1.
  const std::string fibd = "; founder relationships\nnpos 3\nnind 2\ninbred 1\n";
  const std::vector<ValueCase> cases = {
      {"last line wins", [](ParFile& p) { p.add("length 200"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.length, 200); }},
      {"exact exponent forms are whole numbers",
       [](ParFile& p) { p.set("length", "length 1e3").set("maximQTL", "maximQTL 1e1").set("priorQTL", "priorQTL 0"); },
       [](const morvane::Run& r, const std::string&) {
         // 1e3 and 1e1 are accepted for integer fields because their value is exactly whole,
         // unlike the "length 1.5" error case below.
         EXPECT_EQ(r.par.length, 1000);
         EXPECT_EQ(r.par.maximQTL, 10);
         EXPECT_EQ(r.par.priorQTL, 0.0);
       }},
      {"indented keyword with comment", [](ParFile& p) { p.set("length", "   length 5 ; was 100"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.length, 5); }},
      {"lengthUDMax is not length",
       [](ParFile& p) {
         // Placing lengthUDMax after length would overwrite length with 7 if a keyword were
         // matched by prefix. Reading length as 100 shows the whole first word is compared.
         p.remove("length");
         p.add("length 100");
         p.add("lengthUDMax 7");
       },
       [](const morvane::Run& r, const std::string&) {
         EXPECT_EQ(r.par.length, 100);
         EXPECT_EQ(r.par.lengthUDMax, 7);
       }},
      {"nmrkrC accepted for mrkrC", [](ParFile& p) { p.set("mrkrC", "nmrkrC 2,2"); },
       [](const morvane::Run& r, const std::string&) {
         // The comma separates items like a space does, so "2,2" gives two groups of 2 loci and
         // n_markers is their sum, 4.
         ASSERT_EQ(r.chr.size(), 2u);
         EXPECT_EQ(r.chr[0].n_loci, 2);
         EXPECT_EQ(r.chr[1].n_loci, 2);
         EXPECT_EQ(r.par.n_markers, 4);
       }},
      // A keyword counts only as the first word of its line: names that
      // spell a keyword change no setting.
      {"keywords inside values",
       [](ParFile& p) {
         // "length" and "seed" appear here only as names, and "ess" only as a missing-value code.
         // Each setting keeps its default: length 100, ess 0 and the fixture's seed 4711.
         p.set("namesT", "namesT yield length").set("namesN", "namesN seed");
         p.add("misvalT ess NA");
       },
       [](const morvane::Run& r, const std::string&) {
         EXPECT_EQ(r.par.length, 100);
         EXPECT_EQ(r.par.ess, 0);
         EXPECT_EQ(r.iseed, 4711);
         EXPECT_EQ(r.par.namesT, (std::vector<std::string>{"yield", "length"}));
       }},
      {"the later of mrkrC and nmrkrC wins",
       [](ParFile& p) {
         // The later "mrkrC 2 2" replaces "nmrkrC 3 3", so there are 2+2=4 markers and not 3+3=6.
         p.set("mrkrC", "nmrkrC 3 3");
         p.add("mrkrC 2 2");
       },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.n_markers, 4); }},
      {"three trait columns, two analysed, no nuisance column",
       [](ParFile& p) {
         // n_traits counts the ones in indiT: 1 0 1 gives 2 analysed out of 3 columns. With ncolN
         // 0 a single placeholder nuisance, FACTOR0, remains, and its indiN row is {0,0}.
         p.set("ncolT", "ncolT 3").set("indiT", "indiT 1 0 1").set("ncolN", "ncolN 0").set("indiN", "indiN");
         p.remove("namesN");
       },
       [](const morvane::Run& r, const std::string& console) {
         EXPECT_EQ(r.par.n_traits, 2);
         EXPECT_EQ(r.par.indiT, (ivector{1, 0, 1}));
         // two names for three columns: the default names stay, silently
         EXPECT_EQ(r.par.namesT, (std::vector<std::string>{"trait1", "trait2", "trait3"}));
         // find and rfind agree only when namesT occurs at most once, so no warning about the
         // short name list was printed.
         EXPECT_EQ(console.find("namesT"), console.rfind("namesT"));  // only the echo
         EXPECT_EQ(r.par.n_nuisance, 1);
         EXPECT_EQ(r.par.namesN, (std::vector<std::string>{"FACTOR0"}));
         ASSERT_EQ(r.par.indiN.size(), 1u);
         EXPECT_EQ(r.par.indiN[0], (ivector{0, 0}));
       }},
      {"fixQTLpos items joined", [](ParFile& p) { p.add("fixQTLpos 5 cM"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.fixQTLpos, "5cM"); }},
      {"fixQTLpos one item", [](ParFile& p) { p.add("fixQTLpos 5cM"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.fixQTLpos, "5cM"); }},
      {"domGENE follows addGENE; varPOD then unread",
       [](ParFile& p) { p.set("domGENE", "domGENE 3").add("varPOD 1 2"); },
       [](const morvane::Run& r, const std::string& console) {
         // domGENE 3 ends up equal to addGENE's 2, and the varPOD line added by the edit leaves
         // the matrix as 2x2 zeros, sized by the two analysed traits.
         EXPECT_EQ(r.par.addGENE, 2);
         EXPECT_EQ(r.par.domGENE, 2);
         EXPECT_NE(console.find("\nWARNING: Input variables 'addGENE' and 'domGENE' must have"
                                "\n         similar values in case both not equal to ZERO"
                                "\n         Value of addGENE changed into '2'"),
                   std::string::npos);
         EXPECT_EQ(r.par.varPOD, (dmatrix{{0, 0}, {0, 0}}));
       }},
      {"varPOA row by row", [](ParFile& p) { p.set("addGENE", "addGENE 3").add("varPOA 1 0.5, 0.5 2"); },
       [](const morvane::Run& r, const std::string&) {
         // Four values for two traits fill varPOA row by row. varPOD is not given and stays zero.
         EXPECT_EQ(r.par.varPOA, (dmatrix{{1.0, 0.5}, {0.5, 2.0}}));
         EXPECT_EQ(r.par.varPOD, (dmatrix{{0, 0}, {0, 0}}));
       }},
      {"priorh2QTL absent with code 4", [](ParFile& p) { p.set("addGENE", "addGENE 4"); },
       [](const morvane::Run& r, const std::string& console) {
         // With addGENE 4 an absent priorh2QTL gets the pre-set 0.30 and a warning naming the
         // parameter file path.
         EXPECT_DOUBLE_EQ(r.par.priorh2QTL, 0.3);
         EXPECT_NE(console.find(strfmt("\nWARNING:\npattern %-20s not in file %s\nA pre-set value (=0.30) will be used!",
                                       "priorh2QTL", r.parameter_path().c_str())),
                   std::string::npos);
       }},
      {"priorh2QTL read with code 4", [](ParFile& p) { p.set("domGENE", "domGENE 4").set("addGENE", "addGENE 0").add("priorh2QTL 0.4"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_DOUBLE_EQ(r.par.priorh2QTL, 0.4); }},
      {"improper addGENE reset to 0", [](ParFile& p) { p.set("addGENE", "addGENE 6"); },
       [](const morvane::Run& r, const std::string& console) {
         // 6 is outside the accepted addGENE codes, so the value becomes 0 with a warning and the
         // run goes on.
         EXPECT_EQ(r.par.addGENE, 0);
         EXPECT_NE(console.find(strfmt("\nWARNING: Input variable has improper value!\npattern %-20s in file %s \n"
                                       "value reset to '0'",
                                       "addGENE", r.parameter_path().c_str())),
                   std::string::npos);
       }},
      {"seed ending in 5 starts from maximQTL", [](ParFile& p) { p.set("seed", "seed 12345"); },
       [](const morvane::Run& r, const std::string&) {
         // The seed's last digit picks the starting QTL count: 12345 ends in 5, so the run starts
         // from maximQTL (2 in the fixture), while 12344 starts from 0.
         EXPECT_EQ(r.iseed, 12345);
         EXPECT_EQ(r.par.n_qtl, 2);
       }},
      {"seed ending in 4 starts from none", [](ParFile& p) { p.set("seed", "seed 12344"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.n_qtl, 0); }},
      {"negative seed ending in 5", [](ParFile& p) { p.set("seed", "seed -15"); },
       [](const morvane::Run& r, const std::string&) {
         // -15 also ends in 5 and starts from maximQTL, whereas the default -123 ends in -3 and
         // starts from none.
         EXPECT_EQ(r.iseed, -15);
         EXPECT_EQ(r.par.n_qtl, 2);
       }},
      {"seed truncated to 32 bits", [](ParFile& p) { p.set("seed", "seed 4294967301 ; 2^32 + 5"); },
       [](const morvane::Run& r, const std::string&) {
         // 4294967301 is 2^32+5. Keeping the low 32 bits gives 5, which ends in 5, so n_qtl is
         // again 2.
         EXPECT_EQ(r.iseed, 5);
         EXPECT_EQ(r.par.n_qtl, 2);
       }},
      {"last appended seed line wins",
       [](ParFile& p) { p.add("seed                7         ; generated: Fri, 03 Mar 2006, 00:00:01"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.iseed, 7); }},
      {"writeGTP all", [](ParFile& p) { p.add("writeGTP all"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.writeGTP, "ALL"); }},
      {"writeGTP 0", [](ParFile& p) { p.add("writeGTP 0"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.writeGTP, "NONE"); }},
      {"writeGTP Founders", [](ParFile& p) { p.add("writeGTP Founders"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.writeGTP, "FOUNDERS"); }},
      {"writeGTP number", [](ParFile& p) { p.add("writeGTP 25"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.writeGTP, "25"); }},
      {"writeGTP nuisance with a flag column", [](ParFile& p) { p.set("indiN", "indiN 3").add("writeGTP nuisance"); },
       [](const morvane::Run& r, const std::string& console) {
         // indiN 3 marks nuisance column 1 as the flag column, so its row becomes {3,3}. Index 0
         // holds the FACTOR0 placeholder, which is why index 1 is checked.
         EXPECT_EQ(r.par.writeGTP, "NUISANCE");
         EXPECT_EQ(r.par.indiN[1], (ivector{3, 3}));
         EXPECT_NE(console.find("\n\nNOTE: Nuisance column 1 used for assignment individuals"
                                "\n      whose genotypes will be printed to file\n"),
                   std::string::npos);
       }},
      {"scaleT out of range", [](ParFile& p) { p.add("scaleT 2"); },
       [](const morvane::Run& r, const std::string& console) {
         // scaleT 2 and writeNRM 3 fall outside their ranges. Each is set to 0 with its own
         // warning wording and does not stop the run.
         EXPECT_EQ(r.par.scaleT, 0);
         EXPECT_NE(console.find("\nWARNING: pattern 'scaleT' incorrect value 2 (default taken 0)"), std::string::npos);
       }},
      {"writeNRM out of range", [](ParFile& p) { p.add("writeNRM 3"); },
       [](const morvane::Run& r, const std::string& console) {
         EXPECT_EQ(r.par.writeNRM, 0);
         EXPECT_NE(console.find(strfmt("\nWARNING: value for %-20s invalid in file %s (default value 0 imposed)",
                                       "writeNRM", r.parameter_path().c_str())),
                   std::string::npos);
       }},
      {"switches in range",
       [](ParFile& p) { p.add("TIMnumrm 3").add("REDprint 1").add("VARgroup 1").add("RJSdebug 1").add("MRKdebug 3"); },
       [](const morvane::Run& r, const std::string&) {
         // Every value here is accepted: TIMnumrm and MRKdebug take 3, and the other three
         // switches take 1.
         EXPECT_EQ(r.TIMnumrm, 3);
         EXPECT_EQ(r.REDprint, 1);
         EXPECT_EQ(r.VARgroup, 1);
         EXPECT_EQ(r.RJSdebug, 1);
         EXPECT_EQ(r.MRKdebug, 3);
       }},
      {"switches out of range become 0",
       [](ParFile& p) { p.add("TIMnumrm 4").add("REDprint 2").add("VARgroup -1").add("RJSdebug 2").add("MRKdebug 4"); },
       [](const morvane::Run& r, const std::string&) {
         // The values just beyond each range (4, 2, -1, 2, 4) silently become 0 instead of
         // stopping the run.
         EXPECT_EQ(r.TIMnumrm, 0);
         EXPECT_EQ(r.REDprint, 0);
         EXPECT_EQ(r.VARgroup, 0);
         EXPECT_EQ(r.RJSdebug, 0);
         EXPECT_EQ(r.MRKdebug, 0);
       }},
      {"missing-value codes", [](ParFile& p) { p.add("misvalT NA,-99"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.misvalT, " NA -99"); }},
      {"missing-value codes of 29 characters", [](ParFile& p) { p.add("misvalT NA -99 missing unknown absen"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.misvalT.size(), 29u); }},
      {"trait name of 79 characters", [](ParFile& p) { p.set("namesT", "namesT yield " + std::string(79, 'h')); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.namesT[1], std::string(79, 'h')); }},
      {"default nuisance names", [](ParFile& p) { p.remove("namesN"); },
       [](const morvane::Run& r, const std::string& console) {
         // Without namesN the single nuisance column is named nuisance1 after the FACTOR0
         // placeholder, and the default list shows it as the range nuisance1..nuisance1.
         EXPECT_EQ(r.par.namesN, (std::vector<std::string>{"FACTOR0", "nuisance1"}));
         EXPECT_NE(console.find(" namesN=nuisance1..nuisance1"), std::string::npos);
       }},
      {"unused nuisance column", [](ParFile& p) { p.set("indiN", "indiN -1"); },
       [](const morvane::Run& r, const std::string&) { EXPECT_EQ(r.par.indiN[1], (ivector{-1, -1})); }},
      {"excluded group may hold one marker", [](ParFile& p) { p.set("indiC", "indiC 0 1").set("mrkrC", "mrkrC 1 3"); },
       [](const morvane::Run& r, const std::string&) {
         // Group 1 is excluded, so its single marker is allowed and left out of the count:
         // n_markers is 3, not 1+3. With both groups included the same mrkrC stops the run.
         EXPECT_EQ(r.par.n_markers, 3);
         EXPECT_EQ(r.chr[0].included, 0);
       }},
      {"freqmargin 0.5 accepted", [](ParFile& p) { p.add("freqmargin 0.5"); },
       [](const morvane::Run& r, const std::string&) {
         // A margin of 0.5 puts both bounds at 0.5. The defaults of 0.05 and 0.95 show the upper
         // bound is 1 minus the margin. 0.51 stops the run.
         EXPECT_DOUBLE_EQ(r.boundary.freq_lower, 0.5);
         EXPECT_DOUBLE_EQ(r.boundary.freq_upper, 0.5);
       }},
      {"data file name of 29 characters", [](ParFile& p) { p.set("datafile", "datafile " + std::string(25, 'd') + ".dat"); },
       [](const morvane::Run& r, const std::string&) {
         // 25 letters plus ".dat" makes 29 characters, which is still accepted; the 30-character
         // name stops the run. No CM copy exists, so cm_datafile stays 0.
         EXPECT_EQ(r.par.datafile, std::string(25, 'd') + ".dat");
         EXPECT_EQ(r.par.cm_datafile, 0);
       },
       {{std::string(25, 'd') + ".dat", kDataFile}}},
      {"CM file overrules the data file", [](ParFile&) {},
       [](const morvane::Run& r, const std::string& console) {
         // The CM copy holds a single individual, so n_individuals 1 proves it was read in place
         // of test.dat, which holds three.
         EXPECT_EQ(r.par.datafile, "CMtest.dat");
         EXPECT_EQ(r.par.cm_datafile, 1);
         EXPECT_EQ(r.par.n_individuals, 1);
         EXPECT_NE(console.find("\nFile CMtest.dat also found: overrules initial file test.dat!"), std::string::npos);
       },
       {{"CMtest.dat", "1 A 0 0 1 10.5 3.2 1 2 1 1 A C 1 2\n"}}},
      {"CM file found instead", [](ParFile& p) { p.set("datafile", "datafile gone.dat"); },
       [](const morvane::Run& r, const std::string& console) {
         // gone.dat does not exist but CMgone.dat does, so the CM copy is used with a warning
         // rather than stopping.
         EXPECT_EQ(r.par.datafile, "CMgone.dat");
         EXPECT_EQ(r.par.cm_datafile, 1);
         EXPECT_NE(console.find("\nWARNING: datafile 'gone.dat' not found!\nFile CMgone.dat found INSTEAD of initial "
                                "file gone.dat!"),
                   std::string::npos);
       },
       {{"CMgone.dat", kDataFile}}},
      {"founder relationship file, threshold mode", [](ParFile& p) { p.add("fibdfile rel.fibd"); },
       [](const morvane::Run& r, const std::string& console) {
         // FIBDthreshold defaults to 0.9, which is threshold mode, and PLinkSoft to -1, which
         // excludes P_Link. nanc is absent, so it is taken from nind.
         EXPECT_EQ(r.par.fibdfile, "rel.fibd");
         EXPECT_EQ(r.par.npos, 3);
         EXPECT_EQ(r.par.nind, 2);
         EXPECT_EQ(r.par.nanc, 2);  // nanc is nind below threshold 2
         EXPECT_EQ(r.par.inbred, 1);
         EXPECT_DOUBLE_EQ(r.par.FIBDthreshold, 0.9);
         EXPECT_DOUBLE_EQ(r.par.PLinkSoft, -1.0);
         EXPECT_NE(console.find(strfmt("\nREMARK : pattern %-20s indicates sampling Q-matrices (0<T=<1)", "FIBDthreshold")),
                   std::string::npos);
         EXPECT_NE(console.find(strfmt("\nREMARK : pattern %-20s indicates exclusion of P_Link algorithm", "PLinkSoft")),
                   std::string::npos);
       },
       {{"rel.fibd", fibd}}},
      {"founder relationship file, P-matrices",
       [](ParFile& p) { p.add("fibdfile rel.fibd").add("FIBDthreshold 2").add("PLinkSoft 0.5"); },
       [](const morvane::Run& r, const std::string& console) {
         // FIBDthreshold 2 selects P-matrices, so nanc is read as 4 from the file. inbred is
         // absent there, so it gets the warned default 0 and the message names the file under
         // project_dirF.
         EXPECT_EQ(r.par.nanc, 4);
         EXPECT_EQ(r.par.inbred, 0);
         EXPECT_NE(console.find(strfmt("\nREMARK : pattern %-20s indicates use of P-matrices (=2)", "FIBDthreshold")),
                   std::string::npos);
         EXPECT_NE(console.find(strfmt("\nREMARK : pattern %-20s indicates softening in P_Link algorithm", "PLinkSoft")),
                   std::string::npos);
         EXPECT_NE(console.find(strfmt("\nWARNING: inbred not found in file %s (default taken: 0)",
                                       (r.project_dirF + "/rel.fibd").c_str())),
                   std::string::npos);
       },
       {{"rel.fibd", "npos 1\nnind 3\nnanc 4\n"}}},
      {"weighing Q-matrices, straight P_Link",
       [](ParFile& p) { p.add("fibdfile rel.fibd").add("FIBDthreshold 1.5").add("PLinkSoft 0"); },
       [](const morvane::Run& r, const std::string& console) {
         // 1.5 lies between 1 and 2, which means weighing Q-matrices, and nanc again falls back to
         // nind=2. PLinkSoft 0 means the straight P_Link algorithm.
         EXPECT_EQ(r.par.nanc, 2);
         EXPECT_NE(console.find("indicates weighing Q-matrices (1<T<2)"), std::string::npos);
         EXPECT_NE(console.find("indicates straight P_Link algorithm"), std::string::npos);
       },
       {{"rel.fibd", fibd}}},
  };

  // ASSERT inside this loop returns from the whole test, so a case that fails to parse also skips
  // the cases after it.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParFile par;
    c.edit(par);
    DriverFiles dir(par);
    for (const ExtraFile& f : c.files) WriteFile(dir.file(f.name), f.text);
    Session session(dir.path());
    // Only InitParameters runs, so each check sees the state right after parameter reading, before
    // any analysis.
    Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
    ASSERT_EQ(out.status, 0) << out.message;
    c.check(session.run(), out.console);
  }
}

// The cleaned copy of the data file is read instead of it only when its first
// line records the data file as it is now; a stale copy is ignored with one
// line saying why, a copy without the record is used with a warning.
TEST(DriverParameterFile, CleanedFileOnlyWhenWrittenFromTheDataFileAsItIs) {
  DriverFiles dir;
  // The stamp line records test.dat as it is now. The copy is the stamp, the data and the end
  // line, which is the complete form accepted in the first block.
  const std::string stamp = StampLine("test.dat", StampOfFile(dir.file("test.dat")));
  WriteFile(dir.file("CMtest.dat"), stamp + "\n" + kDataFile + kCleanedEndLine + "\n");
  const std::string stale = "\nWARNING: CMtest.dat ignored: it was written from another version of test.dat"
                            " (size or checksum differ); reading test.dat";
  const std::string no_record = "\nWARNING: CMtest.dat holds no record of the data file it was written from";
  // All blocks share one directory and each changes files in place, so they must run in this
  // order. The ASSERT here leaves only the lambda, and n_individuals stays 3 in every block
  // because the data's individuals are unchanged and the stamp line counts as a comment.
  auto read = [&](int cm, const std::string& file, const std::string& said, const std::string& not_said) {
    Session session(dir.path());
    Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
    ASSERT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(session.run().par.cm_datafile, cm);
    EXPECT_EQ(session.run().par.datafile, file);
    EXPECT_EQ(session.run().par.n_individuals, 3);  // the record line is a comment
    if (!said.empty()) {
      EXPECT_NE(out.console.find(said), std::string::npos) << out.console;
    }
    EXPECT_EQ(out.console.find(not_said), std::string::npos) << out.console;
  };
  {
    SCOPED_TRACE("written from the data file as it is");
    read(1, "CMtest.dat", "\nFile CMtest.dat also found: overrules initial file test.dat!", "WARNING: CMtest.dat");
  }
  {
    SCOPED_TRACE("the data file was corrected since");
    std::string edited = kDataFile;
    // Replacing four characters with four keeps the file size equal, so only the checksum can
    // reveal that the stamped copy is stale.
    edited.replace(edited.find("10.5"), 4, "10.6");
    WriteFile(dir.file("test.dat"), edited);
    read(0, "test.dat", stale, "overrules initial file");
  }
  {
    SCOPED_TRACE("cut short or empty: never used");
    const std::string data = ReadFile(dir.file("test.dat"));
    // The copy carries the stamp of the current test.dat but ends after the first line that
    // reaches offset 60, without the end line. It is therefore rejected as incomplete and not as
    // stale.
    const std::string cut = StampLine("test.dat", StampOfFile(dir.file("test.dat"))) + "\n" +
                            data.substr(0, data.find("\n", 60) + 1);
    WriteFile(dir.file("CMtest.dat"), cut);
    read(0, "test.dat",
         "\nWARNING: CMtest.dat ignored: it is incomplete (its last line is missing) (the run that wrote it was "
         "stopped); reading test.dat, and the cleaned copy is written again",
         "overrules initial file");
    // An empty copy is rejected on its own wording and the data file is read.
    WriteFile(dir.file("CMtest.dat"), "");
    read(0, "test.dat", "\nWARNING: CMtest.dat ignored: it is empty", "overrules initial file");
  }
  {
    SCOPED_TRACE("no record (an older run)");
    // A copy with no stamp line is still used (cm_datafile 1). It triggers the no-record warning
    // but never the stale one.
    WriteFile(dir.file("CMtest.dat"), kDataFile);
    read(1, "CMtest.dat", no_record, stale);
  }
}

// Only the required keywords: every optional keyword takes its default, with
// the warning the keyword table announces.
TEST(DriverParameterFile, DefaultsAndWarningsFollowTheKeywordTable) {
  // namesT, namesN and seed are removed because they are optional; removing any required keyword
  // would stop the run.
  ParFile par;
  par.remove("namesT").remove("namesN").remove("seed");
  DriverFiles dir(par);
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
  ASSERT_EQ(out.status, 0) << out.message;
  const morvane::Run& r = session.run();

  // One list of the defaults used, not a warning per keyword.
  EXPECT_EQ(out.console.find("WARNING: pattern"), std::string::npos);
  // One heading counts the 32 absent optional keywords. The block runs from that heading up to the
  // next blank line.
  const std::string head = "\nWARNING: 32 optional keywords not in file " + dir.par_path() + "; defaults used:\n  ";
  const size_t list = out.console.find(head);
  ASSERT_NE(list, std::string::npos) << out.console;
  const std::string block = out.console.substr(list, out.console.find("\n\n", list + 1) - list);
  // Walks the block from newline to newline and checks that each wrapped list line is at most 79
  // characters long.
  for (size_t a = block.find("\n  "), b; a < block.size(); a = b + 1) {  // the list lines
    b = std::min(block.find('\n', a), block.size());
    EXPECT_LE(b - a, 79u) << block.substr(a, b - a);
  }
  // Warn-absent keywords must be listed, except varPOA and varPOD, which depend on the gene codes,
  // and the founder group, which is read only with a fibdfile. Required and silent keywords must
  // not be listed.
  for (const KeywordInfo& k : ParameterKeywords()) {
    if (std::string(k.group) == "Founder relationship file") continue;
    const std::string entry = std::string(" ") + k.name + "=";
    const bool conditional = std::string(k.name) == "varPOA" || std::string(k.name) == "varPOD";
    if (k.absent == Absent::Warn && !conditional)
      EXPECT_NE(block.find(entry), std::string::npos) << k.name;
    else
      EXPECT_EQ(block.find(entry), std::string::npos) << k.name;
  }
  // The trailing space after each entry checks that entries are separated and not cut.
  EXPECT_NE(block.find(" namesT=trait1..trait2 "), std::string::npos) << block;
  EXPECT_NE(block.find(" lengthUDMax=0 "), std::string::npos) << block;
  // The two debug switches print one blank each when absent.
  EXPECT_NE(out.console.find("-\n  \n3 lines in datafile test.dat\n"), std::string::npos);

  // With no fibdfile the name is "NA" and all four founder counts are 0.
  EXPECT_EQ(r.par.fibdfile, "NA");
  EXPECT_DOUBLE_EQ(r.par.FIBDthreshold, 0.9);
  EXPECT_DOUBLE_EQ(r.par.PLinkSoft, -1.0);
  EXPECT_EQ(r.par.npos + r.par.nind + r.par.nanc + r.par.inbred, 0);
  EXPECT_EQ(r.par.namesT, (std::vector<std::string>{"trait1", "trait2"}));
  EXPECT_EQ(r.par.markerblock, 2);
  EXPECT_DOUBLE_EQ(r.par.PrbHtzInb, 0.001);
  EXPECT_DOUBLE_EQ(r.boundary.freq_lower, 0.05);
  EXPECT_DOUBLE_EQ(r.boundary.freq_upper, 0.95);
  EXPECT_EQ(r.par.nullalleleP, "$");
  EXPECT_EQ(r.par.nullalleleC, "$$");
  EXPECT_EQ(r.par.fixQTLpos, "100.0");
  EXPECT_EQ(r.par.writeGTP, "NONE");
  EXPECT_EQ(r.par.misvalT, "");
  EXPECT_EQ(r.iseed, -123);
  EXPECT_EQ(r.par.n_qtl, 0);  // -123 ends in -3
  // Four integer defaults that are each 0, checked together as one sum.
  EXPECT_EQ(r.par.sibgramV + r.par.ess + r.par.lengthUDMax + r.par.skipSampleMarkers, 0);
}

TEST(DriverParameterFile, EchoShowsTheCleanedLinesAndTheReportFollowsThePrescan) {
  ParFile par;
  // Adds a trailing comment, a "##" comment, a line of blanks and a comment-only line. The echo
  // must show only "length 100" and "ess 0" from these.
  par.set("length", "length 100   ; sweeps").add("ess 0 ## no check").add("   ").add("; only a comment");
  DriverFiles dir(par);
  // Windows line ends are cleaned too.
  WriteFile(dir.par_path(), ReplaceAll(par.text(), "thinning 10\n", "thinning 10\r\n"));
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
  ASSERT_EQ(out.status, 0) << out.message;

  const std::string dashes(79, '-');
  // The console must begin exactly with the banner, the cleaned lines in file order, and the
  // interpretation heading. substr compares only that prefix.
  std::string expected = "\n" + dashes + "\nEFFECTIVE CONTENT PARAMETER FILE\n" + dir.par_path() + "\n" + dashes + "\n";
  for (const char* line : {"datafile test.dat", "mapfile test.map", "ncolT 2", "indiT 1 1", "namesT yield height",
                           "ncolN 1", "indiN 0", "namesN block", "nchrom 2", "indiC 1 1", "nmrkrC 2 2", "indicQTL 1",
                           "maximQTL 2", "priorQTL 1", "indicFPM 0", "maximFPM 0", "priorFPM 0", "indicTIM 0",
                           "addGENE 2", "domGENE 0", "length 100", "thinning 10", "seed 4711", "ess 0"})
    expected += std::string(line) + "\n";
  expected += dashes + "\n\nINTERPRETATION PARAMETER VARIABLES\n" + dir.par_path() + "\n" + dashes + "\n";
  EXPECT_EQ(out.console.substr(0, expected.size()), expected);

  // Line count of the pre-scan, then the report, then the allocation banner.
  const size_t lines = out.console.find("\n3 lines in datafile test.dat\n");
  // Positions in the console prove the order: the data line count, then the defaults report, then
  // the allocation banner.
  const size_t report = out.console.find("optional keywords not in file");
  const size_t alloc = out.console.find("\n" + dashes + "\nDYNAMIC MEMORY ALLOCATION");
  ASSERT_NE(lines, std::string::npos);
  ASSERT_NE(report, std::string::npos);
  ASSERT_NE(alloc, std::string::npos);
  EXPECT_LT(lines, report);
  EXPECT_LT(report, alloc);
}

// A first word that is no keyword is ignored with a warning that names the
// physical line and, for a near miss, the keyword meant.
TEST(DriverParameterFile, UnknownFirstWordsAreReportedWithTheNearestKeyword) {
  ParFile par;
  par.add("thining 5").add("").add("  scaleTT 1 ; typo").add("TprobMQTR 0.1").add("zzzzzz 3").add("length,100");
  DriverFiles dir(par);
  Session session(dir.path());
  Outcome out = session.Do([](morvane::Run& run) { InitParameters(run); });
  ASSERT_EQ(out.status, 0) << out.message;
  const std::string& path = dir.par_path();
  // The file starts with a comment line, then the 23 default lines.
  const std::vector<std::string> expected = {
      "\nWARNING: line 25 of " + path + ": 'thining' is not a keyword; the line is ignored (did you mean 'thinning'?)",
      "\nWARNING: line 27 of " + path + ": 'scaleTT' is not a keyword; the line is ignored (did you mean 'scaleT'?)",
      "\nWARNING: line 29 of " + path + ": 'zzzzzz' is not a keyword; the line is ignored\n",
      "\nWARNING: line 30 of " + path + ": 'length,100' is not a keyword; the line is ignored (did you mean 'length'?)",
  };
  // The zzzzzz warning ends at its newline, which shows that no suggestion is appended when
  // nothing is near.
  for (const std::string& w : expected) EXPECT_NE(out.console.find(w), std::string::npos) << w << out.console;
  EXPECT_EQ(out.console.find("'TprobMQTR'"), std::string::npos);  // read by the post-processing
  EXPECT_EQ(out.console.find("'nmrkrC'"), std::string::npos);
  // Ignored lines change no setting: thinning keeps 10 and scaleT keeps 0.
  EXPECT_EQ(session.run().par.thinning, 10);
  EXPECT_EQ(session.run().par.scaleT, 0);

  // The cases cover case differences, one extra letter and one missing letter. A word far from
  // every keyword, such as "foo", gives the empty string.
  struct Near {
    const char* word;
    const char* keyword;
  } cases[] = {{"thining", "thinning"}, {"Length", "length"}, {"ncolt", "ncolT"}, {"essx", "ess"},
               {"nmrkrc", "nmrkrC"},    {"foo", ""},          {"datafiles", "datafile"}};
  for (const Near& c : cases) EXPECT_EQ(NearestKeyword(c.word), c.keyword) << c.word;
}

// One stop case. message holds the {par} and {dir} placeholders, and data replaces the fixture's
// data file for the pre-scan cases.
struct ErrorCase {
  const char* name;
  std::function<void(ParFile&)> edit;
  std::string message;  // {par}: parameter file path, {dir}: working directory
  std::vector<ExtraFile> files = {};
  const char* data = kDataFile;
};

// Every malformed file stops with its exact message, status 1 and no seed
// line appended.
TEST(DriverParameterFile, ErrorsStopWithTheirMessage) {
  // This founder file has no nanc, so it is enough in threshold mode and stops the run with
  // FIBDthreshold 2.
  const std::string fibd = "npos 3\nnind 2\n";
  const std::string name80(80, 'n');
  const std::vector<ErrorCase> cases = {
      {"datafile absent", [](ParFile& p) { p.remove("datafile"); },
       strfmt("\nERROR: pattern %-20s not in file {par}\n\naborting Morvane", "datafile")},
      {"data file name of 30 characters", [](ParFile& p) { p.set("datafile", "datafile abcdefghijklmnopqrstuvwxyz1234"); },
       "\nERROR\nlength of string too big \n 'abcdefghijklmnopqrstuvwxyz1234' (=30)\ndecrease length down to less than 28"
       "\n\n\naborting Morvane\n"},
      {"no data file", [](ParFile& p) { p.set("datafile", "datafile gone.dat"); },
       "\nERROR: data files not found (gone.dat or CMgone.dat)" + kAbort},
      {"mapfile absent", [](ParFile& p) { p.remove("mapfile"); }, RequiredMessage("mapfile")},
      {"map file not found", [](ParFile& p) { p.set("mapfile", "mapfile nothere.map"); },
       "\nERROR: mapfile nothere.map  not found!\naborting Morvane\n tip : in case of analysis w/out markers also "
       "specify a mapfile"},
      {"length5 is not length", [](ParFile& p) { p.set("length", "length5 100"); }, RequiredMessage("length")},
      {"ncolT absent", [](ParFile& p) { p.remove("ncolT"); }, RequiredMessage("ncolT")},
      {"indiN absent", [](ParFile& p) { p.remove("indiN"); }, RequiredMessage("indiN")},
      {"mrkrC absent", [](ParFile& p) { p.remove("mrkrC"); }, RequiredMessage("mrkrC")},
      {"thinning absent", [](ParFile& p) { p.remove("thinning"); }, RequiredMessage("thinning")},
      {"indiT count", [](ParFile& p) { p.set("indiT", "indiT 1 1 1"); }, "\nERROR: indiT # traits (2 vs 3) in {par}"},
      {"no trait analysed", [](ParFile& p) { p.set("indiT", "indiT 0 0"); },
       "\nERROR: At least 1 trait should be included!, see file {par}\n       Check variable 'indiT'"},
      {"trait name of 80 characters", [name80](ParFile& p) { p.set("namesT", "namesT yield " + name80); },
       "\nERROR: name of trait variable too long: \nnamesT yield " + name80 +
           "\nMaximum character length of name = 80\n" + kAbort + "\n"},
      {"missing-value string of 30 characters", [](ParFile& p) { p.add("misvalT NA -99 missing unknown absent"); },
       "too many strings for missing values" + kAbort},
      {"indiN count", [](ParFile& p) { p.set("indiN", "indiN 0 0"); }, "\nERROR: indiN # nuisances (1 vs 2) in {par}"},
      {"indiN value", [](ParFile& p) { p.set("indiN", "indiN 4"); },
       "\nERROR in value (=4) for nuisance variable 1\nCheck parameter file {par}"},
      {"namesN count", [](ParFile& p) { p.set("namesN", "namesN a b"); },
       "\nERROR: namesN # nuisances (1 vs 2) in {par}"},
      {"indiC count", [](ParFile& p) { p.set("indiC", "indiC 1"); }, "ERROR: indiC # chromosomes (2 vs 1) in {par}"},
      {"mrkrC count", [](ParFile& p) { p.set("mrkrC", "mrkrC 4"); }, "\nERROR: mrkrC # chromosomes (2 vs 1) in {par}"},
      {"included group with one marker", [](ParFile& p) { p.set("mrkrC", "mrkrC 1 3"); },
       "\nERROR\nincorrect specification of linkage groups in '{par}'\nLinkage groups require at least 2 marker loci, "
       "check group 1" + kAbort},
      {"negative marker count", [](ParFile& p) { p.set("mrkrC", "mrkrC 6 -2"); },
       "\nERROR\nincorrect specification of linkage groups in '{par}'\nnegative number of marker loci (-2) for group 2" +
           kAbort},
      {"negative maximQTL", [](ParFile& p) { p.set("maximQTL", "maximQTL -1"); },
       "\nERROR: pattern maximQTL has improper value -1 in file {par} (must be 0 to 10000)" + kAbort},
      {"maximFPM beyond any model", [](ParFile& p) { p.set("maximFPM", "maximFPM 2147483647"); },
       "\nERROR: pattern maximFPM has improper value 2147483647 in file {par} (must be 0 to 10000)" + kAbort},
      {"thinning 0", [](ParFile& p) { p.set("thinning", "thinning 0"); },
       "\nERROR: pattern thinning has improper value 0 in file {par} (must be 1 or more)" + kAbort},
      {"priorh2QTL of 1", [](ParFile& p) { p.set("addGENE", "addGENE 4").add("priorh2QTL 1.0"); },
       "\nERROR: Value incorrect! (=1.00)\nFile '{par}'\nVar  'priorh2QTL': allowed values between <0.0 - 1.0>, "
       "excluding boundaries!"},
      {"varPOA count", [](ParFile& p) { p.set("addGENE", "addGENE 3").add("varPOA 1 2 3"); },
       "\n\nERROR!\nFile:     {par}\nVariable: varPOA\nExpected number of input values: 4\nObserved number of input "
       "values: 3"},
      // 46341 analysed traits: the expected count no longer fits in an int,
      // and no matrix of that size is built before the count is checked.
      {"varPOA count beyond the int range",
       [](ParFile& p) {
         // 46341 squared is 2147488281, which is above the int maximum of 2147483647. The expected
         // count of varPOA values must therefore be computed wider than an int.
         std::string ones;
         for (int t = 0; t < 46341; ++t) ones += " 1";
         p.set("ncolT", "ncolT 46341").set("indiT", "indiT" + ones).remove("namesT");
         p.set("addGENE", "addGENE 3").add("varPOA 1");
       },
       "\n\nERROR!\nFile:     {par}\nVariable: varPOA\nExpected number of input values: 2147488281\nObserved number "
       "of input values: 1"},
      {"seed beyond 64 bits", [](ParFile& p) { p.set("seed", "seed 99999999999999999999"); },
       "\nERROR: Overflow condition occurred on seed.\n\n Decrease value in file {par}\n - Suggestion: Value must have "
       "less than 10 digits. -" + kAbort},
      {"length beyond 32 bits", [](ParFile& p) { p.set("length", "length 3000000000"); },
       "\nERROR: Overflow condition occurred on length.\n\n Decrease value in file {par}\n - Suggestion: Value must "
       "have less than 10 digits. -" + kAbort},
      // Values are read whole and checked against their range (the line
      // numbers are those of the fixture's parameter file).
      {"length 1.5", [](ParFile& p) { p.set("length", "length 1.5"); },
       "\nERROR: line 22 of {par}: value '1.5' of length is not a whole number (accepted: an integer, 0 or more)" +
           kAbort},
      {"negative length", [](ParFile& p) { p.set("length", "length -5"); },
       "\nERROR: line 22 of {par}: value '-5' of length is out of range (accepted: an integer, 0 or more)" + kAbort},
      {"length without a value", [](ParFile& p) { p.set("length", "length"); },
       "\nERROR: line 22 of {par}: value '' of length is missing (accepted: one value after the keyword)" + kAbort},
      {"maximQTL in hexadecimal", [](ParFile& p) { p.set("maximQTL", "maximQTL 0x10"); },
       "\nERROR: line 14 of {par}: value '0x10' of maximQTL is not a whole number (accepted: an integer)" + kAbort},
      {"priorQTL NaN", [](ParFile& p) { p.set("priorQTL", "priorQTL NaN"); },
       "\nERROR: line 15 of {par}: value 'NaN' of priorQTL is not a number (accepted: a number, 0 or more)" + kAbort},
      {"priorQTL inf", [](ParFile& p) { p.set("priorQTL", "priorQTL inf"); },
       "\nERROR: line 15 of {par}: value 'inf' of priorQTL is not a number (accepted: a number, 0 or more)" + kAbort},
      {"priorQTL -1", [](ParFile& p) { p.set("priorQTL", "priorQTL -1"); },
       "\nERROR: line 15 of {par}: value '-1' of priorQTL is out of range (accepted: a number, 0 or more)" + kAbort},
      {"priorQTL with a decimal comma", [](ParFile& p) { p.set("priorQTL", "priorQTL 1,5"); },
       "\nERROR: line 15 of {par}: value '1 5' of priorQTL has two parts (accepted: one value; for a decimal write a "
       "point: 1.5)" + kAbort},
      {"indicQTL 3", [](ParFile& p) { p.set("indicQTL", "indicQTL 3"); },
       "\nERROR: line 13 of {par}: value '3' of indicQTL is out of range (accepted: an integer from 0 to 2)" + kAbort},
      {"seed abc", [](ParFile& p) { p.set("seed", "seed abc"); },
       "\nERROR: line 24 of {par}: value 'abc' of seed is not a whole number (accepted: an integer)" + kAbort},
      {"a long bad value is cut in the message", [](ParFile& p) { p.set("length", "length " + std::string(60, 'x')); },
       "\nERROR: line 22 of {par}: value '" + std::string(40, 'x') +
           "...' of length is not a whole number (accepted: an integer, 0 or more)" + kAbort},
      {"writeGTP nuisance without a flag column", [](ParFile& p) { p.add("writeGTP nuisance"); },
       "\nERROR: Variable 'writeGTP' equal to NUISANCE with no column specified\nCheck variable 'indiN' in parameter "
       "file {par}" + kAbort},
      {"writeGTP all with a flag column", [](ParFile& p) { p.set("indiN", "indiN 3").add("writeGTP all"); },
       "\nWARNING: Variable 'writeGTP' equal to ALL with nuisance column specified as indicator\nCheck variable "
       "'indiN' in parameter file {par}" + kAbort},
      {"null-allele code of 32 characters", [](ParFile& p) { p.add("nullalleleP " + std::string(32, '$')); },
       "\nERROR: value of pattern nullalleleP longer than 31 characters in file {par}" + kAbort},
      {"freqmargin above 0.5", [](ParFile& p) { p.add("freqmargin 0.51"); },
       "\nerror: allele freq. boundary: freqmargin = 0.510000\nmargin needs to be between 0.0 and 0.5, now exiting "
       "program"},
      {"founder relationship file not found", [](ParFile& p) { p.add("fibdfile nothere.fibd"); },
       "\nERROR: fibdfile nothere.fibd  not found!" + kAbort},
      {"FIBDthreshold 3", [](ParFile& p) { p.add("fibdfile rel.fibd").add("FIBDthreshold 3"); },
       "\nERROR: pattern FIBDthreshold has improper value 3!\naborting Morvane", {{"rel.fibd", fibd}}},
      {"FIBDthreshold 0", [](ParFile& p) { p.add("fibdfile rel.fibd").add("FIBDthreshold 0.0"); },
       "\nERROR: pattern FIBDthreshold has improper value 0.0!\naborting Morvane", {{"rel.fibd", fibd}}},
      {"PLinkSoft -2", [](ParFile& p) { p.add("fibdfile rel.fibd").add("PLinkSoft -2"); },
       "\nERROR: pattern PLinkSoft has improper value -2!\naborting Morvane", {{"rel.fibd", fibd}}},
      {"npos missing in the founder file", [](ParFile& p) { p.add("fibdfile rel.fibd"); },
       "\nERROR: npos not found in file {dir}/rel.fibd" + kAbort, {{"rel.fibd", "nind 2\n"}}},
      {"nanc missing with P-matrices", [](ParFile& p) { p.add("fibdfile rel.fibd").add("FIBDthreshold 2"); },
       "\nERROR: nanc not found in file {dir}/rel.fibd" + kAbort, {{"rel.fibd", fibd}}},
      {"negative nanc", [](ParFile& p) { p.add("fibdfile rel.fibd").add("FIBDthreshold 2"); },
       "\nERROR: nanc -1 in file {dir}/rel.fibd", {{"rel.fibd", "npos 1\nnind 2\nnanc -1\n"}}},
      // Pre-scan of the data file.
      {"data line with a column short", [](ParFile&) {},
       "\nERROR: wrong number of columns in file test.dat, line 3, nstrings(observed) = 14, nstrings(expected) = 15"
       "\n the line has 14 items; 15 are expected: 4 + ncolN 1 + ncolT 2 + 2 x 4 marker loci (two scores per marker)."
       "\n Check the numbers of trait, nuisance and marker columns in the parameter file (ncolT, ncolN, nmrkrC) against"
       " the line: every marker takes two scores, one per allele." +
           kAbort,
       {}, "1 A 0 0 1 10.5 3.2 1 2 1 1 A C 1 2\n\n1 B 0 0 2 11.5 3.1 2 2 1 2 A A 2\n"},
      {"too many columns for one line",
       [](ParFile& p) { p.set("nchrom", "nchrom 1").set("indiC", "indiC 1").set("mrkrC", "mrkrC 25000"); },
       "\nERROR: too many items at single line in datafile 'test.dat'\nncolT = 2, ncolN = 1, 2*ncolM = 50000 | "
       "maxitem = 50000" + kAbort},
      {"QTL analysis without markers",
       [](ParFile& p) { p.set("nchrom", "nchrom 0").set("indiC", "indiC").set("mrkrC", "mrkrC"); },
       "\nERROR: max number of alleles / marker locus =-1\nNo QTL or IBD analysis possible" + kAbort, {},
       "1 A 0 0 1 10.5 3.2\n"},
      {"data file without individuals", [](ParFile&) {}, "\nERROR: no individuals in datafile test.dat" + kAbort, {},
       "; nothing but a comment\n\n"},
  };

  // Each case runs the whole program, must end with status 1 and the exact message, and must leave
  // the parameter file byte for byte as it was, so no seed line is appended.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParFile par;
    c.edit(par);
    // Passing c.data lets the pre-scan cases supply a broken data file; the other cases use
    // kDataFile.
    DriverFiles dir(par, c.data);
    for (const ExtraFile& f : c.files) WriteFile(dir.file(f.name), f.text);
    const std::string before = ReadFile(dir.par_path());
    Session session(dir.path());
    Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
    EXPECT_EQ(out.status, 1);
    // The placeholders are replaced with this directory's real paths before the message is
    // compared.
    EXPECT_EQ(out.message, ReplaceAll(ReplaceAll(c.message, "{par}", dir.par_path()), "{dir}", dir.path()));
    EXPECT_EQ(ReadFile(dir.par_path()), before);
  }
}

// The user reference lists every keyword of the table with its default.
TEST(DriverParameterFile, ReferenceDocumentListsEveryKeyword) {
  // MORVANE_SOURCE_DIR locates the reference document. A keyword's row is found by its exact "|
  // `name` |" cell, and only that one line is checked.
  const std::string doc = ReadFile(std::string(MORVANE_SOURCE_DIR) + "/docs/parameters.md");
  ASSERT_FALSE(doc.empty());
  for (const KeywordInfo& k : ParameterKeywords()) {
    const std::string row = "| `" + std::string(k.name) + "` |";
    const size_t at = doc.find(row);
    ASSERT_NE(at, std::string::npos) << k.name;
    const std::string line = doc.substr(at, doc.find('\n', at) - at);
    // Required keywords must say "required", and every other keyword must show its default_value
    // text.
    if (k.absent == Absent::Required)
      EXPECT_NE(line.find("required"), std::string::npos) << line;
    else
      EXPECT_NE(line.find(k.default_value), std::string::npos) << line;
  }
}

// Files saved by Windows editors: a byte-order mark before the first line and
// CRLF line ends in the parameter, data and map files read as the plain files.
TEST(DriverParameterFile, ByteOrderMarkAndCrlfLineEnds) {
  // Turns plain text into the Windows form: a UTF-8 byte-order mark first, then each "\n" written
  // as "\r\n".
  auto windows = [](const std::string& text) {
    std::string out = kUtf8Bom;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  ParFile par = WholeRun();
  par.add("scaleT 1");
  std::string par_text = par.text();
  // scaleT 1 is put first so the mark sits directly before a keyword. If it stuck to that word, an
  // "is not a keyword" warning would appear.
  par_text = "scaleT 1\n" + par_text;  // the mark sits right before a keyword
  struct Read {
    int status, scaleT, n_individuals, n_markers, length;
    std::string console;
  };
  // Writes all three files in one form, runs the whole program and copies the fields out, so
  // results stay usable after the session ends.
  auto read = [&](bool as_windows) {
    DriverFiles dir(par, kRunDataFile);
    WriteFile(dir.par_path(), as_windows ? windows(par_text) : par_text);
    WriteFile(dir.file("test.dat"), as_windows ? windows(kRunDataFile) : std::string(kRunDataFile));
    WriteFile(dir.file("test.map"), as_windows ? windows(kMapFile) : std::string(kMapFile));
    Session session(dir.path());
    Outcome out = session.Do([](morvane::Run& run) { RunMorvane(run); });
    const morvane::Run& r = session.run();
    return Read{out.status, r.par.scaleT, r.par.n_individuals, r.par.n_markers, r.par.length, out.console + out.message};
  };
  // The plain run is the reference. The Windows run must succeed and give the same individual,
  // marker and length values.
  const Read plain = read(false), win = read(true);
  ASSERT_EQ(plain.status, 0) << plain.console;
  EXPECT_EQ(win.status, 0) << win.console;
  EXPECT_EQ(win.scaleT, 1);
  EXPECT_EQ(win.n_individuals, plain.n_individuals);
  EXPECT_EQ(win.n_markers, plain.n_markers);
  EXPECT_EQ(win.length, plain.length);
  EXPECT_EQ(win.console.find("is not a keyword"), std::string::npos) << win.console;
}

}  // namespace
}  // namespace morvane::testing
