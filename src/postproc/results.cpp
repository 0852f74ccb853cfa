// The design of the phenotyped plants, trait shapes, QTL variances on the
// design's scale and the two result tables QTLresults.csv and
// QTLintensity.csv.
#include "postproc/results.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <sstream>

#include "postproc/internal.h"

namespace morvane {

namespace {

using postproc::CsvNumber;
using postproc::CsvQuoted;

// Casts an int index to size_t for vector subscripts.
size_t Z(int i) { return static_cast<size_t>(i); }

// A parent field matches a designation when it is either the keyword itself or the same code
// written as an integer, so "INBRED" and "-1000" are treated alike.
bool IsDesignation(const std::string& t, const char* word, int code) {
  return t == word || t == std::to_string(code);
}
bool Inbred(const std::string& t) { return IsDesignation(t, "INBRED", -1000); }
bool Selfed(const std::string& t) { return IsDesignation(t, "SELFED", -777); }
bool Haploid(const std::string& t) { return IsDesignation(t, "DBHPLD", -555); }


// Last value of a keyword in the parameter file, empty when absent.
std::string ParameterValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line, cleaned, value;
  std::vector<std::string> items;
  while (std::getline(in, line)) {
    if (cleanstring(line, cleaned) == 0) continue;
    const int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
    if (n >= 2 && items[0] == key) value = items[1];
  }
  return value;
}

// Quantile of sorted values at index (int)(p n), the rule of the bin
// statistics of the plot files.
double SortedQuantile(const dvector& sorted, double p) {
  if (sorted.empty()) return NAN;
  const size_t k = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
  return sorted[k];
}

// Index of the (t, u) element of a trait triangle (row-major upper triangle).
int Tri(int N, int t, int u) {
  int k = 0;
  for (int r = 0; r < t; ++r) k += N - r;
  return k + (u - t);
}

}  // namespace

// Short label used in column and summary names; every kind other than the three listed, including
// unrecognised values, is labelled "outbred".
const char* DesignScaleName(int kind) {
  switch (kind) {
    case kDesignBackcross:
      return "backcross";
    case kDesignF2:
      return "F2";
    case kDesignLines:
      return "lines";
    default:
      return "outbred";
  }
}

const char* DesignScaleText(int kind) {
  switch (kind) {
    case kDesignBackcross:
      return "backcross: (a-d)^2/4 per QTL";
    case kDesignF2:
      return "F2: a^2/2 + d^2/4 per QTL";
    case kDesignLines:
      return "inbred lines (RIL, DH): a^2 per QTL";
    default:
      return "outbred (Hardy-Weinberg, sampled allele frequency): 2pq(a+d(q-p))^2 + (2pqd)^2 per QTL";
  }
}

// Only the outbred branch uses p. Example with a = 1 and d = 0.5: backcross gives 0.25/4 = 0.0625,
// F2 gives 0.5 + 0.0625 = 0.5625, and lines give 1.
double DesignQtlVariance(int kind, double p, double a, double d) {
  switch (kind) {
    case kDesignBackcross:
      return (a - d) * (a - d) / 4.0;
    case kDesignF2:
      return a * a / 2.0 + d * d / 4.0;
    case kDesignLines:
      return a * a;
    default:
      return VarAddHWE(p, a, d) + VarDomHWE(p, d);
  }
}

// With fewer than two values the default TraitShape is returned unchanged. var divides by n - 1,
// while skewness uses population moments. Example {1,1,1,5}: mean 2, m2 = 12, var = 4, pop = 3, m3
// = 24, skewness = 6/3^1.5 ≈ 1.15, at_minimum = 3.
TraitShape ShapeOf(const std::vector<double>& values) {
  TraitShape s;
  s.n = static_cast<int>(values.size());
  if (s.n < 2) return s;
  double sum = 0.0;
  for (double v : values) sum += v;
  s.mean = sum / s.n;
  double m2 = 0.0, m3 = 0.0;
  for (double v : values) {
    const double e = v - s.mean;
    m2 += e * e;
    m3 += e * e * e;
  }
  s.var = m2 / (s.n - 1);
  const double pop = m2 / s.n;
  s.skewness = pop > 0.0 ? (m3 / s.n) / std::pow(pop, 1.5) : 0.0;
  const double sd = std::sqrt(s.var);
  const double lowest = *std::min_element(values.begin(), values.end());
  for (double v : values) {
    // Outliers are counted only when the spread is positive. The minimum is matched by exact
    // equality, so repeated values at a floor are all counted.
    if (sd > 0.0 && std::fabs(v - s.mean) > 5.0 * sd) ++s.beyond_5sd;
    if (v == lowest) ++s.at_minimum;
  }
  return s;
}

