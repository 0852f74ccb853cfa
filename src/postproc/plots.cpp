// Plot-definition files for the map-chart program: per linkage group the QTL
// intensity, the QTL parameters per 1-cM bin and the traces of the sampled
// QTL positions, with the column data they refer to, and the same for the
// whole genome.
#include <algorithm>
#include <cmath>
#include <optional>

#include "postproc/internal.h"

namespace morvane {

using postproc::InDir;

namespace {

// Converts an int index to the size_t that vector indexing takes.
size_t Z(int i) { return static_cast<size_t>(i); }

// Bins with fewer samples than this print zeros in place of effect means and quantiles.
constexpr int kMinBinSamples = 20;

// Group "X1" gives "CX1mpd.asc"; the chart lines written below point at this same name.
std::string DataFileName(const ChromPQ& c) { return "C" + c.name + "mpd.asc"; }

// Position of marker m within its group, in cM.
double MarkerCM(const TallyraContext& T, int m) { return PositionCM(T.marker[Z(m)].position); }

// Prior mass of QTL positions per cM: the weights of the intervals of every
// included group, normalised over the genome.
double PriorMassTotal(const TallyraContext& T) {
  // Returns the unnormalised sum over included groups of interval length in cM times the left
  // marker's weight (50 in the example of ReadMapPQ); BinPriorMass divides by it.
  double total = 0.0;
  for (const ChromPQ& c : T.chrom) {
    if (!c.included) continue;
    for (int i = c.first_marker; i < c.last_marker; ++i)
      total += (MarkerCM(T, i + 1) - MarkerCM(T, i)) * T.marker[Z(i)].weight;
  }
  return total;
}

// Prior probability that a QTL position falls in bin b ([b, b + 1) cM).
double BinPriorMass(const TallyraContext& T, const ChromPQ& c, int b, double total) {
  // Without any prior mass every bin gets 0, which also avoids division by zero.
  if (total <= 0.0) return 0.0;
  // Map positions are never negative, so bin b starts at b cM.
  const double lo = b;
  const double hi = lo + 1.0;
  double mass = 0.0;
  for (int i = c.first_marker; i < c.last_marker; ++i) {
    const double a = std::max(lo, MarkerCM(T, i)), e = std::min(hi, MarkerCM(T, i + 1));
    // Only the part of each marker interval inside the bin counts: with intervals 0–10 cM (weight
    // 1) and 10–30 cM (weight 2) and total 50, bin 9 gives 1 / 50 = 0.02 and bin 10 gives 2 / 50 =
    // 0.04.
    if (e > a) mass += (e - a) * T.marker[Z(i)].weight;
  }
  return mass / total;
}

// Each line starts with ';', which the chart files treat as a comment, so only purpose text and
// comments are written here.
std::string ChartHead(const char* purpose) {
  std::string s;
  s += "\n; comments can be inserted by using the semi-colon sign ';'";
  s += strfmt("\n; (Created by Tallyra %s, %s)\n", kTallyraVersion, kTallyraDate);
  s += purpose;
  s += "\n; NOTE: Other files (with extension '.asc') are required\n";
  s += "\n; format for linkage map specification ";
  s += "\n;\t- Group + name of Group      ";
  s += "\n;\t- markername + map position of marker ";
  s += "\n;\t\tstarting with 1st marker!!!            ";
  s += "\n;\t\t(distance = actual position!)";
  return s;
}

// One "group" line, then each marker of the chromosome with its position in cM, in marker-list
// order.
std::string GroupBlock(const TallyraContext& T, const ChromPQ& c) {
  std::string s = strfmt("\ngroup %s", c.name.c_str());
  for (int m = c.first_marker; m <= c.last_marker; ++m)
    s += strfmt("\n%20s %6.1lf", T.marker[Z(m)].name.c_str(), MarkerCM(T, m));
  return s;
}

const char* const kIntensityPurpose = "\n; Lociplot file to visualize the QTL intensity";
const char* const kParameterPurpose = "\n; Lociplot file to visualize the QTL allelic effects & frequency";
const char* const kTracePurpose = "\n; Lociplot file to visualize the trace of QTL samples";

// Options written once at the end of genomei.gch and genomep.gch, after every group block.
void GenomeOptions(std::ostream& os) {
  static const char* const lines[] = {
      "\n\n[Chart Options]", "\nVersion=22",       "\n\n[Page Setup]",     "\nPageOrientation=1",  "\nLeftMargin=500",
      "\nRightMargin=500", "\nTopMargin=500",    "\nBottomMargin=500",   "\n\n[Title&Footer]",   "\nTitleBottom=0",
      "\n\n[Page layout]", "\nMultipleBars=1",   "\nChromSpacing=500",   "\nChromWidthMethod=0", "\nFixChromWidth=7000",
      "\n\n[Bars]",        "\nMaxBarLength=17000", "\nBarWidth=100",     "\nIndicatorWidth=100", "\n\n[Loci]",
      "\nLocusFontSize=5", "\nDecimals=3",       "\n\n[QTLs&Graphs]",    "\nQTLFontSize=5",      "\nQTLBarWidth=100",
      "\nYaxisFontSize=5", "\nYaxisLength=2500", "\nSymbolSize=100",     "\nShowLegend=0",       "\n\n[Colors&Lines]",
      "\nLineWidth=30",    "\nBoldLineWidth=60"};
  for (const char* l : lines) os << l;
}

// Options closing each group trace chart and genomet.gch.
void TraceOptions(std::ostream& os) {
  static const char* const lines[] = {
      "\n\n[Chart Options]", "\nVersion=22", "\n[Page Setup]", "\nPageSize=0", "\nPageOrientation=1",
      "\nLeftMargin=1000", "\nRightMargin=1000", "\nTopMargin=1000", "\nBottomMargin=1000", "\n\n[QTLs&Graphs]",
      "\nYaxisFixedLength=1", "\nYaxisLength=20000", "\nYaxisFontSize=10", "\nRoundGraphPoints=0",
      "\n\n[Title&Footer]", "\nChartTitle=Trace of samples of QTL positions (Map versus Markov chain)",
      "\nTitleMethod=1", "\nTitleFontName=Arial", "\nTitleFontSize=16", "\nTitleBottom=0", "\n\n[Bars]",
      "\nMaxBarLength=14000", "\n[Loci]\nDecimals=3"};
  for (const char* l : lines) os << l;
}

// Per-bin means and 5, 50, 95 % quantiles of the nparQTL - 1 parameters.
struct BinParams {
  // Number of samples that fell in the bin.
  int n = 0;
  dvector mean;
  // q[j] holds the 5, 50 and 95 % values of parameter j.
  dmatrix q;  // [parameter][3]
};

// Writes a commented header, a column header line and one row per 1-cM bin: bin index, posterior
// intensity, prior intensity, 2 ln Bayes factor, parameter means, parameter quantiles, the two HPI
// columns, and the names of the markers lying in that bin.
void WriteDataFile(const TallyraContext& T, const ChromPQ& c, const std::vector<BinParams>& bins, double total,
                   double prior_mean) {
  const int B = T.nfamilies, N = T.ntraits;
  const int P = T.nparQTL - 1;
  CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, DataFileName(c)));
  f << "\n";
  f << "\n; MAP  = linkage map in centiMorgan";
  f << "\n; FRQ  = allele frequency of QTL (1,2, etc.: founder pop 1, 2, etc.)";
  f << "\n; ADD  = additive effect  of QTL (t1/t2/t3: trait 1, 2, 3, etc)";
  f << "\n; DOM  = dominance effect of QTL (t1/t2/t3: trait 1, 2, 3, etc)";
  f << "\n; IMP  = imprinted effect of QTL (t1/t2/t3: trait 1, 2, 3, etc)";
  f << "\n; LOCUS= marker position";
  f << "\n; 05   = 05 quantile of posterior distribution";
  f << "\n; 50   = 50 quantile of posterior distribution (=median)";
  f << "\n; 95   = 95 quantile of posterior distribution";
  f << "\n\n; NOTE : QTL effects estimated ONLY for cM-bins having" << strfmt(" at least %d hits \n", kMinBinSamples);
  f << strfmt("\n; Group %s", c.name.c_str());
  f << strfmt("\n%-8s %12s", "MAP", "PosteriorINT") << strfmt(" %8s ", "PriorINT") << strfmt(" %8s ", "2lnBF");
  for (int b = 1; b <= B; ++b) f << strfmt(" FRQ%-6d", b);
  for (int t = 1; t <= N; ++t) f << strfmt(" ADDt%-5d", t);
  for (int t = 1; t <= N; ++t) f << strfmt(" DOMt%-5d", t);
  for (int t = 1; t <= N; ++t) f << strfmt(" IMPt%-5d", t);
  for (int b = 1; b <= B; ++b) f << strfmt(" FRQ%d_05   FRQ%d_50   FRQ%d_95  ", b, b, b);
  for (int t = 1; t <= N; ++t) f << strfmt(" A05t%d     A50t%d     A95t%d    ", t, t, t);
  for (int t = 1; t <= N; ++t) f << strfmt(" D05t%d     D50t%d     D95t%d    ", t, t, t);
  for (int t = 1; t <= N; ++t) f << strfmt(" I05t%d     I50t%d     I95t%d    ", t, t, t);
  f << " HPI90gnm    HPI90chr      LOCUS";

