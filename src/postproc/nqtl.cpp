// Inference on the number of QTL and FPM genes: prior and posterior
// probabilities, Bayes factors between neighbouring counts, the CSV tables,
// and the convergence rate of the sampled number of QTL.
#include <algorithm>
#include <cmath>

#include "numlib/random.h"
#include "postproc/internal.h"

namespace morvane {

namespace postproc {

int IncludedChromosomes(const TallyraContext& T) {
  int n = 0;
  for (const ChromPQ& c : T.chrom) n += c.included != 0;
  return n;
}

CheckedOutFile OpenWrite(const std::string& path, bool append) { return CheckedOutFile(path, append); }

}  // namespace postproc

using postproc::IncludedChromosomes;
using postproc::IsQTL;
using postproc::Section;
using postproc::SlotLocation;

namespace {

constexpr double kFloor = 1e-6;

size_t Z(int i) { return static_cast<size_t>(i); }

// Genome and per-chromosome QTL counts of retained row r. Chromosome counts
// take the QTL from the group's first to its last marker.
void CountRow(const TallyraContext& T, int r, int& genome, ivector& per_chrom) {
  genome = 0;
  per_chrom.assign(Z(T.nchromosomes), 0);
  for (int s = 0; s < T.maximQTL; ++s) {
    const double loc = SlotLocation(T, r, s);
    if (!IsQTL(loc)) continue;
    ++genome;
    for (int c = 0; c < T.nchromosomes; ++c) {
      const ChromPQ& ch = T.chrom[Z(c)];
      if (ch.included && loc >= ch.start && loc <= ch.end) {
        ++per_chrom[Z(c)];
        break;
      }
    }
  }
}

double TwoLnBF(double bf) { return 2.0 * std::log(bf); }

// Modulus of the subdominant eigenvalue of the row-stochastic n x n matrix P:
// the rate at which a zero-sum vector shrinks under v <- vP. The vector is
// kept at unit size (a shrinking vector would drown in rounding noise along
// the stationary direction, whose eigenvalue is 1), and the rate is taken
// over two steps, so a negative or complex pair of eigenvalues converges as
// well as a positive one. Returns the number of products; dimension 1 or
// less gives modulus 1 and -1.
int SubdominantModulus(const dmatrix& P, int n, double& modulus) {
  modulus = 1.0;
  if (n <= 1) return -1;
  dvector v(Z(n), -1.0 / (n - 1)), w(Z(n));
  v[Z(n) - 1] = 1.0;
  auto step = [&]() {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += v[Z(k)] * P[Z(k)][Z(j)];
      w[Z(j)] = s;
    }
    double sum = 0.0;
    for (double x : w) sum += x;
    double norm = 0.0;
    for (double& x : w) {
      x -= sum / n;
      norm += x * x;
    }
    norm = std::sqrt(norm);
    if (norm > 0.0)
      for (int j = 0; j < n; ++j) v[Z(j)] = w[Z(j)] / norm;
    return norm;  // v had unit size, so this is the growth of one step
  };
  double norm0 = 0.0;
  for (double x : v) norm0 += x * x;
  for (double& x : v) x /= std::sqrt(norm0);
  double previous = -1.0, g1 = step();
  int products = 1;
  while (products < 200) {
    if (g1 <= 1e-300) {
      modulus = 0.0;
      return products;
    }
    const double g2 = step();
    ++products;
    const double rate = std::sqrt(g1 * g2);
    if (std::fabs(rate - previous) <= 1e-6) {
      modulus = std::min(rate, 1.0);
      return products;
    }
    previous = rate;
    g1 = g2;
  }
  modulus = std::min(previous, 1.0);
  return products;
}

void ProbRow(std::ostream& con, const char* label, const dvector& p, int maximum) {
  oprintf(con, "%s", label);
  for (int n = 0; n <= maximum; ++n) {
    if (p[Z(n)] <= 0.001)
      oprintf(con, " %-5d", 0);
    else
      oprintf(con, " %5.3lf", p[Z(n)]);
  }
}

void CountHead(std::ostream& con, int maximum) {
  for (int n = 0; n <= maximum; ++n) oprintf(con, " %-5d", n);
}

void PairHead(std::ostream& con, int maximum) {
  for (int n = 1; n <= maximum; ++n) oprintf(con, " %2d/%-2d", n, n - 1);
}

void Interpretation(std::ostream& con) {
  oprintf(con, "\n  -------------------------------------------");
  oprintf(con, "\n  Interpretation of pairwise model comparison");
  oprintf(con, "\n   2ln(BF)     Evidence against H0");
  oprintf(con, "\n   -------     -------------------");
  oprintf(con, "\n   0 to 2      hardly any         ");
  oprintf(con, "\n   2 to 5      positive           ");
  oprintf(con, "\n   5 to 10     strong             ");
  oprintf(con, "\n      > 10     decisive           ");
  oprintf(con, "\n                                  ");
  oprintf(con, "\n     NA        Not Available      ");
  oprintf(con, "\n  -------------------------------------------");
}

}  // namespace