// Needs at least 10 observations and positive variance; each triggered reason is appended,
// separated by "; ". The floor rule needs at least two tied minima making up a fifth of the data:
// with n = 40, 8 at the minimum triggers it (40 >= 40) and 7 does not.
std::string TraitShapeWarning(const std::string& trait, const TraitShape& s) {
  if (s.n < 10 || s.var <= 0.0) return "";
  std::string why;
  auto add = [&](const std::string& w) { why += (why.empty() ? "" : "; ") + w; };
  if (std::fabs(s.skewness) > 2.0) add(strfmt("skewness %.1f", s.skewness));
  if (s.beyond_5sd > 0) add(strfmt("%d observation%s more than 5 SD from the mean", s.beyond_5sd,
                                   s.beyond_5sd == 1 ? "" : "s"));
  if (s.at_minimum >= 2 && s.at_minimum * 5 >= s.n)
    add(strfmt("%d of %d observations at the smallest value (a detection floor?)", s.at_minimum, s.n));
  if (why.empty()) return "";
  return strfmt(
      "Trait %s: %s. A normal residual is implausible for this trait; the chain may explain the odd values with "
      "many QTL of huge effect. Analyse a transformed trait (log, or log(x + c) with a floor) or rank-normal scores.",
      trait.c_str(), why.c_str());
}

// File names are used only when namesT has one entry per trait column. Only columns flagged 1 in
// indiT become traits. Any shortfall up to ntraits is padded with "traitK", numbered by trait
// position rather than by file column.
std::vector<std::string> TraitNames(const TallyraContext& T) {
  std::vector<std::string> names;
  const bool named = static_cast<int>(T.namesT.size()) == T.ncolT;
  for (int c = 0; c < T.ncolT && c < static_cast<int>(T.indiT.size()); ++c)
    if (T.indiT[Z(c)] == 1) names.push_back(named ? T.namesT[Z(c)] : strfmt("trait%d", c + 1));
  for (int t = static_cast<int>(names.size()); t < T.ntraits; ++t) names.push_back(strfmt("trait%d", t + 1));
  return names;
}