  for (int k = 0; k < c.nbins; ++k) {
    const double I = c.bin_value[Z(k)];
    // p is the prior expected number of QTL in the bin (prior mean count × the bin's share of
    // prior mass); P0 = exp(-p) is the Poisson probability that the bin holds none.
    const double p = prior_mean * BinPriorMass(T, c, k, total);
    const double P0 = std::exp(-p);
    // Posterior odds times inverse prior odds; the 1e-10 floors keep I = 1 or p = 0 from dividing
    // by zero. Example: I = 0.2, p = 0.05 gives P0 = 0.9512, 0.25 × 19.50 = 4.88, and 2 ln = 3.17.
    const double bf = (I / std::max(1.0 - I, 1e-10)) * (P0 / std::max(1.0 - P0, 1e-10));
    const double lnbf = bf > 0.0 ? 2.0 * std::log(bf) : 0.0;
    f << strfmt("\n%-8d", k) << strfmt(" %12.4lf", I) << strfmt(" %8.4lf ", p)
      << strfmt(" %8.4lf ", lnbf >= 0.0 ? lnbf : 0.0);
    const BinParams& bp = bins[Z(k)];
    const bool enough = bp.n >= kMinBinSamples;
    // Sparse bins keep the row's columns by printing zeros.
    for (int j = 0; j < P; ++j) f << (enough ? strfmt("%10.4lf", bp.mean[Z(j)]) : strfmt("%5.0lf     ", 0.0));
    for (int j = 0; j < P; ++j) {
      if (enough)
        for (int q = 0; q < 3; ++q) f << strfmt("%9.3lf ", bp.q[Z(j)][Z(q)]);
      else
        f << strfmt("%5.0lf     %5.0lf     %5.0lf     ", 0.0, 0.0, 0.0);
    }
    // Prints the genome threshold in bins whose intensity reaches it and 0 elsewhere; HPI90chr
    // does the same with the group's own threshold, when that is positive.
    f << strfmt("  %8.4lf", I > 0.0 && I >= c.hpi_genome ? c.hpi_genome : 0.0);
    f << strfmt("  %8.4lf", I > 0.0 && c.hpi90 > 0.0 && I >= c.hpi90 ? c.hpi90 : 0.0);
    for (int m = c.first_marker; m <= c.last_marker; ++m) {
      const double cm = MarkerCM(T, m);
      // A marker is listed in the row of the bin holding its whole cM; the 1e-9 keeps
      // 39.9999999999 in bin 40.
      if (static_cast<int>(std::floor(cm + 1e-9)) == k) f << strfmt("%20s", T.marker[Z(m)].name.c_str());
    }
  }
  f << "\n";
}

