// Genotypic and breeding values of the individuals with written genotypes,
// split into marked QTL regions, the finite polygenic model and the
// infinitesimal model, with posterior standard deviations and Monte Carlo
// errors; additive variances per cohort in the same split.
#include <algorithm>
#include <cmath>

#include "postproc/internal.h"

namespace morvane {

using postproc::InDir;

namespace {

// Turns an int index into a size_t subscript for the std::vector based matrices.
size_t Z(int i) { return static_cast<size_t>(i); }

// The largest individual count of the three models. The accuracy matrices and the report lines
// span this many individuals. A model with fewer individuals leaves the later entries at zero and
// prints zeros for them.
int IndividualsS(const TallyraContext& T) { return std::max({T.nindQTL, T.nindFPM, T.nindTIM}); }

// Posterior mean, standard deviation and Monte Carlo error of a series over
// the retained rows. The deviation is the root of the lag-0 autocovariance;
// the error comes from the effective sample size. A constant series has
// deviation and error 0. When the autocorrelation does not die out within
// half of the retained rows the error is the deviation itself (as if the
// chain held one independent sample): the chain is too short to say more.
dvector Accuracy(const TallyraContext& T, const dvector& x, int end) {
  // Rows before frstrow are burn-in and are skipped, and end is exclusive. For example, frstrow
  // 100 and end 1000 give n = 900 retained rows. A negative frstrow counts from row 0.
  const int first = std::max(T.frstrow, 0);
  const int n = end - first;
  dvector out(3, 0.0);
  // With no retained rows the result is mean, deviation and error all 0.
  if (n <= 0) return out;
  double m = 0.0;
  for (int r = first; r < end; ++r) m += x[Z(r)];
  m /= n;
  double g0 = 0.0;
  for (int r = first; r < end; ++r) g0 += (x[Z(r)] - m) * (x[Z(r)] - m);
  // Divides by n rather than n-1, so the deviation is the root of the lag-0 autocovariance over
  // the same rows CalcEffSampleSize uses.
  g0 /= n;
  out[0] = m;
  EssResult e;
  // CalcEffSampleSize reports kEssConstant when the series has zero variance over these rows; only
  // the mean is then filled in.
  const int ecs = CalcEffSampleSize(T, x, end, e);
  if (ecs == kEssConstant) return out;
  out[1] = std::sqrt(g0);
  // A non-negative return is an effective size, and e.var is then the Monte Carlo variance. Any
  // negative return other than kEssConstant falls back to the deviation.
  out[2] = ecs >= 0 ? std::sqrt(e.var) : out[1];
  return out;
}

// Column nparQTL-1 of matQTL is the sample's location. A region's prob is the number of QTL
// samples located inside [start, end], both ends included, divided by effrows. For example, 150
// samples inside over 1000 iterations print 0.15. The max with 1 keeps an empty run from dividing
// by zero.
std::string RegionListHead(const TallyraContext& T) {
  std::string s;
  const int col = T.nparQTL - 1;
  s += "\n;";
  s += strfmt("\n; QTL Regions as read from file '%s' : ", T.region_file.c_str());
  s += "\n;";
  for (int k = 0; k < T.nMQTRegions; ++k) {
    const double start = T.MQTRegion[Z(k)][0], end = T.MQTRegion[Z(k)][1];
    int count = 0;
    for (int r = 0; r < T.nsmplQTL; ++r) {
      const double loc = T.matQTL[Z(r)][Z(col)];
      count += start <= loc && loc <= end;
    }
    s += strfmt("\n; %6s%-2d = ", "MQTR", k + 1);
    s += strfmt("[%10.3lf,%10.3lf]", start, end);
    s += strfmt("%12s %4.2lf", "   prob =", count / static_cast<double>(std::max(T.effrows, 1)));
  }
  s += "\n;";
  s += strfmt("\n; Number of MCMC iterations used %d", T.effrows);
  s += strfmt("\n; Number  of  QTL  samples  used %d", T.nsmplQTL);
  s += "\n;";
  s += "\n;";
  return s;
}

}  // namespace

// Returns without output when there are no FPM individuals or when brvfpm holds a different number
// of rows than ifpmR. Row layout: individual i, trait t sits in column i*N+t; for example, N=2,
// individual 3, trait 1 is column 7. FPMval is trait by individual and holds the mean over the
// retained rows.
void CalcFpmValues(TallyraContext& T) {
  // The per-sample values were summed while gfpm.out was read (ReadgFPM).
  const int N = T.ntraits, S = T.nindFPM;
  if (S <= 0 || static_cast<int>(T.brvfpm.size()) != T.ifpmR) return;
  T.FPMval = allocmatrix(N, S);
  const double rows = std::max(T.ifpmR - T.frstrow, 1);
  for (int r = T.frstrow; r < T.ifpmR; ++r)
    for (int i = 0; i < S; ++i)
      for (int t = 0; t < N; ++t) T.FPMval[Z(t)][Z(i)] += T.brvfpm[Z(r)][Z(i * N + t)] / rows;
}

// Same averaging as CalcFpmValues over the rows of tim up to timR. Only an empty tim is rejected
// here.
void CalcTimValues(TallyraContext& T) {
  const int N = T.ntraits, S = T.nindTIM;
  if (S <= 0 || T.tim.empty()) return;
  T.TIMval = allocmatrix(N, S);
  const double rows = std::max(T.timR - T.frstrow, 1);
  for (int r = T.frstrow; r < T.timR; ++r)
    for (int i = 0; i < S; ++i)
      for (int t = 0; t < N; ++t) T.TIMval[Z(t)][Z(i)] += T.tim[Z(r)][Z(i * N + t)] / rows;
}

// For each individual and trait, brvgen gathers per row the sum of the QTL, FPM and TIM samples,
// and accgen is the accuracy of that sum. The per-model matrices are cleared first, so a model
// without samples leaves an empty matrix; CalcBreedingValues prints zeros for an empty matrix.
void CalcAccuraryBreedingValues(TallyraContext& T) {
  const int N = T.ntraits, S = IndividualsS(T), R = T.genparR;
  T.brvgen = allocmatrix(R, S * N);
  T.accurBVqtl.clear();
  T.accurBVfpm.clear();
  T.accurBVtim.clear();
  T.accgen = allocmatrix(S * N, 3);
  dvector x(Z(R));
  auto source = [&](const dmatrix& samples, int n_ind, dmatrix& acc) {
    if (n_ind <= 0 || samples.empty()) return;
    acc = allocmatrix(n_ind * N, 3);
    // A source with fewer rows than genpar only fills its own rows. The rest stay zero, and
    // Accuracy still runs over all R rows.
    const int rows = std::min(R, static_cast<int>(samples.size()));
    for (int i = 0; i < n_ind; ++i)
      for (int t = 0; t < N; ++t) {
        // x is shared by every individual, trait and source. Without this reset, rows past `rows`
        // would keep the previous series' values.
        std::fill(x.begin(), x.end(), 0.0);
        for (int r = 0; r < rows; ++r) {
          x[Z(r)] = samples[Z(r)][Z(i * N + t)];
          T.brvgen[Z(r)][Z(i * N + t)] += x[Z(r)];
        }
        acc[Z(i * N + t)] = Accuracy(T, x, R);
      }
  };
  source(T.brvqtl, T.nindQTL, T.accurBVqtl);
  source(T.brvfpm, T.nindFPM, T.accurBVfpm);
  source(T.tim, T.nindTIM, T.accurBVtim);
  // Each column of brvgen now holds the summed sources, so its accuracy covers the whole genotypic
  // value.
  for (int k = 0; k < S * N; ++k) {
    for (int r = 0; r < R; ++r) x[Z(r)] = T.brvgen[Z(r)][Z(k)];
    T.accgen[Z(k)] = Accuracy(T, x, R);
  }
}

// Walks rows from the one FindIndexmatQTL returns and stops at the first location past end, so it
// relies on matQTL rows being ordered by that column. Returns sums over the samples, not means;
// callers divide by effrows. count is the number of samples visited.
double CalcQtlValueRegion(const TallyraContext& T, int individual, int trait, int& count, double& add, double& dom,
                          double start, double end) {
  count = 0;
  add = dom = 0.0;
  if (T.matQTLg.empty()) return 0.0;
  const int B = T.nfamilies, N = T.ntraits, col = T.nparQTL - 1;
  const int lower = FindIndexmatQTL(T, 0, 0, col, start);
  if (lower < 0) return 0.0;
  for (int r = lower; r < T.nsmplQTL && T.matQTL[Z(r)][Z(col)] <= end; ++r) {
    const dvector& q = T.matQTL[Z(r)];
    // Genotype code of this individual at the sample. Code 0 adds the additive effect at column
    // B+trait, code 3 subtracts it, and codes 1 and 2 add the dominance effect at column
    // B+N+trait. Any other code adds nothing.
    const int g = T.matQTLg[Z(r)][Z(individual)];
    ++count;
    if (g == 0) add += q[Z(B + trait)];
    if (g == 3) add -= q[Z(B + trait)];
    if (g == 1 || g == 2) dom += q[Z(B + N + trait)];
  }
  return add + dom;
}

// Sums the cohort column trait*ncohorts+cohort of matQTLcoh over the samples in the region. The
// caller divides by effrows.
double CalcQtlVarianceRegion(const TallyraContext& T, int cohort, int trait, int& count, double start, double end) {
  count = 0;
  if (T.matQTLcoh.empty()) return 0.0;
  const int col = T.nparQTL - 1;
  const int lower = FindIndexmatQTL(T, 0, 0, col, start);
  if (lower < 0) return 0.0;
  double sum = 0.0;
  for (int r = lower; r < T.nsmplQTL && T.matQTL[Z(r)][Z(col)] <= end; ++r) {
    ++count;
    sum += T.matQTLcoh[Z(r)][Z(trait * T.ncohorts + cohort)];
  }
  return sum;
}

// FPMval and TIMval must already be filled by CalcFpmValues and CalcTimValues. Otherwise their
// columns print as zeros.
void CalcBreedingValues(TallyraContext& T) {
  std::ostream& con = T.out();
  const int N = T.ntraits, S = IndividualsS(T);
  postproc::Section(T, "CALCULATION OF GENOTYPIC AND BREEDING VALUES");
  // With no individuals, no file is opened.
  if (S == 0) {
    oprintf(con, "\nNo. individuals equals %d : No data available for calculations", S);
    return;
  }
  oprintf(con, "\nNo. individuals: %d", S);
  const bool qtl = T.nindQTL > 0 && !T.matQTLg.empty();
  const bool regions = qtl && T.nMQTRegions > 0;
  if (regions) oprintf(con, "\nNo. MQT regions: %d", T.nMQTRegions);
  // Fills accgen and the per-model accuracies before any row reads them.
  CalcAccuraryBreedingValues(T);

  const bool fpm = T.nindFPM > 0 && !T.FPMval.empty();
  const bool tim = T.nindTIM > 0 && !T.TIMval.empty();
  // Additive and dominance parts get separate columns only when both print flags are set.
  // Otherwise each region shows their total.
  const bool both = T.printADD != 0 && T.printDOM != 0;
  // Names are printed only when there is exactly one per individual. Otherwise the rows are ind_1,
  // ind_2 and so on.
  const bool named = T.nnamesgtp == S;
  const double rows = std::max(T.effrows, 1);

  for (int t = 0; t < N; ++t) {
    // One trait per file; the CSV of trait 1 keeps the name the report links,
    // later traits get their number in the name.
    const std::string brv_name = strfmt("individualsT%d.brv", t + 1);
    const std::string csv_name = t == 0 ? std::string("MQTRegionsEBV.csv") : strfmt("MQTRegionsEBVT%d.csv", t + 1);
    CheckedOutFile brv = postproc::OpenWrite(InDir(T.project_dirP, brv_name));
    CheckedOutFile csv = postproc::OpenWrite(InDir(T.project_dirP, csv_name));
    postproc::Wrote(T, brv_name);
    postproc::Wrote(T, csv_name);
    std::string head;
    head += "\n; Posterior Mean Estimates for Breeding Values for user-identified individuals";
    head += "\n; MQTR#     = Marked QT Region (QTL model)";
    head += "\n; RQTR(FPM) = Remaining QT Region (Finite Polygenic Model) ";
    head += "\n; RQTR(TIM) = Remaining QT Region (The Infinitesimal Model) ";
    head += "\n; SUMQTR    = Summation over QTL & FPM & TIM models   ";
    head += "\n; std_      = (posterior) standard deviation";
    head += "\n; mce_      = Monte Carlo Error";
    head += "\n; std_/mce_ :";
    head += "\n;   - Are calculated via Effective Chain Size function in Tallyra";
    head += "\n;   - Are calculated from the vector of samples along Markov chain";
    head += "\n;     Every MCMC iteration:";
    head += "\n;     - QTL model: Only QTL samples within MQTRegions are summed";
    head += "\n;     - FPM model: all FPM samples are summed";
    head += "\n;     - SUMQTR   : all FPM, TIM, and QTL samples within MQTRegions are summed";
    head += "\n;";
    if (N > 1) head += strfmt("\n; Trait %d", t + 1);
    if (qtl) head += RegionListHead(T);
    brv << head;
    csv << head;

    brv << strfmt("\n%-33s", ";Individual");
    csv << strfmt("\n%s", "Individual");
    // The header's column count must match the row loop. With regions there are nMQTRegions
    // columns, or twice that when both parts print. Without regions there is one MQTR0 column.
    if (regions) {
      for (int k = 1; k <= T.nMQTRegions; ++k) {
        if (both) {
          brv << strfmt("%6s%-2d", "MQTRa", k) << strfmt("%6s%-2d", "MQTRd", k);
          csv << strfmt(",%s%d", "MQTRa", k) << strfmt(",%s%d", "MQTRd", k);
        } else {
          brv << strfmt("%6s%-2d", "MQTR", k);
          csv << strfmt(",%s%d", "MQTR", k);
        }
      }
    } else {
      brv << strfmt("%6s%-2d", "MQTR", 0);
      csv << strfmt(",%s%d", "MQTR", 0);
    }
    for (const char* h : {"RQTR(FPM)", "RQTR(TIM)"}) {
      brv << strfmt("%11s", h);
      csv << strfmt(",%s", h);
    }
    brv << strfmt("%16s", "SUMQTR");
    csv << strfmt(",%s", "SUMQTR");
    // std_sum is always present. A per-model pair is added only when another model is present too;
    // with a single model its accuracy equals the sum's. These conditions must match the acc calls
    // below.
    std::vector<std::pair<const char*, const char*>> pairs = {{"std_sum", "mce_sum"}};
    if (qtl && (fpm || tim)) pairs.push_back({"stdqtl", "mceqtl"});
    if (fpm && (qtl || tim)) pairs.push_back({"stdfpm", "mcefpm"});
    if (tim && (qtl || fpm)) pairs.push_back({"stdtim", "mcetim"});
    for (const auto& [a, b] : pairs) {
      brv << strfmt(" %8s", a) << strfmt(" %8s", b);
      csv << strfmt(",%s", a) << strfmt(",%s", b);
    }

    for (int i = 0; i < S; ++i) {
      // A 0 in namesgtpI drops the individual from both files. Individuals past the end of that
      // list are still written.
      if (!T.namesgtpI.empty() && i < static_cast<int>(T.namesgtpI.size()) && T.namesgtpI[Z(i)] == 0) continue;
      if (named) {
        brv << strfmt("\n%-33.32s", T.namesgtp[Z(i)].c_str());
        csv << strfmt("\n%s", T.namesgtp[Z(i)].c_str());
      } else {
        brv << strfmt("\nind_%-9d", i + 1);
        csv << strfmt("\nind_%d", i + 1);
      }
      double sum = 0.0;
      // Region sums are divided by effrows here. An individual the QTL model lacks gets zeros in
      // as many columns as the header.
      if (regions && i < T.nindQTL) {
        for (int k = 0; k < T.nMQTRegions; ++k) {
          int count = 0;
          double add = 0.0, dom = 0.0;
          const double total =
              CalcQtlValueRegion(T, i, t, count, add, dom, T.MQTRegion[Z(k)][0], T.MQTRegion[Z(k)][1]);
          if (both) {
            brv << strfmt(" %7.3lf", add / rows) << strfmt(" %7.3lf", dom / rows);
            csv << strfmt(",%.3lf", add / rows) << strfmt(",%.3lf", dom / rows);
          } else {
            brv << strfmt(" %7.3lf", total / rows);
            csv << strfmt(",%.3lf", total / rows);
          }
          sum += total / rows;
        }
      } else {
        // For example, 3 regions with both parts printed give 6 zero columns.
        const int cols = regions ? T.nMQTRegions * (both ? 2 : 1) : 1;
        for (int k = 0; k < cols; ++k) {
          brv << strfmt(" %5.1lf  ", 0.0);
          csv << strfmt(",%.1lf  ", 0.0);
        }
      }
      // FPM and TIM values are already per-row means, so they join the sum undivided.
      auto model_value = [&](bool on, const dmatrix& val, int n_ind) {
        if (on && i < n_ind) {
          const double v = val[Z(t)][Z(i)];
          brv << strfmt(" %10.3lf", v);
          csv << strfmt(",%.3lf", v);
          sum += v;
        } else {
          brv << strfmt(" %8.1lf  ", 0.0);
          csv << strfmt(",%.1lf  ", 0.0);
        }
      };
      model_value(fpm, T.FPMval, T.nindFPM);
      model_value(tim, T.TIMval, T.nindTIM);
      brv << strfmt(" %15.3lf", sum);
      csv << strfmt(",%.3lf", sum);
      // Reads row i*N+t of an accuracy matrix. A matrix that is empty or shorter prints zeros.
      auto acc = [&](const dmatrix& a) {
        const bool have = i * N + t < static_cast<int>(a.size());
        const double sd = have ? a[Z(i * N + t)][1] : 0.0, mce = have ? a[Z(i * N + t)][2] : 0.0;
        brv << strfmt(" %8.3lf", sd) << strfmt(" %8.3lf", mce);
        csv << strfmt(",%.3lf", sd) << strfmt(",%.3lf", mce);
      };
      acc(T.accgen);
      if (qtl && (fpm || tim)) acc(T.accurBVqtl);
      if (fpm && (qtl || tim)) acc(T.accurBVfpm);
      if (tim && (qtl || fpm)) acc(T.accurBVtim);
    }
  }
}

// Writes one cohortsT<t>.var file per trait. Each FPM and TIM cohort column is t*C+c, so those
// matrices count only if they have at least N*C columns.
void CalcCohortVariances(TallyraContext& T) {
  std::ostream& con = T.out();
  const int N = T.ntraits, C = T.ncohorts;
  if (C <= 0) {
    oprintf(con, "\nNo cohort variances: no consistent number of cohorts in the cohort files");
    return;
  }
  // QTL cohort variances need marked regions to sum over.
  const bool qtl = !T.matQTLcoh.empty() && T.nMQTRegions > 0;
  const bool fpm = !T.cohfpm.empty() && T.cohfpmC >= N * C;
  const bool tim = !T.cohtim.empty() && T.cohtimC >= N * C;
  const double rows = std::max(T.effrows, 1);
  for (int t = 0; t < N; ++t) {
    CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, strfmt("cohortsT%d.var", t + 1)));
    f << "\n; Summary of Additive Variances for cohorts";
    f << "\n; # MQTR = Marked QT Region (QTL model)";
    f << "\n; # RQTR = Remaining QT Region (TIM / FPM model) ";
    if (!T.matQTLg.empty() || !T.matQTLcoh.empty()) {
      f << RegionListHead(T);
    } else {
      f << "\n;";
      f << strfmt("\n; Number of MCMC iterations used %d", T.effrows);
      f << strfmt("\n; Number  of  QTL  samples  used %d", T.nsmplQTL);
      f << "\n;";
      f << "\n;";
    }
    f << strfmt("\n%-13s", ";Cohort");
    if (qtl)
      for (int k = 1; k <= T.nMQTRegions; ++k) f << strfmt("%6s%-2d", "MQTR", k);
    else
      f << strfmt("%6s%-2d", "MQTR", 0);
    f << strfmt("%11s", "RQTR(FPM)") << strfmt("%11s", "RQTR(TIM)") << strfmt("%16s", "SUMQTR");
    for (int c = 0; c < C; ++c) {
      f << strfmt("\ncoh_%-9d", c + 1);
      double sum = 0.0;
      if (qtl) {
        for (int k = 0; k < T.nMQTRegions; ++k) {
          int count = 0;
          // A region sum of per-sample cohort variances, divided by effrows as for breeding
          // values.
          const double v = CalcQtlVarianceRegion(T, c, t, count, T.MQTRegion[Z(k)][0], T.MQTRegion[Z(k)][1]) / rows;
          f << strfmt(" %7.3lf", v);
          sum += v;
        }
      } else {
        f << strfmt(" %5.1lf  ", 0.0);
      }
      // Unlike the QTL part, FPM and TIM are averaged over their own file's rows from first up to
      // R. For example, R = 1000 and frstrow = 200 divide by 800.
      auto mean_of = [&](bool on, const dmatrix& m, int R) {
        if (!on) {
          f << strfmt(" %8.1lf  ", 0.0);
          return;
        }
        double v = 0.0;
        const int first = std::max(T.frstrow, 0);
        for (int r = first; r < R; ++r) v += m[Z(r)][Z(t * C + c)];
        v /= std::max(R - first, 1);
        f << strfmt(" %10.3lf", v);
        sum += v;
      };
      mean_of(fpm, T.cohfpm, T.cohfpmR);
      mean_of(tim, T.cohtim, T.cohtimR);
      f << strfmt(" %15.3lf", sum);
    }
  }
}

}  // namespace morvane