// Reads the data file once, recording every plant's two parents and each analysed trait's numeric
// values. It then classifies each phenotyped plant by its parents' pedigree to choose the design,
// sets phenotypic variances and adds shape warnings. An empty or unopenable data file leaves
// design at -1 and every phen_var at NaN.
void ReadDesignAndTraits(TallyraContext& T) {
  const int N = T.ntraits;
  T.design = -1;
  T.phen_var.assign(Z(N), NAN);
  if (T.datafile.empty()) return;
  std::ifstream in(postproc::InDir(T.project_dirP, T.datafile));
  if (!in) return;
  // Missing values are recognised by exact string equality with the misvalT token.
  const std::string misval = ParameterValue(T.parfile_path, "misvalT");
  // With scaleT equal to 1, every trait that has data gets a phenotypic variance of 1 instead of
  // its sample variance.
  const bool scaled = postproc::LeadingInt(ParameterValue(T.parfile_path, "scaleT")) == 1;
  struct Plant {
    std::string p1, p2;
  };
  std::map<std::string, Plant> plants;
  std::vector<Plant> phenotyped;
  std::vector<std::vector<double>> values(Z(N));
  std::string line, cleaned;
  std::vector<std::string> items;
  // Trait columns follow four leading columns and ncolN further columns. c counts file trait
  // columns, while t counts only the analysed ones.
  const int first_trait = 4 + T.ncolN;
  while (std::getline(in, line)) {
    if (cleanstring(line, cleaned) == 0) continue;
    const int n = linetostrings(cleaned, items, INT_MAX, INT_MAX);
    if (n < 4) continue;
    // Every row with at least four fields registers items[1] with parents items[2] and items[3]; a
    // repeated plant keeps its last row.
    plants[items[1]] = {items[2], items[3]};
    bool any = false;
    int t = 0;
    for (int c = 0; c < T.ncolT && c < static_cast<int>(T.indiT.size()); ++c) {
      if (T.indiT[Z(c)] != 1) continue;
      const int col = first_trait + c;
      if (col < n && items[Z(col)] != misval) {
        const char* b = items[Z(col)].c_str();
        char* e = nullptr;
        const double v = std::strtod(b, &e);
        // The whole token must parse and be finite, so text such as "12x" or "inf" is dropped.
        if (e != b && *e == '\0' && std::isfinite(v)) {
          values[Z(t)].push_back(v);
          any = true;
        }
      }
      // t advances for every analysed column, even when its value is missing, which keeps
      // values[t] aligned with the trait order.
      ++t;
    }
    // A plant counts as phenotyped if any analysed trait parsed; what is stored is its parent
    // pair, not its own name.
    if (any) phenotyped.push_back({items[2], items[3]});
  }
  // An inbred founder has "0" as first parent and an INBRED designation as second.
  auto inbred_founder = [&](const std::string& name) {
    auto it = plants.find(name);
    return it != plants.end() && it->second.p1 == "0" && Inbred(it->second.p2);
  };
  // An F1 has two different parents, both of which are inbred founders listed in the file.
  auto f1 = [&](const std::string& name) {
    auto it = plants.find(name);
    return it != plants.end() && it->second.p1 != it->second.p2 && inbred_founder(it->second.p1) &&
           inbred_founder(it->second.p2);
  };
  // Design kinds index this four-element array directly.
  int counts[4] = {0, 0, 0, 0};
  for (const Plant& p : phenotyped) {
    int kind = kDesignOutbred;
    // Checks run in order: lines (F1 crossed with SELFED or DBHPLD), then backcross (F1 with an
    // inbred founder in either order), then F2 (two F1 parents). Everything else is outbred.
    if (f1(p.p1) && (Selfed(p.p2) || Haploid(p.p2)))
      kind = kDesignLines;
    else if ((f1(p.p1) && inbred_founder(p.p2)) || (inbred_founder(p.p1) && f1(p.p2)))
      kind = kDesignBackcross;
    else if (f1(p.p1) && f1(p.p2))
      kind = kDesignF2;
    ++counts[kind];
  }
  // One design when nine in ten phenotyped plants follow it; a mixed
  // pedigree is read with the general formulas.
  T.design = kDesignOutbred;
  const int total = static_cast<int>(phenotyped.size());
  // Integer test for 90%: with 100 phenotyped plants, 90 backcross plants give 900 >= 900 and set
  // backcross, while 89 leave outbred.
  for (int k = 1; k < 4; ++k)
    if (total > 0 && counts[k] * 10 >= total * 9) T.design = k;
  const std::vector<std::string> names = TraitNames(T);
  for (int t = 0; t < N; ++t) {
    const TraitShape s = ShapeOf(values[Z(t)]);
    // Traits with fewer than two values keep NaN.
    if (s.n >= 2) T.phen_var[Z(t)] = scaled ? 1.0 : s.var;
    const std::string w = TraitShapeWarning(names[Z(t)], s);
    if (!w.empty()) T.warnings.push_back(w);
  }
}