// Writes the intensity graph lines for one group: a constant line at the genome threshold and the
// posterior intensity series; the prior, Bayes factor and averaged-histogram series are written
// behind ';' so the chart skips them unless edited. genome selects the genome-chart variant.
void IntensityLines(std::ostream& os, const TallyraContext& T, const ChromPQ& c, double height, bool genome) {
  const std::string data = DataFileName(c);
  const char* n = c.name.c_str();
  // The same height for every group keeps all intensity charts on one scale.
  os << strfmt("\ngraphs  H=%.4lf", height);
  os << strfmt("\nconst %.4lf C10 L2", T.genome_threshold);
  if (!genome) os << strfmt("%20s;genome-wide HPI90", " ");
  os << strfmt("\n Q%sI     %s  t=PosteriorINT I C1 S2 L1 W", n, data.c_str());
  os << strfmt("\n;Q%sP     %s  t=PriorINT     I C3 S2 L1 W", n, data.c_str());
  os << strfmt("\n;Q%sBF    %s  t=2lnBF        I C4 S2 L1 W", n, data.c_str());
  if (genome) {
    os << strfmt("\nQ%sHPI90 %s  t=hpi90gnm  I C2 S0 L1   ;column HPI90genome", n, data.c_str());
    os << strfmt("\n;Q%sIlash densC%s.asc  t=POSITION I C4 S2 L1 W ;averaged shifted histogram", n, n);
  } else {
    os << strfmt("\n Q%sHPI90 %s  t=hpi90gnm     I C2 S0 L1  ", n, data.c_str());
    os << strfmt("\n;Q%sIlash densC%s.asc  t=POSITION I C4 S2 L1 W ; averaged shifted histogram", n, n);
  }
}

