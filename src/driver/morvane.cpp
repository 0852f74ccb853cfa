#include "driver/morvane.h"

#include "fpm/fpm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "driver/chain.h"
#include "driver/fit_note.h"
#include "driver/chains.h"
#include "driver/job.h"
#include "driver/parameters.h"
#include "driver/report.h"
#include "driver/report_model.h"
#include "import/import.h"
#include "input/input.h"
#include "markers/markers.h"
#include "markers/sibgram.h"
#include "nuisance/likelihood.h"
#include "nuisance/nuisance.h"
#include "output/summary.h"
#include "polygenic/polygenic.h"
#include "postproc/ecs.h"
#include "postproc/tallyra.h"
#include "qtl/ibd.h"
#include "qtl/qtl.h"
#include "numlib/run_lock.h"
#include "output/samples.h"
#include "numlib/format.h"
#include "numlib/random.h"
#include "numlib/text.h"

namespace morvane {

void ParseCommandLine(int argc, const char* const* argv, Run& run) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "morvane";
  if (const char* pwd = std::getenv("PWD"); pwd && *pwd) {
    run.project_dirF = pwd;
  } else {
    std::error_code ec;
    run.project_dirF = std::filesystem::current_path(ec).string();
  }
  run.project_parF = "morvane.par";

  // Options come in pairs: -d, -p or -t (either case, any word starting so),
  // then the value.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i] ? argv[i] : "";
    const bool has_value = i + 1 < argc;
    const char letter = option.size() >= 2 ? static_cast<char>(std::tolower(static_cast<unsigned char>(option[1]))) : '\0';
    if (option == "--chains" && has_value) {
      run.par.chains_option = ParseChainCount(argv[i + 1] ? argv[i + 1] : "");
      continue;
    }
    if (option.empty() || option[0] != '-' || !has_value || (letter != 'd' && letter != 'p' && letter != 't'))
      fatal("\nUsage: %s [-d working_directory] [-p parameter_file]\n(%s --help lists the options and files)", program,
            program);
    if (letter == 'd') {
      run.project_dirF = argv[i + 1];
    } else if (letter == 'p') {
      run.project_parF = argv[i + 1];
    } else {
      const std::string value = argv[i + 1] ? argv[i + 1] : "";
      char* end = nullptr;
      const long t = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || t < 1 || t > 1024)
        fatal("\nThe number of threads (-t) must be an integer from 1 to 1024, not '%s'", value.c_str());
      run.par.threads_option = static_cast<int>(t);
    }
  }
}

std::string MorvaneHelp(const std::string& program) {
  std::string h;
  h += strfmt("Usage: %s [-d working_directory] [-p parameter_file]\n", program.c_str());
  h += strfmt("       %s -h | --help | --version\n", program.c_str());
  h += strfmt("       %s import rqtl|vcf ...   (a run directory from a cross file or a VCF;\n"
              "                               %s import --help)\n\n",
              program.c_str(), program.c_str());
  h += "Bayesian mapping of quantitative trait loci in pedigreed plant populations.\n\n"
       "Options:\n"
       "  -d DIR        working directory holding the input files; every output is\n"
       "                written there too (default: the current directory)\n"
       "  -p FILE       parameter file, relative to DIR (default: morvane.par)\n"
       "  -t THREADS    threads of the marker phase sampler (default: the keyword\n"
       "                threads, else the number of cores; never more than the\n"
       "                number of linkage groups); results do not depend on it\n"
       "  --chains K    K independent chains in DIR/chain1 .. DIR/chainK, pooled by\n"
       "                the post-processing (default: the keyword chains, else 1:\n"
       "                one chain in DIR itself); see several-chains.md\n"
       "  -h, --help    this text\n"
       "  --version     the version\n\n"
       "Reads (in DIR):\n"
       "  the parameter file; the data file and the map file it names (datafile,\n"
       "  mapfile); a founder relationship file (fibdfile) and lockedphases.dat\n"
       "  when asked for. A cleaned copy CM<datafile> of an earlier run is preferred\n"
       "  when it was written from the data file as it is now.\n"
       "Writes (in DIR):\n"
       "  the MCMC samples genpar.out and nui2.out (plus the sample files of the\n"
       "  QTL, FPM and polygenic models), prediction.csv, check.log, marker.log,\n"
       "  mconsistency.csv, CM<datafile>; the post-processing results summary.csv\n"
       "  and samples.csv; the reports morVANE.xml and talLYRA.xml, sibgram.ped\n"
       "  for the pedigree viewer (sibgramV, see reports.md); and, once the chain\n"
       "  starts, a new seed line appended to the parameter file (a run that stops\n"
       "  before the chain leaves the parameter file unchanged).\n"
       "  Without a parameter file, templates of every input file are written.\n\n";
  h += strfmt("Documentation: %s (start with first-analysis.md)\n", MORVANE_DOCS_DIR);
  return h;
}