// For each sample row from frstrow up to the shorter of genpar and iqtl, sums the design-scale
// variance of the slots holding a QTL. That sum is compared with the residual and any enabled
// polygenic, FPM and random-effect variances of the trait. Each trait yields a variance summary
// and a share summary. The result is empty without a QTL model, samples or a known design.
std::vector<ParameterSummary> DesignVarianceSummaries(const TallyraContext& T) {
  std::vector<ParameterSummary> out;
  if (T.Igenmod[0] == 0 || T.iqtl.empty() || T.design < 0) return out;
  // c is the size of one trait triangle; for example, N = 2 gives 3.
  const int N = T.ntraits, B = T.nfamilies, c = N * (N + 1) / 2;
  const std::vector<std::string> names = TraitNames(T);
  const int first = std::max(T.frstrow, 0);
  const int rows = std::min(T.genparR, T.iqtlR);
  for (int t = 0; t < N; ++t) {
    dvector var, share;
    for (int r = first; r < rows; ++r) {
      double v = 0.0;
      for (int s = 0; s < T.maximQTL; ++s) {
        if (!postproc::IsQTL(postproc::SlotLocation(T, r, s))) continue;
        const double* q = T.iqtl[Z(r)].data() + Z(s) * Z(T.nparQTL);
        // Frequency is q[0] only when families exist, otherwise 0.5. Additive and dominance
        // effects sit at B + t and B + N + t.
        v += DesignQtlVariance(T.design, B > 0 ? q[0] : 0.5, q[B + t], q[B + N + t]);
      }
      const dvector& g = T.genpar[Z(r)];
      // Columns beyond genparC count as zero variance.
      auto at = [&](int col) { return col < T.genparC ? g[Z(col)] : 0.0; };
      const int d = Tri(N, t, t);
      // Diagonal columns: residual at N + d, polygenic at N + c + d, FPM at N + 3c + 2 + d, random
      // effect k at N + (4+k)c + 2 + d. With N = 2 and t = 1 (d = 2, c = 3) these are 4, 7, 15
      // and, for k = 0, 18.
      double other = at(N + d);                                  // residual
      if (T.Igenmod[2] != 0) other += at(N + c + d);             // polygenic
      if (T.Igenmod[1] != 0) other += at(N + 3 * c + 2 + d);     // FPM
      int random = 0;
      for (int ind : T.indiN) random += ind == 1;
      for (int k = 0; k < random; ++k) other += at(N + (4 + k) * c + 2 + d);  // random nuisance effects
      var.push_back(v);
      // The share is NaN when the total variance is not positive.
      share.push_back(v + other > 0.0 ? v / (v + other) : NAN);
    }
    for (int which = 0; which < 2; ++which) {
      dvector x = which == 0 ? var : share;
      ParameterSummary s;
      s.name = strfmt("%s.%s[%s]", which == 0 ? "qtlvar" : "qtlshare", DesignScaleName(T.design), names[Z(t)].c_str());
      const double n = static_cast<double>(x.size());
      // With no sample rows, neither summary is emitted for this trait.
      if (n == 0) continue;
      double sum = 0.0;
      for (double v : x) sum += v;
      s.mean = sum / n;
      double ss = 0.0;
      for (double v : x) ss += (v - s.mean) * (v - s.mean);
      s.sd = n > 1 ? std::sqrt(ss / (n - 1)) : NAN;
      std::sort(x.begin(), x.end());
      // Linearly interpolated quantile. Example with 5 values and p = 0.975: h = 3.9, so the
      // result is x[3] + 0.9(x[4] - x[3]).
      auto q = [&](double p) {
        const double h = (n - 1.0) * p;
        const size_t lo = static_cast<size_t>(std::floor(h));
        const size_t hi = std::min(lo + 1, x.size() - 1);
        return x[lo] + (h - static_cast<double>(lo)) * (x[hi] - x[lo]);
      };
      s.q025 = q(0.025);
      s.q50 = q(0.5);
      s.q975 = q(0.975);
      // Flagged constant when the sorted extremes are equal.
      s.constant = x.front() == x.back();
      out.push_back(s);
    }
  }
  return out;
}