// Writes one allele-frequency series per founder family, then for each trait the additive,
// dominance and imprinting series with their 5 % and 95 % lines.
void ParameterLines(std::ostream& os, const TallyraContext& T, const ChromPQ& c, bool genome) {
  const std::string data = DataFileName(c);
  const char* n = c.name.c_str();
  const char* d = data.c_str();
  os << "\ngraphs  S=0.5";
  os << "\nconst 0.0 L3";
  os << "\n\n; NOTE : QTL effects estimated ONLY for cM-bins having" << strfmt(" at least %d hits \n", kMinBinSamples);
  for (int j = 1; j <= T.nfamilies; ++j) {
    // In the genome chart every frequency series is labelled "Freq" without its family number.
    if (genome)
      os << strfmt("\n Freq    %s", d);
    else
      os << strfmt("\n Freq%-2d %s", j, d);
    // Family j is drawn in colour j + 1.
    os << strfmt("  t=FRQ%-2d  C%d S0 L1", j, j + 1);
  }
  const int on[3] = {T.printADD, T.printDOM, T.printIMP};
  for (int e = 0; e < 3; ++e) {
    for (int t = 1; t <= T.ntraits; ++t) {
      // Effects whose print setting is 0 are written behind ';', so the chart keeps the lines but
      // does not draw them.
      const char* lead = on[e] != 0 ? "\n " : "\n;";
      if (e == 0) {
        os << lead << strfmt("Q%saddt%d %s  t=ADDt%d C4 S3 L1 W ;column ADDt%d", n, t, d, t, t);
        os << lead << strfmt("add05t%d %s  t=A05t%d C4 S0 L3 W ;column 05quantile ADD", t, d, t);
        os << lead << strfmt("add95t%d %s  t=A95t%d C4 S0 L3 W ;column 95quantile ADD", t, d, t);
      } else if (e == 1) {
        os << lead << strfmt("Q%sdomt%d %s  t=Domt%d C5 S3 L1 W ;column DOMt%d", n, t, d, t, t);
        os << lead << strfmt("dom05t%d %s  t=D05t%d C5 S0 L3 W ;column 05quantile DOM", t, d, t);
        os << lead << strfmt("dom95t%d %s  t=D95t%d C5 S0 L3 W ;column 95quantile DOM", t, d, t);
      } else {
        os << lead << strfmt("Q%sImpt%d %s  t=impt%d C6 S3 L1 W ;column IMPt%d", n, t, d, t, t);
        os << lead << strfmt("imp05t%d %s  t=I05t%d C6 S0 L3 W ;column 05quantile IMP", t, d, t);
        os << lead << strfmt("imp95t%d %s  t=I95t%d C6 S0 L3 W ;column 95quantile IMP", t, d, t);
      }
    }
  }
}

}  // namespace

