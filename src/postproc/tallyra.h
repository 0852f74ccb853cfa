// Tallyra, the post-processing stage: reads the parameter file, the map file
// and the sample files a Morvane chain left in a working directory, removes
// the burn-in, computes effective sample sizes and summarises the samples.
//
// The stage reads files only: it never sees the sampler's records. All its
// state lives in one TallyraContext that a call of Tallyra() fills and drops.
// Fatal conditions throw FatalError with the text the user reads.
#pragma once

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "numlib/matrix.h"

namespace morvane {

inline constexpr const char* kTallyraVersion = "0.99130";
inline constexpr const char* kTallyraReportFile = "talLYRA.xml";
inline constexpr const char* kTallyraDate = "16.FEB.2016";

// A linkage group as the post-processing stage sees it, derived from the
// marker list of the map file. Positions use the genome coordinate
// 100 * (1-based group number) + Morgan.
struct ChromPQ {
  std::string name;
  int included = 0;  // indiC of its group
  int first_marker = -1, last_marker = -1;
  double start = -1.0, end = -1.0;  // coordinates of the first and last marker
  int nbins = 0;                    // 1-cM bins over the group
  ivector bin_count;                // [nbins]
  dvector bin_value;                // [nbins]
  double prior_prob = 0.0;          // prior probability that a QTL lies here
  // QTL intensity (filled by the QTL inference).
  int nsmpl = 0;           // retained QTL samples on the group
  double expected = 0.0;   // posterior expected number of QTL
  double hpi_genome = 0.0;  // genome-wide HPI90 threshold
  double hpi90 = 0.0, hpi95 = 0.0;
};

struct MarkerPQ {
  std::string name;
  int group = -1;  // 0-based linkage group of the map file
  int chrom = -1;  // index into TallyraContext::chrom
  double position = 0.0;
  double weight = 1.0;  // prior weight of the interval to its right
};

// Result of one effective-sample-size estimate.
struct EssResult {
  double delta = 0.0;  // index t of the lag pair at which the sequence stopped
  double var0 = 0.0;   // lag-0 autocovariance
  double var = 0.0;    // Monte Carlo variance of the mean
  double ECS = 0.0;    // the estimate (effective chain size)
};

// Return values of CalcEffSampleSize besides an estimate >= 0.
inline constexpr int kEssInsufficient = -1;
inline constexpr int kEssConstant = -2;

struct TallyraContext {
  std::ostream* con = &std::cout;
  std::ostream& out() const { return *con; }

  std::string project_dirP;
  std::string parfile_path;

  // Parameter file.
  int Igenmod[3] = {0, 0, 0};  // indicQTL, indicFPM, indicTIM
  bool ibd_run = false;        // indicQTL 2: samples of each position in turn
  int maximQTL = 0, maximFPM = 0;
  double priorQTL = 0.0, priorFPM = 0.0;
  int printADD = 0, printDOM = 0, printIMP = 0;
  int ntraits = 0;
  int nnuisances = 0;
  double TprobMQTR = 0.05;
  int VARcohort = 0;
  int formatMCMC = 0;
  int length = 0, thinning_par = 0;  // chain length and thinning of the parameter file
  int maxnwrtNUI = 0;
  std::vector<std::string> namesT, namesN;  // as written, one per trait / nuisance column
  std::string datafile, mapfile;
  std::string writeGTP = "none";  // lower case
  int ncolN = 0, ncolT = 0, nchrom = 0;
  ivector indiN, indiT, indiC, nmrkrC;

  // genpar.out without its iteration and log-likelihood columns.
  dmatrix genpar;
  int genparR = 0, genparC = 0;
  ivector iter;
  dvector logL;
  int thinning = 0;
  int nVC = 0;

  dmatrix nuis;
  int nuisR = 0, nuisC = 0;

  // QTL samples in the full-slot layout (maximQTL * nparQTL columns).
  dmatrix iqtl;
  int iqtlR = 0, iqtlC = 0, nparQTL = 0;
  int nfamilies = 0;
  imatrix gqtl;
  int gqtlR = 0, gqtlC = 0, nindQTL = 0;

  dmatrix ifpm;
  int ifpmR = 0, ifpmC = 0, nparFPM = 0;
  // gfpm.out is streamed into brvfpm; per sample the number of genes whose
  // genotypes it lists.
  ivector nfpm_gfpm;
  int gfpmR = 0, gfpmC = 0, nindFPM = 0;

  dmatrix tim;
  int timR = 0, timC = 0, nindTIM = 0;

  dmatrix cohqtl, cohfpm, cohtim;
  int cohqtlR = 0, cohqtlC = 0, cohfpmR = 0, cohfpmC = 0, cohtimR = 0, cohtimC = 0;
  int ncohorts = 0;
  std::string ncohorts_source;  // "QTL", "FPM" or "TIM": the file that set ncohorts