// For each marked region, finds its group from the start coordinate, maps the region onto that
// group's 1-cM intensity bins and picks the mode bin. It takes the retained QTL rows between the
// start and end positions, and fills one row per trait with effect summaries and a design-scale
// variance. Regions whose start lies in no group are skipped.
std::vector<RegionResult> RegionResults(const TallyraContext& T) {
  std::vector<RegionResult> out;
  if (T.nMQTRegions == 0 || T.nsmplQTL == 0) return out;
  const int N = T.ntraits, B = T.nfamilies, col = T.nparQTL - 1;
  // Dividing by at least 1 keeps counts finite when effrows is zero.
  const double rows = std::max(T.effrows, 1);
  const std::vector<std::string> names = TraitNames(T);
  const bool by_chrom = postproc::IncludedChromosomes(T) >= 2;
  for (int m = 0; m < T.nMQTRegions; ++m) {
    const double start = T.MQTRegion[Z(m)][0], end = T.MQTRegion[Z(m)][1];
    const int k = ChromOfCoordinate(T, start);
    if (k < 0) continue;
    const ChromPQ& c = T.chrom[Z(k)];
    // 1-cM bins as the intensity has them.
    const double start_cm = PositionCM(c.start);
    // A negative start shifts the bins so that bin 0 begins at the group's first whole cM.
    // Example: a start of -3.4 cM gives offset -3, so 0.2 cM falls in bin 3. The 1e-9 keeps a
    // whole-number position computed fractionally low from dropping into the previous bin.
    const int offset = start_cm < 0.0 ? static_cast<int>(start_cm) : 0;
    auto bin_of = [&](double x) {
      const int b = static_cast<int>(std::floor(PositionCM(x) + 1e-9)) - offset;
      return std::clamp(b, 0, std::max(c.nbins - 1, 0));
    };
    const int u = bin_of(start), v = bin_of(end);
    int mode = u;
    // The strict comparison keeps the earliest bin among equal maxima.
    for (int b = u; b <= v; ++b)
      if (c.bin_value[Z(b)] > c.bin_value[Z(mode)]) mode = b;
    const int lower = FindIndexmatQTL(T, 0, 0, col, start);
    const int upper = FindIndexmatQTL(T, 1, 0, col, end);
    // The count is 0 when either search returns a negative index or the bounds cross.
    const int n = lower >= 0 && upper >= lower ? upper - lower + 1 : 0;
    // bayesfac row 0 is used with fewer than two included groups; otherwise row k + 1, the group's
    // own row.
    const int bf_row = by_chrom ? k + 1 : 0;
    for (int t = 0; t < N; ++t) {
      RegionResult r;
      r.region = m + 1;
      r.trait = names[Z(t)];
      r.group = c.name;
      r.group_number = postproc::GroupNumber(T, k);
      r.start_cm = PositionCM(start);
      r.end_cm = PositionCM(end);
      r.first_bin = u;
      r.last_bin = v;
      r.mode_bin = mode;
      r.mode_cm = mode + offset + 0.5;
      r.expected = n / rows;
      r.samples = n;
      // Left at its default when no Bayes factor exists or it is not positive.
      if (!T.bayesfac.empty() && T.bayesfac[Z(bf_row)][0] > 0.0) r.group_2lnbf = 2.0 * std::log(T.bayesfac[Z(bf_row)][0]);
      if (n > 0) {
        dvector add, dom;
        double freq = 0.0;
        for (int i = lower; i <= upper; ++i) {
          const dvector& row = T.matQTL[Z(i)];
          if (B > 0) freq += row[0];
          add.push_back(row[Z(B + t)]);
          dom.push_back(row[Z(B + N + t)]);
        }
        r.freq = B > 0 ? freq / n : 0.5;
        // Sorts x in place, then reads the 5% and 95% quantiles with the plot-file rule.
        auto summarise = [&](dvector& x, double& mean, double& q05, double& q95) {
          double s = 0.0;
          for (double v2 : x) s += v2;
          mean = s / static_cast<double>(x.size());
          std::sort(x.begin(), x.end());
          q05 = SortedQuantile(x, 0.05);
          q95 = SortedQuantile(x, 0.95);
        };
        summarise(add, r.add, r.add05, r.add95);
        summarise(dom, r.dom, r.dom05, r.dom95);
        // Posterior mean of the region's variance: per retained sample the
        // QTL in the region taken together (effects summed, as one locus:
        // QTL this close segregate together), 0 in samples without one.
        const int kind = T.design < 0 ? kDesignOutbred : T.design;
        double total = 0.0;
        // Example on the F2 scale: two QTL with a = 0.3 and a = 0.2 and no dominance count as one
        // locus with a = 0.5, giving 0.125 rather than 0.045 + 0.02 = 0.065.
        for (int row = T.frstrow; row < T.iqtlR; ++row) {
          double sa = 0.0, sd = 0.0, sp = 0.0;
          int in = 0;
          for (int s = 0; s < T.maximQTL; ++s) {
            const double loc = postproc::SlotLocation(T, row, s);
            if (!postproc::IsQTL(loc) || loc < start || loc > end) continue;
            const double* q = T.iqtl[Z(row)].data() + Z(s) * Z(T.nparQTL);
            sa += q[B + t];
            sd += q[B + N + t];
            sp += B > 0 ? q[0] : 0.5;
            ++in;
          }
          if (in > 0) total += DesignQtlVariance(kind, sp / in, sa, sd);
        }
        // Dividing by all effective rows makes samples without a QTL in the region count as zero.
        r.variance = total / rows;
        const double pv = t < static_cast<int>(T.phen_var.size()) ? T.phen_var[Z(t)] : NAN;
        // NaN when the phenotypic variance is unknown or not positive.
        r.share = pv > 0.0 ? r.variance / pv : NAN;
      }
      out.push_back(r);
    }
  }
  return out;
}