// For each included chromosome, sorts the QTL samples into 1-cM bins, computes per-bin means and
// quantiles, writes the data file and a console row, writes the group's intensity and parameter
// charts, and appends the group's block to the two genome charts. The genome chart options are
// added only when more than one group was written.
void CalcQTLbinParameters(TallyraContext& T) {
  std::ostream& con = T.out();
  postproc::Section(T, "MPIntensity QTL POSITION");
  // The QTL location is read from column nparQTL - 1 of each sample row, and the P values before
  // it are the parameters.
  const int P = T.nparQTL - 1, col = T.nparQTL - 1;
  const double total = PriorMassTotal(T);
  // prior[n] is the prior probability of n QTL, so prior_mean is its expectation: {0.5, 0.3, 0.2}
  // gives 0.7.
  const dvector prior = PriorNumberGenes(T.maximQTL, T.priorQTL, "priorQTL");
  double prior_mean = 0.0;
  for (size_t n = 0; n < prior.size(); ++n) prior_mean += static_cast<double>(n) * prior[n];
  double height = 0.0;
  for (const ChromPQ& c : T.chrom)
    if (c.included)
      for (double v : c.bin_value) height = std::max(height, v);
  // Ten percent headroom above the highest bin intensity of any included group.
  height *= 1.1;

  oprintf(con, "\n%-12s %10s %8s %10s %10s  %s", "Group", "E(nQTL)", "Mode(cM)", "Intensity", "PriorINT",
          "data file");
  int included = 0;
  for (int k = 0; k < T.nchromosomes; ++k) {
    const ChromPQ& c = T.chrom[Z(k)];
    if (!c.included) continue;
    // Bin statistics from the sorted samples of the group.
    std::vector<BinParams> bins(Z(c.nbins));
    std::vector<dmatrix> values(Z(c.nbins));  // per bin: rows of parameters
    for (int r = 0; r < T.nsmplQTL; ++r) {
      const dvector& q = T.matQTL[Z(r)];
      const double loc = q[Z(col)];
      // Coordinates carry the group as 100 × (group + 1), so the group's start and end select its
      // samples.
      if (loc < c.start || loc > c.end) continue;
      int b = static_cast<int>(std::floor(PositionCM(loc) + 1e-9));
      // Clamping keeps a sample at the group's end, or one nudged by rounding, inside the bin
      // range.
      b = std::clamp(b, 0, c.nbins - 1);
      values[Z(b)].push_back(dvector(q.begin(), q.begin() + P));
    }
    for (int b = 0; b < c.nbins; ++b) {
      BinParams& bp = bins[Z(b)];
      const dmatrix& v = values[Z(b)];
      bp.n = static_cast<int>(v.size());
      bp.mean.assign(Z(P), 0.0);
      bp.q.assign(Z(P), dvector(3, 0.0));
      if (bp.n < kMinBinSamples) continue;
      dvector x(Z(bp.n));
      for (int j = 0; j < P; ++j) {
        for (int i = 0; i < bp.n; ++i) x[Z(i)] = v[Z(i)][Z(j)];
        bp.mean[Z(j)] = meanvector(x, bp.n);
        std::sort(x.begin(), x.end());
        // Quantiles are taken by index floor(q × n) in the sorted values: n = 20 gives indices 1,
        // 10 and 19, all below n.
        bp.q[Z(j)][0] = x[Z(static_cast<int>(0.05 * bp.n))];
        bp.q[Z(j)][1] = x[Z(static_cast<int>(0.5 * bp.n))];
        bp.q[Z(j)][2] = x[Z(static_cast<int>(0.95 * bp.n))];
      }
    }
    WriteDataFile(T, c, bins, total, prior_mean);

    int mode = 0;
    // The mode is the first bin of highest intensity; ties keep the earlier bin.
    for (int b = 1; b < c.nbins; ++b)
      if (c.bin_value[Z(b)] > c.bin_value[Z(mode)]) mode = b;
    double prior_group = 0.0;
    // Prior expected number of QTL on this group.
    for (int b = 0; b < c.nbins; ++b) prior_group += prior_mean * BinPriorMass(T, c, b, total);
    oprintf(con, "\n%-12s %10.3lf %8d %10.4lf %10.3lf  %s", c.name.c_str(), c.expected, mode,
            c.nbins > 0 ? c.bin_value[Z(mode)] : 0.0, prior_group, DataFileName(c).c_str());

    // Chart files of the group, and its block in the genome charts.
    const std::string i_name = "C" + c.name + "i.gch", p_name = "C" + c.name + "p.gch";
    {
      CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, i_name));
      f << ChartHead(kIntensityPurpose) << GroupBlock(T, c);
      IntensityLines(f, T, c, height, false);
    }
    {
      CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, p_name));
      f << ChartHead(kParameterPurpose) << GroupBlock(T, c);
      ParameterLines(f, T, c, false);
    }
    // The first included group creates each genome file with its header; later groups append. The
    // flag lives in T and stays set after this function returns.
    for (int g = 0; g < 2; ++g) {
      const bool append = T.genome_gch_started[g];
      CheckedOutFile f =
          postproc::OpenWrite(InDir(T.project_dirP, g == 0 ? "genomei.gch" : "genomep.gch"), append);
      if (!append) f << ChartHead(g == 0 ? kIntensityPurpose : kParameterPurpose);
      T.genome_gch_started[g] = true;
      f << GroupBlock(T, c);
      if (g == 0)
        IntensityLines(f, T, c, height, true);
      else
        ParameterLines(f, T, c, true);
    }
    ++included;
  }
  // With a single included group the genome files get no option block.
  if (included > 1) {
    for (const char* name : {"genomei.gch", "genomep.gch"}) {
      CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, name), true);
      GenomeOptions(f);
    }
  }
}