  std::vector<std::string> namesgtp;
  ivector namesgtpI;  // 1: report this individual
  int nnamesgtp = 0;

  std::vector<ChromPQ> chrom;
  int nchromosomes = 0;
  std::vector<MarkerPQ> marker;
  int nmarkers = 0;

  // Burn-in and retained rows. burninEST is -1 when no column varies; the
  // retained rows are always frstrow .. genparR-1 with frstrow >= 0, and every
  // inference uses frstrow (never burninEST) as its first row.
  int burninEST = 0, burninDEF = 0;
  int frstrow = 0, effrows = 0;

  int maxNcolnames = 0;
  std::vector<std::string> genparcolname;

  // Number of QTL: rows genome (0) and chromosome c (c + 1), columns n = 0 ..
  // maximQTL. bayesfac[r][n] compares n + 1 with n QTL.
  dmatrix prioprob, postprob, bayesfac;

  // Retained QTL samples sorted by location: the slot's nparQTL values, the
  // iteration and the 1-based creation order (matQTL), with the genotype
  // codes (matQTLg) and cohort variances (matQTLcoh, trait-major) of the
  // same samples.
  dmatrix matQTL;
  imatrix matQTLg;
  dmatrix matQTLcoh;
  int nsmplQTL = 0;
  double genome_threshold = 0.0;
  // Marked QTL regions in use (start, end as genome coordinates).
  dmatrix MQTRegion;
  int nMQTRegions = 0;
  std::string region_file;  // name of the file the regions in use came from
  imatrix iqtlMQTR;         // [iqtlR][maximQTL]: 1-based region of each sampled QTL, 0 none
  dmatrix brvqtl;           // [iqtlR][nindQTL * N]: summed region QTL values per sample

  // Breeding values.
  dmatrix FPMval, TIMval;   // [N][individuals]
  dmatrix brvfpm;           // [ifpmR][nindFPM * N]
  dmatrix brvgen;           // [genparR][S * N]
  // Per individual * N + trait: posterior mean, standard deviation, Monte
  // Carlo error.
  dmatrix accurBVqtl, accurBVfpm, accurBVtim, accgen;

  // Phased QTL regions listed for the XML report.
  int nQRegions2XML = 0;
  std::vector<std::string> QRegions2XML, QRegName2XML;

  // Several chains pooled: the first pooled row of each chain, then the row
  // count (empty for a single chain).
  std::vector<int> chain_begin;
  // The diagnostics across chains as the report shows them: table rows
  // (parameter, R-hat, bulk ESS, tail ESS, chain means) and warnings.
  std::vector<std::vector<std::string>> convergence_rows;
  std::vector<std::string> convergence_warnings;

  // Names of the files this run of the stage wrote, in order: the report
  // links these and nothing older.
  std::vector<std::string> written;

  // Chart files of the genome that the first chromosome creates and later
  // ones append to (one flag per file, per run).
  bool genome_gch_started[2] = {false, false};

