// Results a breeder reads: the design of the population (from the data
// file's pedigree columns), QTL variances on the design's own scale, the QTL
// table and intensity table as CSV files, the checks of a degenerate fit and
// the HTML report.
#pragma once

#include <string>
#include <vector>

#include "postproc/tallyra.h"

namespace morvane {

// Design of the phenotyped plants, read from their parents.
enum DesignKind {
  kDesignOutbred = 0,    // any other pedigree: Hardy-Weinberg formulas with the sampled frequency
  kDesignBackcross = 1,  // F1 x inbred parent line
  kDesignF2 = 2,         // F1 selfed or F1 x F1
  kDesignLines = 3,      // recombinant inbred lines (F1 SELFED) or doubled haploids (F1 DBHPLD)
};
// Short name of the scale, used in parameter names: "outbred", "backcross",
// "F2", "lines".
const char* DesignScaleName(int kind);
// Words for a reader: "backcross (a-d)^2/4" and so on.
const char* DesignScaleText(int kind);

// Variance of one bi-allelic QTL with genotypic values +a, d, -a on the
// design's scale: backcross (a - d)^2 / 4, F2 a^2/2 + d^2/4, lines a^2,
// outbred 2pq(a + d(q - p))^2 + (2pqd)^2 with p the frequency of Q.
double DesignQtlVariance(int kind, double p, double a, double d);

// One trait's phenotypes as read from the data file (missing values left out).
struct TraitShape {
  int n = 0;
  double mean = 0.0, var = 0.0, skewness = 0.0;
  int beyond_5sd = 0;    // observations more than 5 SD from the mean
  int at_minimum = 0;    // observations equal to the smallest value
};
TraitShape ShapeOf(const std::vector<double>& values);
// The rule for a trait on which a normal residual is implausible: |skewness|
// above 2, any observation beyond 5 SD from the mean, or a fifth or more of
// the observations piled at the smallest value (a detection floor). Returns
// the warning in words, empty when the trait passes.
std::string TraitShapeWarning(const std::string& trait, const TraitShape& s);

// Reads the data file named in the parameter file: the design of the
// phenotyped plants (T.design), the phenotypic variance of every analysed
// trait on the chain's scale (T.phen_var; 1 with scaleT 1) and a warning per
// trait whose shape makes a normal residual implausible. A data file that
// cannot be read leaves the design at -1 and the variances NaN.
void ReadDesignAndTraits(TallyraContext& T);

// Names of the analysed traits (namesT, or trait<column>).
std::vector<std::string> TraitNames(const TallyraContext& T);
// The panels of traces.svg, one chain or several: the number of QTL (QTL
// model) and each trait's residual variance, by their genpar.out column.
struct TracePanelSpec {
  int column;
  std::string label, unit;
};
std::vector<TracePanelSpec> TracePanels(const TallyraContext& T);

// Extra rows of summary.csv: per trait the total QTL variance on the design's
// scale ("qtlvar.<scale>[trait]") and its share of the phenotypic variance of
// the sample ("qtlshare.<scale>[trait]": the QTL variance over the sum of the
// QTL, residual, polygenic, FPM and random-effect variances). Empty without
// the QTL model or its samples.
std::vector<ParameterSummary> DesignVarianceSummaries(const TallyraContext& T);

// One row of QTLresults.csv: a marked region and one trait.
struct RegionResult {
  int region = 0;  // 1-based, in the order of the region file
  std::string trait, group;
  int group_number = 0;
  double start_cm = 0.0, mode_cm = 0.0, end_cm = 0.0;
  int first_bin = 0, mode_bin = 0, last_bin = 0;  // bins as MQTRRegions.info prints them
  double expected = 0.0;                          // posterior expected number of QTL in the region
  double group_2lnbf = NAN;                       // 2 ln BF of 1 against 0 QTL on the group
  double add = NAN, add05 = NAN, add95 = NAN;     // additive effect: mean and 90 % interval
  double dom = NAN, dom05 = NAN, dom95 = NAN;     // dominance effect
  double freq = NAN;                              // mean frequency of Q
  double variance = NAN, share = NAN;             // on the design's scale; share of phenotypic variance
  int samples = 0;
};
// The regions in use (after SummarizeHPDRegionsQTLpositions) as rows.
std::vector<RegionResult> RegionResults(const TallyraContext& T);
// The CSV texts (header and rows, line feeds, loading with read.csv).
std::string QTLResultsCsv(const TallyraContext& T, const std::vector<RegionResult>& rows);
std::string QTLIntensityCsv(const TallyraContext& T);
// Writes QTLresults.csv and QTLintensity.csv in the working directory.
void WriteResultTables(TallyraContext& T);

// The most crowded spot of a linkage group's QTL intensity (expected QTL per
// 1-cM bin): a bin with more than one QTL, or two neighbouring bins with more
// than 1.5 together. width is 0 when there is none; qtl is the expected
// number of QTL in the spot's width bins from bin on.
struct StackedSpot {
  int bin = 0, width = 0;
  double qtl = 0.0;
};
StackedSpot FindStackedSpot(const std::vector<double>& per_cm, int bins);
// True when the burn-in estimate of rows samples is half of them or more
// (the estimate is cut at half).
bool LongBurnIn(int burnin, int rows);

// Signs in the sampled numbers of QTL of a chain (after its burn-in): it
// changed in fewer than 1 % of consecutive samples (births and deaths not
// accepted), or the means of its first and last thirds differ by more than
// one QTL (a drift). Both false with fewer than 30 samples.
struct NumberOfQtlSigns {
  int changes = 0, pairs = 0;
  double first_third = 0.0, last_third = 0.0;
  bool never_changes = false, drifts = false;
};
NumberOfQtlSigns CheckNumberOfQtl(const std::vector<int>& n);

// The samples a running chain has written to dir/genpar.out, with the burn-in
// estimated as the post-processing estimates it: rows, the burn-in (-1 when
// no column varies) and the number of QTL of every row after it. With fewer
// than kMinChainRows rows only rows is set. Throws FatalError when the file
// cannot be read.
constexpr int kMinChainRows = 100;
struct ChainSamples {
  int rows = 0, burnin = 0;
  std::vector<int> n_qtl;
};
ChainSamples ReadChainSamples(int n_traits, const std::string& dir);

// Checks of a degenerate or uninformative fit over the retained samples;
// each check that holds adds a warning in words with what to do to
// T.warnings. Printed by PrintWarnings.
void CheckFit(TallyraContext& T);
void PrintWarnings(TallyraContext& T);
// The results in a few lines, printed last: number of QTL, each group's
// 2 ln BF and the QTL table.
void PrintResultsSummary(TallyraContext& T);

// 2 ln BF of 1 against 0 QTL on included linkage group k (index into
// T.chrom); NaN when there is no Bayes factor. The figures fade the regions
// of a group below kFadeBelow (hardly any evidence for a QTL on it).
double GroupTwoLnBF(const TallyraContext& T, int k);
constexpr double kFadeBelow = 2.0;
// The value with one decimal ("0.0" for -0.04 .. 0.04), "NA" when not finite.
std::string TwoLnBFText(double bf);

// QTLgenome.svg: the QTL intensity of all included groups side by side in one
// row, widths by length, each group's 2 ln BF over it, marked regions shaded
// by their support (faded on groups with 2 ln BF below 2).
void WriteGenomeFigure(TallyraContext& T);

// report.html in the working directory: one self-contained page.
void WriteHtmlReport(TallyraContext& T);
// Splits a line of a CSV file written by this stage into its fields
// (quotes removed).
std::vector<std::string> SplitCsvLine(const std::string& line);

}  // namespace morvane