dvector PriorNumberGenes(int maximum, double mean, const char* label) {
  dvector p(Z(std::max(maximum, 0) + 1), 0.0);
  if (mean <= 0.0) {
    for (double& v : p) v = 1.0 / static_cast<double>(p.size());
    return p;
  }
  DistPoisson(std::max(maximum, 0), label, p.data(), mean);
  return p;
}

dvector PriorNumberOnGroup(const dvector& genome_prior, double p) {
  const int M = static_cast<int>(genome_prior.size()) - 1;
  dvector out(genome_prior.size(), 0.0);
  for (int k = 0; k <= M; ++k) {
    // Binomial(k, p) probabilities by the recurrence over n.
    double b = std::pow(1.0 - p, k);
    for (int n = 0; n <= k; ++n) {
      out[Z(n)] += genome_prior[Z(k)] * b;
      if (n < k) b = (1.0 - p) > 0.0 ? b * (k - n) / (n + 1) * p / (1.0 - p) : (n + 1 == k ? 1.0 : 0.0);
    }
  }
  return out;
}

void MPPnQTL(TallyraContext& T) {
  std::ostream& con = T.out();
  const int M = T.maximQTL;
  const int rows = T.nchromosomes + 1;
  const bool by_chrom = IncludedChromosomes(T) >= 2;
  T.prioprob = allocmatrix(rows, M + 1);
  T.postprob = allocmatrix(rows, M + 1);
  T.bayesfac = allocmatrix(rows, M + 1);

  // Priors: the genome prior of the sampler, and per group the share of it
  // that falls on the group.
  const dvector genome = PriorNumberGenes(M, T.priorQTL, "priorQTL");
  for (int n = 0; n <= M; ++n) T.prioprob[0][Z(n)] = std::max(kFloor, genome[Z(n)]);
  if (by_chrom) {
    for (int c = 0; c < T.nchromosomes; ++c) {
      if (!T.chrom[Z(c)].included) continue;
      const dvector p = PriorNumberOnGroup(genome, T.chrom[Z(c)].prior_prob);
      for (int n = 0; n <= M; ++n) T.prioprob[Z(c) + 1][Z(n)] = std::max(kFloor, p[Z(n)]);
    }
  }

  // Posteriors over the retained rows.
  dmatrix counts = allocmatrix(rows, M + 1);
  ivector per_chrom;
  for (int r = T.frstrow; r < T.iqtlR; ++r) {
    int g = 0;
    CountRow(T, r, g, per_chrom);
    counts[0][Z(std::min(g, M))] += 1.0;
    for (int c = 0; c < T.nchromosomes; ++c) counts[Z(c) + 1][Z(std::min(per_chrom[Z(c)], M))] += 1.0;
  }
  const double n_rows = std::max(T.effrows, 1);
  for (int r = 0; r < rows; ++r) {
    if (r > 0 && (!by_chrom || !T.chrom[Z(r) - 1].included)) continue;
    for (int n = 0; n <= M; ++n) T.postprob[Z(r)][Z(n)] = std::max(kFloor, counts[Z(r)][Z(n)] / n_rows);
    for (int n = 1; n <= M; ++n)
      T.bayesfac[Z(r)][Z(n) - 1] = (T.postprob[Z(r)][Z(n)] / T.postprob[Z(r)][Z(n) - 1]) *
                                   (T.prioprob[Z(r)][Z(n) - 1] / T.prioprob[Z(r)][Z(n)]);
  }

  // The genome table pads NA behind, the chromosome table in front.
  auto bf_cell = [&](int r, int n, bool na_front) {
    const double pp = T.postprob[Z(r)][Z(n)] + T.postprob[Z(r)][Z(n) - 1];
    if (pp > 0.1)
      oprintf(con, " %5.1lf", TwoLnBF(T.bayesfac[Z(r)][Z(n) - 1]));
    else if (na_front)
      oprintf(con, " %5s", "NA");
    else
      oprintf(con, "%5s ", "NA");
  };

  Section(T, "GENOME : PRIOR & POSTERIOR & BAYES FACTOR (nQTL)");
  oprintf(con, "\n          ");
  CountHead(con, M);
  ProbRow(con, "\nprior     ", T.prioprob[0], M);
  ProbRow(con, "\nposterior ", T.postprob[0], M);
  oprintf(con, "\n\n               ");
  PairHead(con, M);
  oprintf(con, "\nBayesF        ");
  for (int n = 1; n <= M; ++n) bf_cell(0, n, false);

  if (by_chrom) {
    for (int which = 0; which < 2; ++which) {
      Section(T, which == 0 ? "PRIOR PROBABILITY (nQTL)" : "POSTERIOR PROBABILITY (nQTL)");
      oprintf(con, "\n          ");
      CountHead(con, M);
      for (int c = 0; c < T.nchromosomes; ++c) {
        if (!T.chrom[Z(c)].included) continue;
        oprintf(con, "\nchr ");
        oprintf(con, "%-4s  ", T.chrom[Z(c)].name.c_str());
        ProbRow(con, "", (which == 0 ? T.prioprob : T.postprob)[Z(c) + 1], M);
      }
    }
    Section(T, "BAYES FACTORS (nQTL)");
    oprintf(con, "\n 2ln(BF) ");
    PairHead(con, M);
    for (int c = 0; c < T.nchromosomes; ++c) {
      if (!T.chrom[Z(c)].included) continue;
      oprintf(con, "\nchr %-4s", T.chrom[Z(c)].name.c_str());
      for (int n = 1; n <= M; ++n) bf_cell(c + 1, n, true);
    }
  }
  Interpretation(con);
}