  // Design and trait facts from the data file, and the warnings of the fit
  // checks (results.cpp, fit_checks.cpp).
  int design = -1;                 // DesignKind (results.h); -1: data file not read
  dvector phen_var;                // [ntraits] phenotypic variance on the chain's scale; NaN unknown
  std::vector<std::string> warnings;  // warnings in words, for the console end and report.html
  std::string start_time;
};

// ---------------------------------------------------------------- driver

// Runs the whole post-processing stage on the files in project_dir. The
// parameter file name is taken relative to project_dir unless it is absolute.
// Returns the names of the files it wrote there.
// With chain_dirs, the samples are read from each of those directories,
// each chain loses its own burn-in and the kept rows are pooled; the results
// are written in project_dir.
std::vector<std::string> Tallyra(const std::string& project_dir, const std::string& parameter_file,
                                 std::ostream& con = std::cout, const std::vector<std::string>& chain_dirs = {});

// The standalone program: args[0] is the program name, then option/value
// pairs -d working_directory and -p parameter_file. Changes into the working
// directory and runs Tallyra. Throws FatalError with the usage or directory
// message on a bad command line.
void TallyraProgram(const std::vector<std::string>& args, std::ostream& con = std::cout);

// The text of tallyra --help: usage, options, files read and written, and
// where the documentation is. TallyraProgram prints it for -h and --help
// (and the version for --version) and returns without running.
std::string TallyraHelp(const std::string& program);

void PrintHeaderTallyra(TallyraContext& T);
void FreeMemoryTallyra(TallyraContext& T);

// ---------------------------------------------------------------- inputs

// Reads the keys of the parameter file at path (one pass, last line wins) and,
// when the QTL model is on, the map file.
void GetMorvanePar(TallyraContext& T, const std::string& path);
void ReadMapPQ(TallyraContext& T);
// Genome coordinate to centiMorgan on its group.
double PositionCM(double coordinate);

// Fewest samples the post-processing stage works on.
inline constexpr int kMinSamples = 100;

// Number of sample rows (non-empty lines after comments are removed) in a
// sample file; 0 when the file is missing.
int CountSampleRows(const std::string& path);

// What a user reads when a chain kept fewer samples than the post-processing
// needs: how many were kept, how many are needed, and which keywords give
// more (length and thinning, with their values when known, i.e. > 0).
std::string FewSamplesText(int kept, int length, int thinning);

// need_min_rows: stop when fewer than 100 samples were written (the
// post-processing stage needs them; the running chain's check does not).
void ReadGenpar(TallyraContext& T, bool need_min_rows = true);
// Stops when the iterations of genpar.out do not increase strictly (not in
// an IBD run, whose positions start their iterations again).
void CheckIterationOrder(const TallyraContext& T);
void ReadNuisance(TallyraContext& T);
void ReadiQTL(TallyraContext& T);
void ReadiQTL_nwfrmt(TallyraContext& T);
void ReadgQTL(TallyraContext& T);
void ReadgQTL_nwfrmt(TallyraContext& T);
void ReadiFPM(TallyraContext& T);
void ReadgFPM(TallyraContext& T);
void ReadTIM(TallyraContext& T);
void ReadcohQTL(TallyraContext& T);
void ReadcohFPM(TallyraContext& T);
void ReadcohTIM(TallyraContext& T);
void ReadNamesGtp(TallyraContext& T);

// ---------------------------------------------------------------- burn-in and ESS

void CreateGenparColNames(TallyraContext& T);
// quiet = 0 prints the report, 1 prints nothing.
void CalcBurnInPeriod(TallyraContext& T, int quiet);
// ESS of x over rows T.frstrow .. end-1. Returns the estimate (>= 0),
// kEssInsufficient or kEssConstant; out is filled for estimates >= 0 and for
// a stopping pair that sums to exactly 0.
int CalcEffSampleSize(const TallyraContext& T, const dvector& x, int end, EssResult& out);
// Prints the ESS table of every genpar column; returns the smallest ESS, -1
// when a column has none, 1000000 when no column varies.
int EffectiveSampleSize(TallyraContext& T);
std::string CreateHeaderECS();
void PrintHeaderECS(TallyraContext& T);

// ---------------------------------------------------------------- summaries

void CalcSummGenpar(TallyraContext& T);
void CalcSummNuisance(TallyraContext& T);
void GCHGenpar(TallyraContext& T);
void OptionsGCHfileVCPlot(const std::string& path);
void OptionsGCHfileVCPlot(std::ostream& os);
// ---------------------------------------------------------------- named results

// Posterior summary of one parameter over the retained rows.
struct ParameterSummary {
  std::string name;
  double mean = 0.0, sd = 0.0, q025 = 0.0, q50 = 0.0, q975 = 0.0;
  double mcse = NAN;      // sd / sqrt(ess); 0 for a constant column, NaN without an estimate
  int ess = -1;           // -1: no estimate (constant column or chain too short)
  // Across chains (or the two halves of one chain): rank-normalised split
  // R-hat, bulk and tail ESS; NaN when not estimable.
  double rhat = NAN, ess_bulk = NAN, ess_tail = NAN;
  bool constant = false;  // the same value in every retained row
};

// Name of every genpar column, built from the trait and nuisance names:
// mean[t], resvar[t,u], polyvar[t,u], nQTL, qtlvar[t,u], nFPM, fpmvar[t,u],
// var(<nuisance>)[t,u], polydomvar[t], col<n> beyond.
std::vector<std::string> ParameterNames(const TallyraContext& T);
// genpar columns reported in the named results: every column except those
// of a model that is switched off (polygenic, QTL, FPM).
std::vector<int> NamedResultColumns(const TallyraContext& T);
std::vector<ParameterSummary> SummariseParameters(const TallyraContext& T);
// summary.csv: parameter,mean,sd,q2.5,q50,q97.5,mcse,ess,rhat,ess_bulk,
// ess_tail; NA where a value
// does not exist.
void WriteSummaryCsv(const std::vector<ParameterSummary>& rows, std::ostream& os);
// samples.csv: iteration,loglik and one column per reported parameter, one
// row per retained sample.
void WriteSamplesCsv(const TallyraContext& T, std::ostream& os);
// Writes both files into the working directory and reports them on the
// console, flagging parameters whose ESS is below 100.
void WriteNamedResults(TallyraContext& T);

// Weighted moving average over the window i-w+1 .. i+w-1 (mode 0: equal
// weights; mode 1: 16, 8, 4, 2 and 1 beyond; other modes give 0).
void Smoothing(dvector& values, int n, int w, int mode);

// ---------------------------------------------------------------- number of QTL

// Prior probabilities of 0 .. maximum genes: the Poisson distribution with
// the given mean truncated to 0 .. maximum, or the uniform distribution when
// the mean is 0 (the sampler's prior then has no count term).
dvector PriorNumberGenes(int maximum, double mean, const char* label);
// Prior of the number of QTL on a group that holds the share p of the prior
// mass of QTL positions, given the genome prior: each QTL lies on the group
// with probability p, independently.
dvector PriorNumberOnGroup(const dvector& genome_prior, double p);
void MPPnQTL(TallyraContext& T);
void MPPnFPM(TallyraContext& T);
void ConvergenceQTLnumber(TallyraContext& T);

// The number-of-QTL tables as lines: the CSV files and the XML report share
// them. pair_sep joins the two counts of a Bayes-factor pair ("_" in the CSV
// file, "/" in the report). Each line ends without a line feed.
struct NQTLTables {
  std::vector<std::string> bayes;      // head, then one line per row
  std::vector<std::string> posterior;  // head, then one line per row
};
NQTLTables MakeNQTLTables(const TallyraContext& T, const char* pair_sep);
// Writes "talLYRA.xml" in the working directory: version, computation time
// (start: the stage's start time text), the number-of-QTL tables when the
// QTL inference ran, and links to the files this run of the stage wrote
// (T.written) and to the user's input files that are present.
void XmlSummarizeTallyraOutput(TallyraContext& T, const std::string& start);
// Writes NQTL_BayesFac.csv and NQTL_PostProb.csv in the working directory.
void WriteNQTLcsv(TallyraContext& T);

// ---------------------------------------------------------------- QTL intensity and regions

void CreateMatQTL(TallyraContext& T);
void CalcChromGridQTL(TallyraContext& T);
void CalcThresholdsHPIregionQTLpositions(TallyraContext& T);
// Both passes: marks regions from the intensity (MQTRegions.new), then reads
// the regions in use (MQTRegions.inp when present, else MQTRegions.new) and
// tags the samples. Returns the path of the region file used.
std::string SummarizeHPDRegionsQTLpositions(TallyraContext& T);
// Reads a region file (MQTRegions.inp or .new): one region per line, its start
// and end coordinate. Regions off the map's included groups are reported and
// skipped; a malformed line stops the run with the file and line.
dmatrix ReadRegionFile(TallyraContext& T, const std::string& path);
// Sorted column `col` of matQTL: direction 0 gives the first row from `start`
// on whose value is >= x, direction 1 the last row of the run from `start`
// whose values are <= x; -1 when there is none.
int FindIndexmatQTL(const TallyraContext& T, int direction, int start, int col, double x);
// Index into T.chrom of the linkage group that holds the coordinate, -1 when
// no group of the map does.
int ChromOfCoordinate(const TallyraContext& T, double coordinate);

// Variance explained by a bi-allelic QTL with genotypic values +a (QQ), d
// (Qq, qQ) and -a (qq); p is the frequency of Q.
double VarAddHWE(double p, double a, double d);  // 2pq (a + d(q - p))^2
double VarDomHWE(double p, double d);            // (2pqd)^2
double VarAddBC(double a, double d);             // (a - d)^2 / 4
double VarAddF2(double a);                       // a^2 / 2
double VarAddRIL(double a);                      // a^2

// ---------------------------------------------------------------- breeding values

void CalcFpmValues(TallyraContext& T);
void CalcTimValues(TallyraContext& T);
void CalcAccuraryBreedingValues(TallyraContext& T);
void CalcBreedingValues(TallyraContext& T);
// Over the QTL samples with start <= location <= end: count, sums of the
// individual's additive (+a, 0, 0, -a) and dominance (0, d, d, 0) parts;
// returns their total.
double CalcQtlValueRegion(const TallyraContext& T, int individual, int trait, int& count, double& add, double& dom,
                          double start, double end);
double CalcQtlVarianceRegion(const TallyraContext& T, int cohort, int trait, int& count, double start, double end);
void CalcCohortVariances(TallyraContext& T);

// ---------------------------------------------------------------- genotypes and haplotypes

void CalcGenotypeProbs(TallyraContext& T);
// 0 on success, -1 for want of input, -2 for an inconsistent region file.
int CalcQtlHaplotype(TallyraContext& T);
int FindIndexmatPhQ(int rows, const std::vector<std::vector<long long>>& m, int direction, int start, int col,
                    long long value);

// ---------------------------------------------------------------- plot files and figures

void CalcQTLbinParameters(TallyraContext& T);
void TraceQTLposition(TallyraContext& T);
// Self-contained SVG figures: QTL intensity per linkage group, prior and
// posterior of the number of QTL, traces of the number of QTL and of the
// residual variances.
void WriteFigures(TallyraContext& T);

}  // namespace morvane