void TraceQTLposition(TallyraContext& T) {
  // Without recorded QTL samples no trace file is written.
  if (T.iqtlR == 0) return;
  int highest = 0;
  for (int r = 0; r < T.iqtlR; ++r)
    for (int s = 0; s < T.maximQTL; ++s)
      if (postproc::SlotLocation(T, r, s) > 0.0) highest = std::max(highest, s + 1);
  // The last recorded iteration sets the graph spacing (S) of the trace charts.
  const int last_iter = T.iter.empty() ? 0 : T.iter.back();
  // Decided by the number of chromosome entries, excluded ones included.
  const bool several = T.nchromosomes > 1;
  std::optional<CheckedOutFile> genome;
  if (several) {
    genome.emplace(InDir(T.project_dirP, "genomet.gch"));
    postproc::Wrote(T, "genomet.gch");
    *genome << ChartHead(kTracePurpose);
  }
  for (const ChromPQ& c : T.chrom) {
    if (!c.included) continue;
    CheckedOutFile chart = postproc::OpenWrite(InDir(T.project_dirP, "C" + c.name + "t.gch"));
    chart << ChartHead(kTracePurpose) << GroupBlock(T, c) << strfmt("\ngraphs S=%d", last_iter / 5);
    if (several) *genome << GroupBlock(T, c) << strfmt("\ngraphs S=%d", last_iter / 4);
    for (int i = 1; i <= highest; ++i) {
      dmatrix pairs;
      for (int r = 0; r < T.iqtlR; ++r) {
        const double loc = postproc::SlotLocation(T, r, i - 1);
        if (loc < c.start || loc > c.end) continue;
        // The y value is the iteration of sample r, or 0 when iter holds fewer entries than
        // samples.
        pairs.push_back({PositionCM(loc), static_cast<double>(r < static_cast<int>(T.iter.size()) ? T.iter[Z(r)] : 0)});
      }
      // A slot with no samples on this group gets neither a data file nor a chart line.
      if (pairs.empty()) continue;
      // stable_sort keeps samples with equal cM in iteration order.
      std::stable_sort(pairs.begin(), pairs.end(), [](const dvector& a, const dvector& b) { return a[0] < b[0]; });
      // Slots 1 to 9 get a leading zero: slot 3 on group "X1" gives "Q03-ITER" and
      // "CX1traceQ03.asc", slot 12 gives "Q12-ITER".
      const std::string title = strfmt(i <= 9 ? "Q0%d-ITER" : "Q%d-ITER", i);
      const std::string file = strfmt(i <= 9 ? "C%straceQ0%d.asc" : "C%straceQ%d.asc", c.name.c_str(), i);
      {
        CheckedOutFile data = postproc::OpenWrite(InDir(T.project_dirP, file));
        data << strfmt("\n%12s%12s%10s", "cM", title.c_str(), "SYMBOL");
        for (const dvector& p : pairs) data << strfmt("\n%12.2lf%12.0lf%10s", p[0], p[1], "x");
        data << "\n";
      }
      const std::string line = strfmt(i <= 9 ? "\nQ0%d %s" : "\nQ%d %s", i, file.c_str()) +
                               strfmt(" t=%-12s C%d S%d L0", title.c_str(), (i - 1) % 9 + 1, (i - 1) % 8 + 1);
      chart << line;
      if (several) *genome << line;
    }
    TraceOptions(chart);
  }
  // The genome trace chart ends with the genome options after every group block.
  if (several) GenomeOptions(*genome);
}

}  // namespace morvane
