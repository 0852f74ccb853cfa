// The post-processing entry and its order of steps, and the command line of
// the standalone program.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>

#include "numlib/run_lock.h"
#include "postproc/internal.h"
#include "postproc/results.h"
#include "postproc/pool.h"

namespace morvane {

using postproc::Section;

void PrintHeaderTallyra(TallyraContext& T) {
  std::ostream& con = T.out();
  oprintf(con, "\nTallyra");
  oprintf(con, "\n  %-20s", kTallyraVersion);
  oprintf(con, "\n  %-20s", kTallyraDate);
  oprintf(con, "\n  Morvane project: Bayesian QTL mapping in pedigreed plant populations");
  oprintf(con, "\n  post-processing of the Markov chain samples");
  fprintstar(con, 1, 78, 0);
  oprintf(con, "\nProcessing the output from a Markov chain Monte Carlo simulation");
  fprintstar(con, 1, 78, 0);
  oprintf(con, "\n\nRequired input files:");
  oprintf(con, "\n  morvane.par (=same file as used by Morvane)");
  oprintf(con, "\n  'map file'  (=same file as used by Morvane)");
  oprintf(con, "\n  genpar.out  (=output file from Morvane)");
  oprintf(con, "\n\nOptional input files (MODEL-dependent)");
  oprintf(con, "\n  iqtl.out    (=output file from Morvane)");
  oprintf(con, "\n  gqtl.out    (=output file from Morvane)");
  oprintf(con, "\n  ifpm.out    (=output file from Morvane)");
  oprintf(con, "\n  gfpm.out    (=output file from Morvane)");
  oprintf(con, "\n  tim.out     (=output file from Morvane)");
  oprintf(con, "\n  nui2.out    (=output file from Morvane)");
  oprintf(con, "\n\nOptional input files ('WRTGTP'-variable dependent)");
  oprintf(con, "\n  wrtgtp.nms  (=output file from Morvane)");
  oprintf(con, "\n\nOptional input files (model-dependent)");
  oprintf(con, "\n  MQTRegions.inp (user-modified 'MQTRegions.new' = output file from Morvane)");
  oprintf(con, "\n\nOptional input files ('VARcohort'-variable dependent)");
  oprintf(con, "\n  cohqtl.out  (=output file from Morvane, if QTL model included)");
  oprintf(con, "\n  cohfpm.out  (=output file from Morvane, if FPM model included)");
  oprintf(con, "\n  cohtim.out  (=output file from Morvane, if TIM model included)");
}

void FreeMemoryTallyra(TallyraContext& T) {
  std::ostream* con = T.con;
  T = TallyraContext{};
  T.con = con;
}

namespace {

// Which models' samples a run has.
struct SampleSet {
  bool qtl = false, fpm = false, tim_effects = false, tim_cohorts = false, tim = false, genotypes = false;
};

// Steps 3 to 9: the sample files in T.project_dirP, once their stamp shows
// they belong to the parameter file.
SampleSet ReadSamples(TallyraContext& T, const std::string& parameter_file) {
  std::ostream& con = T.out();
  postproc::CheckSampleStamp(T, T.project_dirP, parameter_file);
  const int N = T.ntraits;
  // A model's inference needs its sample files. The samplers of the QTL
  // and FPM models do not write them yet, so a run with such a model
  // switched on has none: its inference is skipped with a note rather than
  // ending the whole post-processing stage.
  auto has_samples = [&](bool on, const char* file, const char* model) {
    if (!on) return false;
    if (std::filesystem::exists(postproc::InDir(T.project_dirP, file))) return true;
    oprintf(con, "\nNo samples of the %s model (file '%s' not available): its inference is skipped",
            model, postproc::InDir(T.project_dirP, file).c_str());
    return false;
  };
  SampleSet f;
  const bool qtl = has_samples(T.Igenmod[0] != 0, "iqtl.out", "QTL");
  const bool fpm = has_samples(T.Igenmod[1] != 0, "ifpm.out", "FPM");
  // The polygenic model writes tim.out only for selected individuals; its
  // cohort variances stand on their own.
  const bool tim_effects = T.Igenmod[2] != 0 && std::filesystem::exists(postproc::InDir(T.project_dirP, "tim.out"));
  const bool tim_cohorts = T.Igenmod[2] != 0 && std::filesystem::exists(postproc::InDir(T.project_dirP, "cohtim.out"));
  const bool tim = tim_effects || tim_cohorts || has_samples(T.Igenmod[2] != 0, "tim.out", "TIM");
  // The sampler writes genotype, polygenic-effect and name files only for a
  // writeGTP that selects individuals: "0", "-1" or any other text that reads
  // as a count below 1 selects nobody, like "none".
  const bool genotypes = T.writeGTP == "all" || T.writeGTP == "founders" || T.writeGTP == "nuisance" ||
                         postproc::LeadingInt(T.writeGTP) > 0;

  // 3. Chain of general parameters.
  ReadGenpar(T);
  CheckIterationOrder(T);
  T.nVC = (T.genparC - N - 2) / (N * (N + 1) / 2);

  // 4. Nuisance samples.
  if (T.nnuisances > 0) ReadNuisance(T);

  // 5. QTL samples.
  if (qtl) {
    if (T.formatMCMC != 0)
      ReadiQTL_nwfrmt(T);
    else
      ReadiQTL(T);
    if (genotypes) {
      if (T.formatMCMC != 0)
        ReadgQTL_nwfrmt(T);
      else
        ReadgQTL(T);
    }
    if (T.VARcohort != 0) ReadcohQTL(T);
  }

  // 6. FPM samples.
  if (fpm) {
    ReadiFPM(T);
    if (genotypes) ReadgFPM(T);
    if (T.VARcohort != 0) ReadcohFPM(T);
  }

  // 7. Polygenic effects.
  if (tim_effects && genotypes) ReadTIM(T);
  if (tim_cohorts && T.VARcohort != 0) ReadcohTIM(T);

  // Every sample file holds one row per sample of genpar.out: the
  // inferences pair their rows with its iterations and retained rows.
  auto same_rows = [](int rows, int expected, const char* file) {
    if (rows != expected) fatal("\nnumber of rows inconsistent for 'genpar.out' and '%s'", file);
  };
  if (qtl) same_rows(T.iqtlR, T.genparR, "iqtl.out");
  if (fpm) same_rows(T.ifpmR, T.genparR, "ifpm.out");
  if (tim && genotypes) same_rows(T.timR, T.genparR, "tim.out");

  // 8. Names of the individuals with genotypes.
  if ((qtl || fpm || tim) && genotypes) ReadNamesGtp(T);

  // 9. Column names of genpar.out.
  CreateGenparColNames(T);
  // Design of the phenotyped plants and the traits' shape (data file).
  ReadDesignAndTraits(T);

  f.qtl = qtl;
  f.fpm = fpm;
  f.tim_effects = tim_effects;
  f.tim_cohorts = tim_cohorts;
  f.tim = tim;
  f.genotypes = genotypes;
  return f;
}

}  // namespace

std::vector<std::string> Tallyra(const std::string& project_dir, const std::string& parameter_file,
                                 std::ostream& con, const std::vector<std::string>& chain_dirs) {
  TallyraContext T;
  T.con = &con;
  T.project_dirP = project_dir;

  // 1. Start banner.
  const std::string start = GetTimeDateString();
  fprintstar(con, 1, 78, 1);
  oprintf(con, "START: %s", start.c_str());
  fprintstar(con, 1, 78, 0);
  PrintHeaderTallyra(T);

  // 2. Parameter file (and the map when the QTL model is on).
  GetMorvanePar(T, postproc::InDir(project_dir, parameter_file));
  // 3. - 9. The samples: of this directory, or of each chain after its own
  // burn-in, pooled.
  SampleSet files;
  if (chain_dirs.empty()) {
    files = ReadSamples(T, parameter_file);
    // 10. Burn-in and effective sample sizes.
    Section(T, "CONVERGENCE ISSUES");
    CalcBurnInPeriod(T, 0);
    T.frstrow = std::max(T.burninEST, 0);
    T.effrows = T.genparR - T.frstrow;
  } else {
    std::vector<TallyraContext> chains;
    for (size_t k = 0; k < chain_dirs.size(); ++k) {
      TallyraContext C = T;
      C.project_dirP = chain_dirs[k];
      fprintdash(con, 2, 78, 1);
      oprintf(con, "CHAIN %d OF %d: %s", static_cast<int>(k) + 1, static_cast<int>(chain_dirs.size()),
              chain_dirs[k].c_str());
      files = ReadSamples(C, parameter_file);
      Section(C, "CONVERGENCE ISSUES");
      CalcBurnInPeriod(C, 0);
      C.frstrow = std::max(C.burninEST, 0);
      C.effrows = C.genparR - C.frstrow;
      chains.push_back(std::move(C));
    }
    PoolChainSamples(T, chains, chain_dirs);
    // The data file sits beside the parameter file, not in the chains'
    // directories: the design and the traits' shape are read from there.
    ReadDesignAndTraits(T);
    Section(T, "CONVERGENCE ISSUES  POOLED CHAINS");
    oprintf(con, "\n%d chains pooled: %d samples kept after each chain's burn-in", static_cast<int>(chains.size()),
            T.effrows);
  }
  const bool qtl = files.qtl, fpm = files.fpm, tim = files.tim, genotypes = files.genotypes;
  EffectiveSampleSize(T);
  if (qtl) ConvergenceQTLnumber(T);
  ReportConvergenceAcrossChains(T);

  // 11. General parameters and nuisance variables.
  Section(T, "POSTERIOR INFERENCE  GENERAL VARIABLES");
  CalcSummGenpar(T);
  GCHGenpar(T);
  if (T.nnuisances > 0 && T.nuisR > 0) CalcSummNuisance(T);
  WriteNamedResults(T);
  T.nuis.clear();
  T.nuisR = T.nuisC = 0;

  // 12. QTL inference.
  if (qtl) {
    Section(T, "POSTERIOR INFERENCE  QUANTITATIVE TRAIT LOCI");
    MPPnQTL(T);
    // The XML report carries the same tables (MakeNQTLTables).
    WriteNQTLcsv(T);
    CreateMatQTL(T);
    CalcChromGridQTL(T);
    CalcThresholdsHPIregionQTLpositions(T);
    CalcQTLbinParameters(T);
    SummarizeHPDRegionsQTLpositions(T);
    WriteResultTables(T);
    CalcGenotypeProbs(T);
    TraceQTLposition(T);
  }

  // 13. FPM inference.
  if (fpm) {
    MPPnFPM(T);
    if (genotypes) CalcFpmValues(T);
  }

  // 14. Polygenic values.
  if (tim && genotypes) CalcTimValues(T);

  // 15. Breeding values, cohort variances, haplotypes.
  CalcBreedingValues(T);
  if (T.VARcohort != 0) CalcCohortVariances(T);
  CalcQtlHaplotype(T);

  // Figures for a web browser.
  WriteFigures(T);
  if (qtl) WriteGenomeFigure(T);
  CheckFit(T);

  // 16. XML report and release.
  XmlSummarizeTallyraOutput(T, start);
  WriteHtmlReport(T);
  PrintWarnings(T);
  PrintResultsSummary(T);
  std::vector<std::string> written = std::move(T.written);
  FreeMemoryTallyra(T);

  // 17. Finish banner.
  fprintstar(con, 2, 78, 0);
  oprintf(con, "\nSTART :  %s", start.c_str());
  oprintf(con, "\nFINISH: %s", GetTimeDateString().c_str());
  fprintstar(con, 1, 78, 1);
  return written;
}

std::string TallyraHelp(const std::string& program) {
  std::string h;
  h += strfmt("Usage: %s [-d working_directory] [-p parameter_file]\n", program.c_str());
  h += strfmt("       %s --combine CHAIN_DIR... [-d working_directory] [-p parameter_file]\n", program.c_str());
  h += strfmt("       %s -h | --help | --version\n\n", program.c_str());
  h += "Post-processes the samples of a finished Morvane run again, without sampling.\n\n"
       "Options:\n"
       "  -d DIR        working directory of the Morvane run; results are written\n"
       "                there too (default: the current directory)\n"
       "  -p FILE       parameter file of that run, relative to DIR (default:\n"
       "                morvane.par)\n"
       "  --combine CHAIN_DIR...\n"
       "                pool chains run anywhere (each directory holds one chain's\n"
       "                sample files); the results go to DIR\n"
       "  -h, --help    this text\n"
       "  --version     the version\n\n"
       "Reads (in DIR):\n"
       "  the parameter file, the map file it names, genpar.out (at least 100\n"
       "  samples), nui2.out, and the sample files of the QTL, FPM and polygenic\n"
       "  models when they are on; wrtgtp.nms, wrtgtp.inp, MQTRegions.inp and\n"
       "  PhQRegions.inp when present.\n"
       "  A run with several chains (morvane --chains K) keeps them in DIR/chain1 ..\n"
       "  DIR/chainK: they are found and pooled (see several-chains.md).\n"
       "Writes (in DIR):\n"
       "  summary.csv (posterior summary, one row per parameter), samples.csv\n"
       "  (the retained samples with named columns), VC.gch with its VC*.asc\n"
       "  data files, QTLresults.csv and QTLintensity.csv (the QTL table and the\n"
       "  intensity per cM), the figures (*.svg), report.html (everything on one\n"
       "  page), the report talLYRA.xml (reports.md), and the console report.\n\n";
  h += strfmt("Documentation: %s (post-processing.md)\n", MORVANE_DOCS_DIR);
  return h;
}

void TallyraProgram(const std::vector<std::string>& args, std::ostream& con) {
  const std::string program = args.empty() ? "tallyra" : args[0];
  // Only option positions count: "-d -h" names a directory called -h.
  for (size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "-h" || args[i] == "--help") {
      con << TallyraHelp(program);
      return;
    }
    if (args[i] == "--version") {
      con << strfmt("tallyra %s (%s)\n", kTallyraVersion, kTallyraDate);
      return;
    }
  }
  // tallyra --combine DIR...: chains run anywhere, pooled into -d (or the
  // current directory), which holds the parameter and map files.
  std::vector<std::string> combine;
  std::vector<std::string> options(args.begin(), args.end());
  for (size_t i = 1; i < options.size(); ++i) {
    if (options[i] != "--combine") continue;
    size_t j = i + 1;
    while (j < options.size() && (options[j].empty() || options[j][0] != '-')) combine.push_back(options[j++]);
    if (combine.empty()) fatal("\nUsage: %s --combine CHAIN_DIR... [-d working_directory] [-p parameter_file]\n",
                               program.c_str());
    options.erase(options.begin() + static_cast<std::ptrdiff_t>(i), options.begin() + static_cast<std::ptrdiff_t>(j));
    break;
  }
  const char* pwd = std::getenv("PWD");
  std::string dir = pwd ? pwd : ".";
  std::string parfile = "morvane.par";
  auto usage = [&]() {
    fatal("\nUsage: %s [-d working_directory] [-p parameter_file]\n(%s --help lists the options and files)\n",
          program.c_str(), program.c_str());
  };
  for (size_t i = 1; i < options.size(); i += 2) {
    const std::string& opt = options[i];
    if (opt.size() < 2 || opt[0] != '-' || i + 1 >= options.size()) usage();
    switch (opt[1]) {
      case 'd':
      case 'D':
        dir = options[i + 1];
        break;
      case 'p':
      case 'P':
        parfile = options[i + 1];
        break;
      default:
        usage();
    }
  }
  std::error_code cwd_error;
  const std::string start_dir = std::filesystem::current_path(cwd_error).string();
  if (chdir(dir.c_str()) != 0) fatal("Unable to locate the directory: %s\n", dir.c_str());
  // Files are looked up under dir: a relative dir is now the current one.
  if (dir.empty() || dir[0] != '/') dir = std::filesystem::current_path().string();
  RunDirLock lock(dir, "Tallyra");
  // The chains to pool: named by --combine (relative to where tallyra was
  // started), else the chain directories of a run with several chains.
  std::vector<std::string> chains;
  for (const std::string& c : combine) {
    std::filesystem::path p(c);
    if (p.is_relative()) p = std::filesystem::path(start_dir) / p;
    if (!std::filesystem::exists(p / "genpar.out"))
      fatal("\nERROR: '%s' holds no genpar.out: no chain to combine\nNow exiting Tallyra(%s)", p.c_str(),
            kTallyraVersion);
    chains.push_back(p.lexically_normal().string());
  }
  if (combine.empty()) chains = FindChainDirectories(dir);
  Tallyra(dir, parfile, con, chains);
  fprintdash(con, 1, 80, 1);
}

}  // namespace morvane