bool HelpOrVersion(int argc, const char* const* argv, std::ostream& con) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "morvane";
  // Only option positions count: "-d -h" names a directory called -h.
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i] ? argv[i] : "";
    if (a == "-h" || a == "--help") {
      con << MorvaneHelp(program);
      return true;
    }
    if (a == "--version") {
      con << strfmt("morvane %s (%s)\n", kVersion, kVersionDate);
      return true;
    }
  }
  return false;
}

void EnterWorkingDirectory(Run& run) {
  if (run.project_dirF.empty() || ::chdir(run.project_dirF.c_str()) != 0)
    fatal("Unable to locate the directory: %s\n", run.project_dirF.c_str());
  if (run.project_dirF[0] != '/') {
    std::error_code ec;
    const std::string absolute = std::filesystem::current_path(ec).string();
    if (!ec) run.project_dirF = absolute;
  }
}

void InitGlobalVariables(Run& run) {
  InitParameters(run);  // also creates chr and the par arrays
  RunParams& par = run.par;
  if (par.n_markers > 0) InitMarkers(run, par.n_markers, par.max_alleles);
  // The origin rows of the merged loci exist only when markers and QTL are in
  // the model.
  const bool merged = par.model.indicQTL != 0;
  InitIndividuals(run, par.n_individuals, par.n_traits, par.n_nuisance, merged ? par.n_markers : 0,
                  merged ? par.maximQTL : 0);
  // QTL slots and their backup; the records of the finite polygenic model
  // (its gene slots grow with the genes it holds).
  CheckFPMSettings(par);
  InitFPM(run);
  if (merged && par.maximQTL > 0) {
    InitQTL(run, par.n_base_families, par.n_individuals, par.n_founders, par.nanc, par.n_traits, par.n_markers,
            par.maximQTL);
    InitTempQTL(run);
  }
  InitBoundaries(run.boundary, par.n_traits);
}

void AppendLineToFile(const std::string& path, const std::string& line) {
  auto fail = [&]() {
    fatal("\nERROR: cannot append the new seed to parameter file %s\nAborting Morvane (%s,%s)", path.c_str(),
          kVersion, kVersionDate);
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND);
  if (fd < 0) fail();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    fail();
  }
  // A file whose last line has no line feed gets one first, so the new line
  // never merges into the last setting.
  std::string text = line;
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) {
      ::close(fd);
      fail();
    }
    if (last != '\n') text.insert(text.begin(), '\n');
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != text.size() || ::fsync(fd) != 0) {
    // Undo a partial line: the next run must not read half a seed.
    if (::ftruncate(fd, st.st_size) != 0) { /* nothing more can be done */ }
    ::close(fd);
    fail();
  }
  if (::close(fd) != 0) fail();
}

void NewSeed(Run& run) {
  std::ostream& con = run.con();
  PrintBanner(con, "SEED PARAMETERS");
  // The generator is seeded once, from the seed read from the parameter file;
  // the new value only serves the next run. It is written to the parameter
  // file only when the chain starts (AppendNextSeed): a run that stops on an
  // input error leaves the file as the user wrote it, so the user's own seed
  // (whose last digit also sets the starting model) is kept for the next try.
  run.iseed = SeedRun(run.rng, run.iseed);
  oprintf(con, "\nseed for the next run: %ld (appended to '%s' when the chain starts)", static_cast<long>(run.iseed),
          run.parameter_path().c_str());
  oprintf(con, "\nMersenne Twister Random Number Generator");
  oprintf(con, "\n  MT19937, seeded once from the seed read from the parameter file;");
  oprintf(con, "\n  the same seed and input files repeat the same run.");
}