void MPPnFPM(TallyraContext& T) {
  std::ostream& con = T.out();
  const int M = T.maximFPM;
  if (M < 1 || T.nparFPM < 1) return;
  const dvector prior = PriorNumberGenes(M, T.priorFPM, "priorFPM");
  dvector post(Z(M + 1), 0.0);
  // The number of genes of a sample is the nFPM column of genpar.out (the
  // sampler's own count), or else the genes gfpm.out lists; a printed
  // frequency of 0.000 says nothing (a present gene may have it).
  const int N = T.ntraits, c = N * (N + 1) / 2;
  const size_t col = Z(N + 3 * c + 1);
  const bool from_genpar = T.genparR == T.ifpmR && T.genparC > static_cast<int>(col);
  const bool from_gfpm = static_cast<int>(T.nfpm_gfpm.size()) == T.ifpmR;
  for (int r = T.frstrow; r < T.ifpmR; ++r) {
    int n = 0;
    if (from_genpar)
      n = static_cast<int>(std::lround(T.genpar[Z(r)][col]));
    else if (from_gfpm)
      n = T.nfpm_gfpm[Z(r)];
    else
      for (int s = 0; s < M; ++s) {
        const double* v = T.ifpm[Z(r)].data() + Z(s) * Z(T.nparFPM);
        n += std::any_of(v, v + T.nparFPM, [](double x) { return x != 0.0; });
      }
    post[Z(std::clamp(n, 0, M))] += 1.0;
  }
  const double n_rows = std::max(T.ifpmR - T.frstrow, 1);
  for (double& v : post) v = std::max(kFloor, v / n_rows);

  Section(T, "PRIOR & POSTERIOR & BAYES FACTOR (nFPM)");
  oprintf(con, "\n          ");
  CountHead(con, M);
  ProbRow(con, "\nprior     ", prior, M);
  ProbRow(con, "\nposterior ", post, M);
  oprintf(con, "\n\n               ");
  PairHead(con, M);
  oprintf(con, "\nBayesF        ");
  for (int n = 1; n <= M; ++n) {
    if (post[Z(n) - 1] > 0.01 || post[Z(n)] > 0.01) {
      // A prior that underflowed to 0 is floored like the QTL prior.
      const double bf = (post[Z(n)] / post[Z(n) - 1]) * (std::max(kFloor, prior[Z(n) - 1]) / std::max(kFloor, prior[Z(n)]));
      oprintf(con, " %5.1lf", TwoLnBF(bf));
    } else {
      oprintf(con, "%5s ", "NA");
    }
  }
  Interpretation(con);
}