// The optional additive and dominance column groups depend on printADD and printDOM; header and
// rows add them in the same order. Every row shares one variance_scale label.
std::string QTLResultsCsv(const TallyraContext& T, const std::vector<RegionResult>& rows) {
  const bool add = T.printADD != 0, dom = T.printDOM != 0;
  std::string s = "region,trait,group,start_cM,mode_cM,end_cM,expected_QTL,group_2lnBF";
  if (add) s += ",additive,additive_q05,additive_q95";
  if (dom) s += ",dominance,dominance_q05,dominance_q95";
  s += ",frequency,variance,variance_scale,share_of_phenotypic_variance\n";
  const int kind = T.design < 0 ? kDesignOutbred : T.design;
  for (const RegionResult& r : rows) {
    std::vector<std::string> f = {std::to_string(r.region), CsvQuoted(r.trait), CsvQuoted(r.group), CsvNumber(r.start_cm),
                                  CsvNumber(r.mode_cm), CsvNumber(r.end_cm), CsvNumber(r.expected), CsvNumber(r.group_2lnbf)};
    if (add) f.insert(f.end(), {CsvNumber(r.add), CsvNumber(r.add05), CsvNumber(r.add95)});
    if (dom) f.insert(f.end(), {CsvNumber(r.dom), CsvNumber(r.dom05), CsvNumber(r.dom95)});
    f.insert(f.end(), {CsvNumber(r.freq), CsvNumber(r.variance), CsvQuoted(DesignScaleName(kind)), CsvNumber(r.share)});
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0) s.push_back(',');
      s.append(f[i]);
    }
    s.push_back('\n');
  }
  return s;
}

// Writes one line per bin for each included group, labelling bins with the same offset as
// RegionResults. The cumulative sum restarts at every group.
std::string QTLIntensityCsv(const TallyraContext& T) {
  std::string s = "group,cM,intensity,cumulative\n";
  for (const ChromPQ& c : T.chrom) {
    if (!c.included) continue;
    const double start_cm = PositionCM(c.start);
    const int offset = start_cm < 0.0 ? static_cast<int>(start_cm) : 0;
    double cum = 0.0;
    for (int b = 0; b < c.nbins; ++b) {
      cum += c.bin_value[Z(b)];
      s.append(CsvQuoted(c.name));
      s.append(strfmt(",%d,", b + offset));
      s.append(CsvNumber(c.bin_value[Z(b)]));
      s.push_back(',');
      s.append(CsvNumber(cum));
      s.push_back('\n');
    }
  }
  return s;
}