void AppendNextSeed(Run& run) {
  const std::string path = run.parameter_path();
  AppendLineToFile(path, strfmt("seed                %-12ld  ; generated: %s\n", static_cast<long>(run.iseed),
                                GetTimeDateString().c_str()));
  oprintf(run.con(), "\nseed written to '%s' (use next run)  :%20ld", path.c_str(), static_cast<long>(run.iseed));
}

long long FileSystemNow(const Run& run) {
  // The time stamp of a file made now in the working directory: the clock of
  // the file system that stamps the run's outputs (on a network file system
  // that may not be this machine's clock).
  const std::string probe = run.work_path(strfmt(".morvane_start%ld", static_cast<long>(::getpid())));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  struct stat st {};
  const bool stamped = fd >= 0 && ::fstat(fd, &st) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  if (stamped) return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return 0;
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int RunMorvane(Run& run) {
  std::ostream& con = run.con();
  RunParams& par = run.par;

  // 1. Start time; also as the file system stamps it, so that the run
  // summary links only the files this run wrote.
  const std::string start = GetTimeDateString();
  run.started_ns = FileSystemNow(run);
  oprintf(con, "%s\n", start.c_str());
  // 2. Before the chain.
  par.iteration = -1;
  par.n_phase_samples = 0;
  // 3. Header and disclaimer.
  PrintHeaderMorvane(run, kVersion, kVersionDate);
  PrintDisclaimerMorvane(run);
  // 4. Parameter file, data-file pre-scan and all records.
  InitGlobalVariables(run);
  // 5. Run settings.
  PrintDataFiles(run);
  PrintChrom(run);
  PrintMcmc(run);
  // 6. Seed for this run and the next (written when the chain starts).
  NewSeed(run);

  // 7. Map file.
  double map_summary[2] = {0.0, 0.0};
  ReadMap(run, map_summary);
  // 8. Data file.
  ReadIndividuals(run);
  CheckTraitsAndMeioses(run);
  // 9. Pedigree links and descendant lists.
  IdentifyProgeny(run);
  find_desc(run);
  // 10. Founder relationship file.
  if (par.nind > 0) ReadFIBD(run);
  // 11. Window table of QTL positions.
  if (par.model.indicQTL != 0) WindowSamplingMap(run, map_summary);
  // 12. Nuisance model, missing phenotypes, model report.
  InitNuisanceVariables(run);
  AugmentPhenotypes(run);
  PrintModel(run);
  // 13. The finite polygenic model: starting genes and a first sweep.
  if (par.model.indicFPM != 0) SampleFPM(run, 0);
  // 14. Infinitesimal model: relationship structures and first draws.
  if (par.model.indicTIM != 0) SampleTIM(run, 0);
  // 15. IBD positions (IBD mode): none usable stops the run before any chain.
  if (par.model.indicQTL != 2) {
    par.n_pos_ibd = 1;
  } else {
    if (SetNPosIBD(run) < 0)
      fatal("\nERROR: no IBD position within the included linkage groups (fixQTLpos %s)\nAborting Morvane (%s,%s)",
            par.fixQTLpos.c_str(), kVersion, kVersionDate);
    SetPositionsIBD(run);
  }
  // 16. Marker coding and checks, cleaned data file.
  if (par.model.indicQTL != 0) {
    StartMarkerLog(run);
    SampleMarkers(run, 1);
    SampleMarkers(run, 2);
  }
  // 17. The pedigree-viewer export before any chain (sibgramV 2: marker
  // checks only; in IBD mode the IBD sections are passed in as
  // SibGramIbdSections).
  if (par.sibgramV == 2 && par.model.indicQTL != 0) {
    const std::optional<SibGramIbdSections> ibd = IbdViewerSections(run);
    SibGramFilePedigree(run, ibd ? &*ibd : nullptr);
    SibGramFileMarkers(run, ibd ? &*ibd : nullptr);
  }
  // 18. The chain; the seed for the next run is written as it starts.
  if (par.sibgramV <= 1 && par.n_pos_ibd > 0) {
    RemoveSampleFiles(run);
    AppendNextSeed(run);
    // Several chains: each runs with its summaries in its own directory,
    // then the post-processing pools them.
    if (ChainCount(run) > 1) return RunSeveralChains(run, start);
    RunChain(run);
  }
  // 19. Predictions.
  if (par.n_traits == 1 && par.model.indicQTL <= 1) WritePredictions(run);
  // 20. Effective chain sizes for the run summary.
  // A run without sweeps (length 0, viewer export only) has no samples.
  run.ECCount = 0;
  if (std::filesystem::exists(run.work_path("genpar.out")))
    run.ECCount = MorvaneECS2(par.n_traits, run.ECNames, run.ECSizes, run.project_dirF, con);
  // 21. Run summary (morVANE.xml).
  xml::Element summary = XmlGenerateSummary(run, start, MonitorInterval(run));
  const int indicQTL = par.model.indicQTL;
  const int length = par.length, thinning = par.thinning;

  // 22. Release of all records.
  FreeGlobalVariables(run);
  // 23. Closing lines.
  PrintClosingLines(run, start);
  // 24. Post-processing of the samples in the same process.
  // A chain that ran to its end with fewer samples than the post-processing
  // needs is a complete run: its outputs are valid, only the summaries wait
  // for a longer chain.
  if (indicQTL <= 1) {
    const int kept = CountSampleRows(run.work_path("genpar.out"));
    if (kept < kMinSamples) {
      oprintf(con, "\nInsufficient number of samples to allow statistical inferences%s",
              FewSamplesText(kept, length, thinning).c_str());
      oprintf(con, "\nThe outputs of the chain are complete; the post-processing was skipped.\n");
    } else {
      // The summary links the results once they exist.
      XmlSummaryAddResults(run.project_dirF, summary, Tallyra(run.project_dirF, run.project_parF, con));
    }
    fprintdash(con, 1, 79, 1);
  }
  return 0;
}

int MorvaneMain(int argc, const char* const* argv, std::ostream& con, std::ostream& err) {
  auto run = std::make_unique<Run>();
  run->console_output = &con;
  try {
    // morvane import ...: a run directory from the files breeders already have.
    if (argc > 1 && argv[1] && std::string(argv[1]) == "import") return import::ImportMain(argc - 1, argv + 1, con);
    if (HelpOrVersion(argc, argv, con)) return 0;
    ParseCommandLine(argc, argv, *run);
    EnterWorkingDirectory(*run);
    const JobDirectory copy = EnterJobDirectory(*run);  // a parallel job's other processes: a copy of the run
    RunDirLock lock(run->project_dirF, "Morvane");
    const int status = RunMorvane(*run);
    // A console that could not be written (a full device or a closed pipe)
    // lost the run's report: that is no complete run.
    con.flush();
    if (!con) {
      err << "\nERROR: the console report could not be written (full device or closed output); the run's"
             " files are complete, its report is not\n";
      err.flush();
      return 1;
    }
    return status;
  } catch (const FatalError& e) {
    std::ostream& out = e.to_stderr ? err : con;
    out << e.what() << '\n';
    out.flush();
    return e.exit_status;
  } catch (const std::filesystem::filesystem_error& e) {
    // A path that cannot be inspected (a symbolic link that loops, a
    // directory without permission): named, with the system's reason.
    oprintf(con, "\nERROR: cannot use '%s': %s\nAborting Morvane (%s,%s)\n", e.path1().string().c_str(),
            e.code().message().c_str(), kVersion, kVersionDate);
  } catch (const std::bad_alloc&) {
    oprintf(con, "\nERROR: not enough memory for this run\nAborting Morvane (%s,%s)\n", kVersion, kVersionDate);
  } catch (const std::length_error&) {  // a record too large to create
    oprintf(con, "\nERROR: not enough memory for this run\nAborting Morvane (%s,%s)\n", kVersion, kVersionDate);
  }
  return 1;
}

}  // namespace morvane