void ConvergenceQTLnumber(TallyraContext& T) {
  std::ostream& con = T.out();
  const int M = T.maximQTL;
  const int n_inc = IncludedChromosomes(T);
  Section(T, "DIRECT CONVERGENCE RATE ESTIMATION (#QTL)");
  oprintf(con, "\n Ref: convergence rate of a Markov chain on a finite state space is set by the");
  oprintf(con, "\n      second largest eigenvalue of its transition matrix (Markov chain theory)");
  oprintf(con, "\n Implementation via SubDominant Eigenvalue Determination");
  oprintf(con, "\n Transitions between numbers of QTL are counted over consecutive retained samples");

  // Counts per retained row: genome and per chromosome.
  const int n_rows = std::max(T.iqtlR - T.frstrow, 0);
  imatrix counts(Z(n_rows));
  ivector genome(Z(n_rows), 0);
  for (int r = 0; r < n_rows; ++r) CountRow(T, T.frstrow + r, genome[Z(r)], counts[Z(r)]);
  const double pairs = n_rows > 1 ? n_rows - 1 : 1;

  auto transitions = [&](int c) {
    dmatrix P = allocmatrix(M + 1, M + 1);
    for (int r = 1; r < n_rows; ++r) {
      int later = c < 0 ? genome[Z(r)] : counts[Z(r)][Z(c)];
      int earlier = c < 0 ? genome[Z(r) - 1] : counts[Z(r) - 1][Z(c)];
      P[Z(std::min(later, M))][Z(std::min(earlier, M))] += 1.0;
    }
    for (auto& row : P)
      for (double& v : row) v /= pairs;
    return P;
  };

  // Genome matrix (the one chromosome when there is only one).
  {
    const dmatrix P = transitions(-1);
    double best = -1.0;
    int bk = 0, bl = 0;
    for (int k = 0; k <= M; ++k)
      for (int l = 0; l <= M; ++l)
        if (P[Z(k)][Z(l)] > best) {
          best = P[Z(k)][Z(l)];
          bk = k;
          bl = l;
        }
    ivector shown;
    for (int k = 0; k <= M; ++k) {
      bool any = false;
      for (int l = 0; l <= M; ++l) any = any || P[Z(k)][Z(l)] + P[Z(l)][Z(k)] > 0.005;
      if (any) shown.push_back(k);
    }
    oprintf(con, "%s", n_inc < 2 ? "\nChromosome-wide" : "\nGenome-wide");
    for (int k : shown) {
      oprintf(con, "\nmodel_Q%-3d", k);
      for (int l : shown) oprintf(con, " %6.3lf", P[Z(k)][Z(l)]);
    }
    if (bk != bl) oprintf(con, "\noff-diagonal %d %d highest transition value %lf", bk, bl, best);
  }

  oprintf(con, "\n");
  oprintf(con, "\n%-15s%15s%8s%12s%12s", "Group", "2nd DomEigVal", "[iter]", "thinning", "ECS");
  auto report = [&](int c) {
    dmatrix P = transitions(c);
    MinOccurSymMatrix(P, M + 1, 0.005);
    PermuteZeroRowsCols(P, M + 1, M + 1);
    const int m = Rows2One(P, M + 1, M + 1);
    double lambda = 1.0;
    const int iterations = SubdominantModulus(P, m, lambda);
    if (c >= 0)
      oprintf(con, "\n[%2d] %-10s", postproc::GroupNumber(T, c), T.chrom[Z(c)].name.c_str());
    else
      oprintf(con, "\n%4s %-10s", "", "genome");
    oprintf(con, "%15.3lf  [%4d]", lambda, iterations);
    if (lambda < 1e-5) {
      oprintf(con, "%10sNo Suggestion thinning factor", "");
    } else if (lambda < 0.99999) {
      const double t = -4.605170185988091 / std::log(lambda);
      oprintf(con, "%12d", static_cast<int>(t));
      oprintf(con, "%12d", t > 0.0 ? static_cast<int>(1 + T.effrows / t) : T.iqtlR);
    } else {
      oprintf(con, "\nNo Suggestion thinning factor");
    }
  };
  for (int c = 0; c < T.nchromosomes; ++c)
    if (T.chrom[Z(c)].included) report(c);
  if (n_inc > 1) report(-1);
}