// Region rows are computed once. Each file object lives in its own block, which ends before Wrote
// records that file.
void WriteResultTables(TallyraContext& T) {
  const std::vector<RegionResult> rows = RegionResults(T);
  {
    CheckedOutFile f = postproc::OpenWrite(postproc::InDir(T.project_dirP, "QTLresults.csv"));
    f << QTLResultsCsv(T, rows);
  }
  postproc::Wrote(T, "QTLresults.csv");
  {
    CheckedOutFile f = postproc::OpenWrite(postproc::InDir(T.project_dirP, "QTLintensity.csv"));
    f << QTLIntensityCsv(T);
  }
  postproc::Wrote(T, "QTLintensity.csv");
  std::ostream& con = T.out();
  const int kind = T.design < 0 ? kDesignOutbred : T.design;
  oprintf(con, "\n\nQTLresults.csv : %d marked region%s, variances on the %s scale", T.nMQTRegions,
          T.nMQTRegions == 1 ? "" : "s", DesignScaleText(kind));
  oprintf(con, "\nQTLintensity.csv : QTL intensity per 1-cM bin and its cumulative sum per group");
}

// Commas inside quotes stay in the field, a doubled quote inside quotes gives one quote, and CR or
// LF outside quotes is dropped. Example: a,"b,""c""" gives a and b,"c". An empty line still yields
// one empty field.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (quoted) {
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        cur += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      out.push_back(cur);
      cur.clear();
    } else if (ch != '\r' && ch != '\n') {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace morvane

namespace morvane {

// The most probable QTL count takes the first maximum of postprob[0] over 0 to maximQTL, so ties
// keep the smaller count. Per-group 2 ln BF, the region table and the warning count follow; the
// QTL parts print only with a QTL model and posterior probabilities.
void PrintResultsSummary(TallyraContext& T) {
  std::ostream& con = T.out();
  postproc::Section(T, "RESULTS SUMMARY");
  const bool qtl = T.Igenmod[0] != 0 && !T.postprob.empty();
  if (qtl) {
    int best = 0;
    for (int n = 0; n <= T.maximQTL; ++n)
      if (T.postprob[0][Z(n)] > T.postprob[0][Z(best)]) best = n;
    oprintf(con, "\nNumber of QTL in the genome: most probable %d (posterior probability %.2f)", best,
            T.postprob[0][Z(best)]);
    const bool by_chrom = postproc::IncludedChromosomes(T) >= 2;
    oprintf(con, "\n2 ln BF for a QTL on the group (1 against 0 QTL; below 2 hardly any evidence):");
    for (int k = 0; k < T.nchromosomes; ++k) {
      const ChromPQ& c = T.chrom[Z(k)];
      if (!c.included) continue;
      const double bf = T.bayesfac[Z(by_chrom ? k + 1 : 0)][0];
      // A log Bayes factor within 0.025 of zero prints as 0.0, so near-zero evidence never appears
      // as -0.0.
      oprintf(con, "\n  %-16s %7s   expected number of QTL %.2f", c.name.c_str(),
              bf > 0.0 ? strfmt("%.1f", std::fabs(std::log(bf)) < 0.025 ? 0.0 : 2.0 * std::log(bf)).c_str() : "NA",
              c.expected);
    }
    const std::vector<RegionResult> rows = RegionResults(T);
    const int kind = T.design < 0 ? kDesignOutbred : T.design;
    oprintf(con, "\nQTL table (QTLresults.csv; variance on the %s scale):", DesignScaleName(kind));
    oprintf(con, "\n  %-12s %-12s %21s %8s %8s %9s %9s %7s", "trait", "group", "region (cM)", "mode", "E(nQTL)",
            "2lnBF", "additive", "share");
    for (const RegionResult& r : rows)
      oprintf(con, "\n  %-12s %-12s %9.2f - %9.2f %8.1f %8.2f %9.1f %9.3g %7.3f", r.trait.c_str(), r.group.c_str(),
              r.start_cm, r.end_cm, r.mode_cm, r.expected, r.group_2lnbf, r.add, r.share);
    if (rows.empty()) oprintf(con, "\n  (no marked QTL region)");
  }
  oprintf(con, "\nWarnings: %s", T.warnings.empty() ? "none"
                                                     : strfmt("%d, listed above", static_cast<int>(T.warnings.size())).c_str());
  oprintf(con, "\nAll results on one page: %s", postproc::InDir(T.project_dirP, "report.html").c_str());
}

}  // namespace morvane