NQTLTables MakeNQTLTables(const TallyraContext& T, const char* pair_sep) {
  NQTLTables out;
  const int M = T.maximQTL;
  if (T.postprob.empty()) return out;
  auto active = [&](int r) {
    for (int n = 0; n <= M; ++n)
      if (T.postprob[Z(r)][Z(n)] > 0.001) return true;
    return false;
  };
  std::vector<int> written;
  for (int r = 1; r <= T.nchromosomes; ++r)
    if (active(r)) written.push_back(r);
  // One group: its chromosome row equals the genome row, which is written
  // (labelled 0) instead.
  if (written.empty()) written.push_back(0);
  // K: the largest count with posterior above 0.001 in a written row. The
  // tables show counts 0 .. K and the Bayes-factor pairs up to K + 1 (the
  // pair above the top count tells how firmly one more QTL is rejected).
  int K = 0;
  for (int r : written)
    for (int n = 0; n <= M; ++n)
      if (T.postprob[Z(r)][Z(n)] > 0.001) K = std::max(K, n);
  const int pairs = std::min(K + 1, M);

  std::string head = "chrom";
  for (int n = 1; n <= pairs; ++n) head += strfmt(",%d%s%d", n, pair_sep, n - 1);
  out.bayes.push_back(head);
  head = "chrom";
  for (int n = 0; n <= K; ++n) head += strfmt(",%d", n);
  out.posterior.push_back(head);
  for (int r : written) {
    const int label = r == 0 ? 0 : postproc::GroupNumber(T, r - 1);
    std::string line = strfmt("%d", label);
    for (int n = 1; n <= pairs; ++n) {
      if (T.postprob[Z(r)][Z(n) - 1] + T.postprob[Z(r)][Z(n)] > 0.1)
        line += strfmt(",%.1lf", TwoLnBF(T.bayesfac[Z(r)][Z(n) - 1]));
      else
        line += strfmt(",%s", "NA");
    }
    out.bayes.push_back(line);
    line = strfmt("%d", label);
    for (int n = 0; n <= K; ++n) line += strfmt(r == 0 ? ",%.2lf" : ",%.3lf", T.postprob[Z(r)][Z(n)]);
    out.posterior.push_back(line);
  }
  return out;
}

void WriteNQTLcsv(TallyraContext& T) {
  const NQTLTables t = MakeNQTLTables(T, "_");
  if (t.bayes.empty()) return;
  CheckedOutFile bf = postproc::OpenWrite(postproc::InDir(T.project_dirP, "NQTL_BayesFac.csv"));
  for (const std::string& l : t.bayes) bf << l << '\n';
  CheckedOutFile pp = postproc::OpenWrite(postproc::InDir(T.project_dirP, "NQTL_PostProb.csv"));
  for (const std::string& l : t.posterior) pp << l << '\n';
  postproc::Wrote(T, "NQTL_BayesFac.csv");
  postproc::Wrote(T, "NQTL_PostProb.csv");
}

}  // namespace morvane
