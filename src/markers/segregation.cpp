// Segregation check: the probability of every ordered genotype of an
// individual given its neighbours in the pedigree, the completion of missing
// and null-allele genotypes, and the deletion of the least probable
// inconsistent genotype, one at a time, until a locus pass finds nothing.
//
// Speed: the transmission probability of an ordered genotype factorises into
// one term per parent (each parent passes one allele independently, and the
// averages over missing alleles and over the two readings of a putative null
// are averages over independent choices), so a neighbourhood costs
// O(n^2 * (1 + offspring)) instead of the O(n^6) enumeration. Within a locus
// the outcome of every individual's check is cached; a change of a genotype
// (completion, deletion) invalidates exactly the individuals whose
// neighbourhood reads it: the individual itself, its parents, its offspring
// and the other parents of its offspring. Results are those of recomputing
// everything in every pass.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "markers/marker_common.h"
#include "markers/markers.h"
#include "numlib/format.h"

namespace morvane {

namespace {

size_t sz(int i) { return static_cast<size_t>(i); }

// ---- Transmission -----------------------------------------------------------

struct Rates {
  int n = 1;
  double g = 1.0;    // probability of passing the allele itself
  double e = 0.0;    // probability of passing one particular other allele
  double avg = 1.0;  // average over the n codes of a missing allele
};

Rates make_rates(int n, double alpha) {
  Rates r;
  r.n = n;
  r.g = 1.0 - alpha;
  r.e = n < 2 ? alpha : alpha / (n - 1);
  r.avg = (r.g + (n - 1) * r.e) / n;
  return r;
}

// Allele value as a code 1..n: null alleles (-1, -2, or beyond n) read as the
// null allele n; 0 for a missing allele.
inline int code_of(int v, int n) {
  if (v == 99) return 0;
  if (v < 0 || v > n) return n;
  return v;
}

// Probability that a parent with alleles (a, b) (codes, 0 missing) passes
// code c.
inline double pass_prob(const Rates& r, int a, int b, int c) {
  const double ha = a == 0 ? r.avg : (c == a ? r.g : r.e);
  const double hb = b == 0 ? r.avg : (c == b ? r.g : r.e);
  return 0.5 * (ha + hb);
}

// Gamete vector T[1..n] of a parent with raw alleles (a, b); a second allele
// -1 (putative null) averages over (a, n) and (a, a).
void gamete_vector(const Rates& r, int a, int b, double* T) {
  const int n = r.n;
  const int ca = code_of(a, n);
  if (b == -1) {
    for (int c = 1; c <= n; ++c) T[c] = 0.5 * (pass_prob(r, ca, n, c) + pass_prob(r, ca, ca, c));
  } else {
    const int cb = code_of(b, n);
    for (int c = 1; c <= n; ++c) T[c] = pass_prob(r, ca, cb, c);
  }
}

// ---- Literal enumerations (reference forms) ---------------------------------

double enumerate_missing(int c1, int c2, int p[4], int n, double alpha) {
  for (int k = 0; k < 4; ++k) {
    if (p[k] != 99) continue;
    double sum = 0.0;
    for (int v = 1; v <= n; ++v) {
      p[k] = v;
      sum += enumerate_missing(c1, c2, p, n, alpha);
    }
    p[k] = 99;
    return sum / n;
  }
  return probaafromaaaa(c1, c2, p[0], p[1], p[2], p[3], n, alpha);
}

}  // namespace

double probaafromaaaa(int c1, int c2, int p1a, int p1b, int p2a, int p2b, int n, double alpha) {
  const double g = 1.0 - alpha;
  const double e = n < 2 ? alpha : alpha / (n - 1);
  return 0.25 * ((c1 == p1b ? g : e) + (c1 == p1a ? g : e)) * ((c2 == p2a ? g : e) + (c2 == p2b ? g : e));
}

double probaafromGG(int c1, int c2, int p1a, int p1b, int p2a, int p2b, int n, double alpha) {
  int p[4] = {p1a, p1b, p2a, p2b};
  return enumerate_missing(c1, c2, p, n, alpha);
}

double probaafromGG_nullA(int c1, int c2, int p1a, int p1b, int p2a, int p2b, int n, double alpha) {
  // Members that may be read as homozygous for their first allele: child,
  // first parent, second parent (second allele -1).
  const int first[3] = {c1, p1a, p2a};
  const bool putative[3] = {c2 == -1, p1b == -1, p2b == -1};
  auto as_code = [n](int v) { return v == -1 || v == -2 ? n : v; };
  int members[3], m = 0;
  for (int k = 0; k < 3; ++k)
    if (putative[k]) members[m++] = k;
  double total = 0.0;
  for (int subset = 0; subset < (1 << m); ++subset) {
    int g[6] = {as_code(c1), as_code(c2), as_code(p1a), as_code(p1b), as_code(p2a), as_code(p2b)};
    for (int j = 0; j < m; ++j) {
      if (!(subset & (1 << j))) continue;
      const int who = members[j];
      g[2 * who + 1] = as_code(first[who]);
    }
    int p[4] = {g[2], g[3], g[4], g[5]};
    total += enumerate_missing(g[0], g[1], p, n, alpha);
  }
  return total / (1 << m);
}

namespace {

// ---- Neighbourhood ----------------------------------------------------------

struct Distortion {
  bool flagged = false;
  int count = 0;
  double log_o = 0.0;
};

struct SegContext {
  Run& run;
  int locus = 0;
  const MarkerLocus* L = nullptr;
  Rates r;
  const mk::OffspringLists* kids = nullptr;
  // Scratch (n + 1 long, index 1..n), allocated once per locus.
  std::vector<double> t1, t2, tm;
  std::vector<double> ts;  // kept all zero between uses

  SegContext(Run& run_, const mk::OffspringLists& k) : run(run_), kids(&k) {}

  void set_locus(int m) {
    locus = m;
    L = &run.mrkrlcs[sz(m)];
    r = make_rates(std::max(L->n_alleles, 1), run.par.MSegAlpha);
    t1.assign(sz(r.n + 1), 0.0);
    t2.assign(sz(r.n + 1), 0.0);
    tm.assign(sz(r.n + 1), 0.0);
    ts.assign(sz(r.n + 1), 0.0);
  }
};

bool is_ordinary(const MarkerLocus& L, int v) {
  const int n = L.n_alleles;
  if (v < 1 || v > n) return false;
  return !((L.has_putative_null || L.has_confirmed_null) && v == n);
}

void normalise(double* mat, int nn) {
  double total = 0.0;
  for (int k = 0; k < nn; ++k) total += mat[k];
  if (total > 0.0)
    for (int k = 0; k < nn; ++k) mat[k] /= total;
}

// Fills mat (n * n) for individual I; returns what the distortion check found.
Distortion fill_neighbourhood(SegContext& c, int I, double* mat) {
  const Rates& r = c.r;
  const int n = r.n;
  const int nn = n * n;
  const MarkerLocus& L = *c.L;
  const auto& A1 = L.allele1;
  const auto& A2 = L.allele2;
  Run& run = c.run;

  for (int k = 0; k < nn; ++k) mat[k] = 1.0 / nn;

  // Parents. An unknown parent has two missing alleles.
  const int p1 = mk::first_parent(run, I);
  if (p1 >= 0) {
    const int p2 = mk::second_parent(run, I);
    const int q[4] = {A1[sz(p1)], A2[sz(p1)], p2 >= 0 ? A1[sz(p2)] : 99, p2 >= 0 ? A2[sz(p2)] : 99};
    if (q[0] != 99 || q[1] != 99 || q[2] != 99 || q[3] != 99) {
      gamete_vector(r, q[0], q[1], c.t1.data());
      gamete_vector(r, q[2], q[3], c.t2.data());
      for (int a = 1; a <= n; ++a) {
        double* row = mat + (a - 1) * n - 1;
        const double ta = c.t1[sz(a)];
        for (int b = 1; b <= n; ++b) row[b] *= ta * c.t2[sz(b)];
      }
      normalise(mat, nn);
    }
  }

  // Offspring with a complete genotype, each with its other parent as first
  // parent and I as second parent.
  int contributed = 0;
  const double hg = 0.5 * (r.g - r.e);
  for (int k = c.kids->begin(I); k < c.kids->end(I); ++k) {
    const int O = c.kids->child[sz(k)];
    const int o1 = A1[sz(O)], o2 = A2[sz(O)];
    if (o1 == 99 || o2 == 99) continue;
    ++contributed;
    const int mate = c.kids->mate[sz(k)];
    const bool self = mate == I;
    if (!self) {
      if (mate >= 0)
        gamete_vector(r, A1[sz(mate)], A2[sz(mate)], c.tm.data());
      else
        std::fill(c.tm.begin(), c.tm.end(), r.avg);
    }
    const int i1 = code_of(o1, n), i2 = code_of(o2, n);
    const bool mix1 = o2 == -1;  // child (o1, o2) read also as (o1, o1)
    const bool mix2 = o1 == -1;  // child (o2, o1) read also as (o2, o2)
    double total = 0.0;
    if (self) {
      for (int a = 1; a <= n; ++a) {
        double* row = mat + (a - 1) * n - 1;
        for (int b = 1; b <= n; ++b) {
          // Gamete of candidate (a, b) at code x: e + (g - e)/2 * ([x==a] + [x==b]).
          auto TI = [&](int x) { return r.e + hg * ((x == a) + (x == b)); };
          const double m1 = TI(i1), m2 = TI(i2);
          const double f1 = mix1 ? 0.5 * (m1 * TI(n) + m1 * TI(i1)) : m1 * TI(i2);
          const double f2 = mix2 ? 0.5 * (m2 * TI(n) + m2 * TI(i2)) : m2 * TI(i1);
          row[b] *= f1 + f2;
          total += row[b];
        }
      }
    } else {
      // The factor is linear in the candidate's gamete probabilities, so it
      // has the form C + s[a] + s[b], with s nonzero at i1, i2 and n only.
      const double m1 = c.tm[sz(i1)], m2 = c.tm[sz(i2)];
      double C = 0.0;
      double* s = c.ts.data();
      auto add = [&](double w, int x) {
        C += w * r.e;
        s[x] += w * hg;
      };
      if (mix1) {
        add(0.5 * m1, n);
        add(0.5 * m1, i1);
      } else {
        add(m1, i2);
      }
      if (mix2) {
        add(0.5 * m2, n);
        add(0.5 * m2, i2);
      } else {
        add(m2, i1);
      }
      for (int a = 1; a <= n; ++a) {
        double* row = mat + (a - 1) * n - 1;
        const double ca = C + s[a];
        for (int b = 1; b <= n; ++b) {
          row[b] *= ca + s[b];
          total += row[b];
        }
      }
      s[i1] = s[i2] = s[n] = 0.0;
    }
    if (total > 0.0) {
      const double inv = 1.0 / total;
      for (int q = 0; q < nn; ++q) mat[q] *= inv;
    }
  }

  Distortion d;
  d.count = contributed;
  const int x = A1[sz(I)], y = A2[sz(I)];
  if (contributed > 10 && x != y && is_ordinary(L, x) && is_ordinary(L, y)) {
    const double h = std::max(mat[(x - 1) * n + (x - 1)], mat[(y - 1) * n + (y - 1)]);
    const double o = mat[(x - 1) * n + (y - 1)] + mat[(y - 1) * n + (x - 1)];
    if (o > 1e-100 && h > 100.0 * o) {
      d.flagged = true;
      d.log_o = std::log(o);
      if (run.par.MSegDelta > 0) {
        mat[(x - 1) * n + (y - 1)] = h;
        normalise(mat, nn);
      }
    }
  }

  if (mk::is_inbred_designation(run.obs[sz(I)].parent2)) {
    const double factor = run.par.PrbHtzInb < 1e-6 ? 1e6 : 1.0 / run.par.PrbHtzInb;
    for (int a = 0; a < n; ++a) mat[a * n + a] *= factor;
    normalise(mat, nn);
  }
  return d;
}

void log_distortion(mk::MarkerLog& log, const Run& run, const MarkerLocus& L, int I, const Distortion& d) {
  if (!d.flagged || !log.on()) return;
  log.printf("\nSeg_Distortion\t%20s\t%20s, %3d\t%.3lf", run.obs[sz(I)].name.c_str(), L.name.c_str(), d.count, d.log_o);
}

// ---- Check of one individual ------------------------------------------------

struct Outcome {
  bool valid = false;
  int M = 0, E = 0, N = 0, U = 0;
  bool error = false;
  double p = 1.0;
  int cand0 = 0, cand1 = 0;
  Distortion dist;
};

void evaluate(const SegContext& c, int I, const double* mat, Outcome& out) {
  const MarkerLocus& L = *c.L;
  const int n = c.r.n;
  const int nn = n * n;
  auto at = [&](int a, int b) { return mat[(a - 1) * n + (b - 1)]; };
  const int a0 = L.allele1[sz(I)], a1 = L.allele2[sz(I)];
  out.M = (a0 == 99 && a1 == 99) ? 3 : a0 == 99 ? 1 : a1 == 99 ? 2 : 0;
  out.E = 1;
  for (int k = 0; k < nn; ++k)
    if (mat[k] >= kSegAccept) {
      out.E = 0;
      break;
    }
  out.N = 0;
  out.U = 0;
  out.p = 1.0;
  out.cand0 = out.cand1 = 0;

  if (out.M == 0) {
    const int i0 = code_of(a0, n);
    if (a1 == -1) {
      if (!(at(i0, i0) >= kSegAccept || at(i0, n) >= kSegAccept || at(n, i0) >= kSegAccept)) {
        out.E = 2;
        out.p = std::max(at(i0, n), at(n, i0));
      }
    } else {
      const int i1 = code_of(a1, n);
      if (!(at(i0, i1) >= kSegAccept || at(i1, i0) >= kSegAccept)) {
        out.E = 3;
        out.p = std::max(at(i0, i1), at(i1, i0));
      }
    }
  } else if (out.M < 3) {
    const int x = code_of(out.M == 1 ? a1 : a0, n);
    double p = 0.0;
    bool found = false;
    for (int k = 1; k <= n; ++k) {
      if (at(x, k) > kSegAccept || at(k, x) > kSegAccept) {
        p += std::max(at(x, k), at(k, x));
        found = true;
      }
    }
    if (found) {
      out.p = p;
    } else {
      out.E = out.M == 1 ? 4 : 5;
      out.p = 0.0;
    }
  }
  out.error = out.E > 0 && out.M < 3;

  const bool putative_locus = L.has_putative_null != 0;
  if (out.M > 0) {
    const bool inbred = mk::is_inbred_designation(c.run.obs[sz(I)].parent2);
    for (int k = 1; k <= n; ++k) {
      for (int l = 1; l <= n; ++l) {
        if (k == l) {
          if (at(k, k) > kSegImpute) {
            out.U = 3;
            out.cand0 = out.cand1 = k;
          }
          if (inbred && at(k, k) > kSegImputeInbred) {
            out.U = 4;
            out.cand0 = out.cand1 = k;
          }
        } else if (k < l && at(k, l) + at(l, k) > kSegImpute) {
          out.U = 2;
          out.cand0 = k;
          out.cand1 = l;
          if (putative_locus && (k == n || l == n)) out.N = 2;
        }
      }
    }
    if (out.M < 3) {
      const int x = code_of(out.M == 1 ? a1 : a0, n);
      double s = at(x, x);
      for (int k = 1; k <= n; ++k)
        if (k != x) s += at(x, k) + at(k, x);
      if (at(x, x) > kSegImpute * s) {
        out.U = 6;
        out.cand0 = out.cand1 = x;
      }
      for (int k = 1; k <= n; ++k) {
        if (k != x && at(x, k) + at(k, x) > kSegImpute * s) {
          out.U = 5;
          out.cand0 = x;
          out.cand1 = k;
        }
      }
    }
  }

  if (putative_locus) {
    if (out.M == 0 && a1 == -1) {
      const int i0 = code_of(a0, n);
      const bool with_null = at(i0, n) > kSegAccept || at(n, i0) > kSegAccept;
      if (at(i0, i0) <= kSegAccept && with_null) {
        out.cand0 = a0;
        out.cand1 = n;
        out.N = 2;
        out.U = 1;
      } else if (!with_null && at(i0, i0) > kSegAccept) {
        out.cand0 = out.cand1 = a0;
        out.U = 3;
      }
    }
    // Evidence for a null allele: something is possible, but nothing made of
    // ordinary alleles only. Does not override the stronger evidence N = 2.
    if (out.N == 0) {
      bool any = false, ordinary = false;
      for (int a = 1; a <= n && !ordinary; ++a)
        for (int b = 1; b <= n; ++b) {
          if (at(a, b) <= kSegAccept) continue;
          any = true;
          if (a < n && b < n) {
            ordinary = true;
            break;
          }
        }
      if (any && !ordinary) out.N = 1;
    }
  }
}

// ---- Log texts --------------------------------------------------------------

void explanation_block(mk::MarkerLog& log, const Run& run, int stage) {
  if (!log.on()) return;
  std::string t = mk::banner(std::string("MARKER SEGREGATION CHECK") +
                             (stage >= 1 ? " - with modifications" : " - no modifications")) +
                  "\n" + mk::kDash79;
  t += strfmt("\nNOTE: Prob(non Mend Segr) = %lf", run.par.MSegAlpha);
  t += strfmt("\nNOTE: Neutralize Segr Dist= %d", run.par.MSegDelta);
  if (run.par.PrbHtzInb != 0.0) t += strfmt("\nNOTE: Prob(HtzGtpInb)     = %lf", run.par.PrbHtzInb);
  t += strfmt("\nNOTE: Threshold prob to accept configuration = %lf", kSegAccept);
  t += strfmt("\nNOTE: Threshold prob to impute configuration = %lf", kSegImpute);
  const std::string stars(65, '*');
  t += "\n\n" + stars;
  t += "\nExplanation:"
       "\n IND       : name of individual"
       "\n A1        : allele 1"
       "\n A2        : allele 2"
       "\n P(A1A2)   : probability genotype A1A2 conditional on genotypes"
       "\n             of its neighbors, i.e, parents, offspring & mates"
       "\n (<-)      : indicator for observed marker genotype"
       "\nFormat:"
       "\nIND"
       "\n  A1 A2     P(A1A2) (<-)"
       "\nNote:";
  t += strfmt("\n Printed only if P(A1A2) > %.4lf (threshold probability)", kSegAccept);
  t += "\n";
  t += "\nMENU codes:"
       "\nM 'missing'     1=1st allele missing;"
       "\n                2=2nd allele missing;"
       "\n                3=both alleles missing"
       "\nE 'error'       1=no consistent genotype possible"
       "\n                2=putative null-allele genotype inconsistent"
       "\n                3=genotype inconsistent"
       "\n                4=partially observed genotype(1st) inconsistent"
       "\n                5=partially observed genotype(2nd) inconsistent"
       "\nN 'null allele' 1=evidence for null-allele"
       "\n                2=evidence for consistent (unique) null-allele"
       "\nU 'unique'      1=confirmation null-allele genotype"
       "\n                2=completion of (partial) missing genotype"
       "\n                3=homozygote genotype"
       "\n                4=homozygote genotype for inbred population";
  t += "\n" + stars + "\n";
  log.put(t);
}

constexpr const char* kDash60 = "------------------------------------------------------------";

double minus_log_p(double p) { return -std::log(std::max(p, 1e-240)); }

}  // namespace

void NeighborhoodSet(Run& run, int individual, int locus, std::vector<double>& matrix) {
  mk::OffspringLists kids;
  kids.build(run);
  SegContext c(run, kids);
  c.set_locus(locus);
  matrix.assign(sz(c.r.n * c.r.n), 0.0);
  const Distortion d = fill_neighbourhood(c, individual, matrix.data());
  mk::MarkerLog log(run);
  log_distortion(log, run, *c.L, individual, d);
}

void MarkerSegregation(Run& run, int stage, SegregationMemo* memo) { mk::marker_segregation(run, stage, true, memo); }

void mk::marker_segregation(Run& run, int stage, bool use_cache, SegregationMemo* memo) {
  mk::console_banner(run, "MARKER SEGREGATION CHECK");
  const char* stage_line;
  switch (stage) {
    case 0:
      stage_line = "\n  (0) no modifications, except Confirmed null-alleles";
      break;
    case 1:
      stage_line = "\n  (1) with modifications";
      break;
    case 2:
      stage_line = "\n  (2) prob(MSegError) set to zero";
      break;
    case 3:
      stage_line = "\n  (3) putative Null alleles to homozygotes";
      break;
    default:
      stage_line = "\n  (*) warning: unknown stage in function MarkerSegregation()";
      break;
  }
  run.con() << stage_line;
  run.con().flush();
  mk::MarkerLog log(run);
  log.put(stage_line);
  explanation_block(log, run, stage);

  const int ni = static_cast<int>(run.obs.size());
  mk::OffspringLists kids;
  kids.build(run);
  SegContext c(run, kids);

  // Individuals whose neighbourhood reads the genotype of J: J, its parents,
  // its offspring and the other parents of its offspring.
  std::vector<int> aff_start(sz(ni) + 1, 0), aff;
  {
    std::vector<int> tmp;
    for (int J = 0; J < ni; ++J) {
      tmp.clear();
      tmp.push_back(J);
      for (int p : {mk::first_parent(run, J), mk::second_parent(run, J)})
        if (p >= 0) tmp.push_back(p);
      for (int k = kids.begin(J); k < kids.end(J); ++k) {
        tmp.push_back(kids.child[sz(k)]);
        if (kids.mate[sz(k)] >= 0) tmp.push_back(kids.mate[sz(k)]);
      }
      std::sort(tmp.begin(), tmp.end());
      tmp.erase(std::unique(tmp.begin(), tmp.end()), tmp.end());
      aff.insert(aff.end(), tmp.begin(), tmp.end());
      aff_start[sz(J) + 1] = static_cast<int>(aff.size());
    }
  }
  std::vector<char> checked(sz(ni), 0);
  for (int i = 0; i < ni; ++i) checked[sz(i)] = mk::first_parent(run, i) >= 0 || kids.has_offspring(i);

  // A pass visits the individuals in data-file order. Only an individual
  // whose neighbourhood changed since its last check can change anything on
  // its visit (every other visit repeats the cached outcome, and the code
  // updates of an outcome are idempotent), so a pass visits exactly those:
  // `cur` is a min-heap of the individuals still to visit in this pass,
  // `nxt` the ones a change behind the pass position marks for the next.
  // With use_cache = false every checked individual is visited in every pass
  // (the plain procedure).
  std::vector<Outcome> cache(sz(ni));
  std::vector<int> cur, nxt;
  std::vector<char> in_cur(sz(ni), 0), in_nxt(sz(ni), 0);
  int pos = -1;
  // While completions are checked again only incomplete genotypes (and
  // putative nulls) can change: the others need no visit.
  bool only_incomplete = false;
  const MarkerLocus* cur_locus = nullptr;
  auto mark = [&](int J) {
    if (!checked[sz(J)]) return;
    if (only_incomplete) {
      const int a = cur_locus->allele1[sz(J)], b = cur_locus->allele2[sz(J)];
      if (a != 99 && b != 99 && b != -1) return;
    }
    if (J > pos) {
      if (in_cur[sz(J)]) return;
      in_cur[sz(J)] = 1;
      cur.push_back(J);
      std::push_heap(cur.begin(), cur.end(), std::greater<int>());
    } else if (!in_nxt[sz(J)]) {
      in_nxt[sz(J)] = 1;
      nxt.push_back(J);
    }
  };
  auto invalidate = [&](int J) {
    for (int k = aff_start[sz(J)]; k < aff_start[sz(J) + 1]; ++k) mark(aff[sz(k)]);
  };
  // The putative errors of the pass, each with its outcome at its last
  // visit; the first element is the one to delete (smallest p, ties to the
  // later individual: offspring come after their parents, so a child that
  // fits neither parent loses its genotype rather than a parent).
  // A heap with lazy removal (an entry is live while its version is the
  // individual's current one), so that no visit allocates.
  struct ErrorEntry {
    double p;
    int individual;
    unsigned version;
  };
  // Heap order: the top entry has the smallest p, among equal p the largest
  // individual index.
  auto worse_later = [](const ErrorEntry& x, const ErrorEntry& y) {
    return x.p > y.p || (x.p == y.p && x.individual < y.individual);
  };
  std::vector<ErrorEntry> errors;
  std::vector<unsigned> error_version(sz(ni), 0);
  std::vector<char> in_errors(sz(ni), 0);
  int live_errors = 0;
  auto drop_error = [&](int I) {
    if (!in_errors[sz(I)]) return;
    ++error_version[sz(I)];
    in_errors[sz(I)] = 0;
    --live_errors;
  };
  auto add_error = [&](int I, double p) {
    in_errors[sz(I)] = 1;
    ++live_errors;
    errors.push_back({p, I, error_version[sz(I)]});
    std::push_heap(errors.begin(), errors.end(), worse_later);
  };
  // The live top entry (the heap must hold a live entry).
  auto worst_error = [&]() -> const ErrorEntry& {
    while (!in_errors[sz(errors.front().individual)] ||
           errors.front().version != error_version[sz(errors.front().individual)]) {
      std::pop_heap(errors.begin(), errors.end(), worse_later);
      errors.pop_back();
    }
    return errors.front();
  };
  // Completions standing at the current locus: record slot per individual.
  std::vector<int> comp_slot(sz(ni), -1);
  SegregationMemo local_memo;
  SegregationMemo& completions = memo ? *memo : local_memo;
  if (completions.loci.size() != run.mrkrlcs.size()) completions.loci.resize(run.mrkrlcs.size());

  std::vector<double> mat;
  std::vector<std::string> text;  // allele texts 1..n of the locus
  const bool inbred_pop = run.par.inbred_population != 0;
  int total_completions = 0, total_withdrawn = 0;
  bool any_deletion = false;

  for (int m = 0; m < static_cast<int>(run.mrkrlcs.size()); ++m) {
    MarkerLocus& L = run.mrkrlcs[sz(m)];
    auto& A1 = L.allele1;
    auto& A2 = L.allele2;
    auto& code = L.error_code;
    const int n = L.n_alleles;
    if (n < 1) {
      oprintf(run.con(), "\nWARNING: no alleles for marker %s", L.name.c_str());
      std::fill(code.begin(), code.end(), 5);
      continue;
    }
    if (log.on()) {
      std::string h = strfmt("\n\nLocusName %-20s (%d)", L.name.c_str(), m + 1);
      for (int k = 1; k <= n; ++k) h += strfmt("%s%4d", k == 1 ? "\n " : " ", k);
      h += "  ;alleles coded in Morvane";
      for (int k = 1; k <= n; ++k) h += strfmt("%s%4d", k == 1 ? "\n " : " ", L.allele_labels[sz(k - 1)]);
      h += "  ;alleles original in data\n";
      log.put(h);
      text.assign(sz(n + 1), std::string());
      for (int k = 1; k <= n; ++k) text[sz(k)] = StringMarkerAllele(run, m, k);
    }
    c.set_locus(m);
    mat.assign(sz(n * n), 0.0);
    std::vector<Completion>& records = completions.loci[sz(m)];
    for (size_t r = 0; r < records.size(); ++r) comp_slot[sz(records[r].individual)] = static_cast<int>(r);
    int locus_completions = 0;
    bool locus_deleted = false;
    const size_t earlier_completions = records.size();
    const int null_confirmed_before = L.has_confirmed_null;
    int pass_completions = 0;
    std::string putative;  // "Putative deletion" block of the pass

    for (int I = 0; I < ni; ++I)
      if (!checked[sz(I)]) code[sz(I)] = mk::genotype_missing(A1[sz(I)], A2[sz(I)]) ? 5 : 0;

    // One visit: (re)check individual I and apply what the stage does with
    // the outcome.
    auto visit = [&](int I, bool log_checks) {
      if (A1[sz(I)] == -2 || A2[sz(I)] == -2) {
        if (A1[sz(I)] == -2) A1[sz(I)] = n;
        if (A2[sz(I)] == -2) A2[sz(I)] = n;
        invalidate(I);
      }
      Outcome& out = cache[sz(I)];
      out.dist = fill_neighbourhood(c, I, mat.data());
      evaluate(c, I, mat.data(), out);
      log_distortion(log, run, L, I, out.dist);
      drop_error(I);
      if (out.error) {
        add_error(I, out.p);
        if (log.on() && log_checks)
          putative += strfmt("\n%20s %12s %8.2lf", run.obs[sz(I)].name.c_str(), L.name.c_str(), minus_log_p(out.p));
      }
      const int M = out.M, E = out.E, N = out.N, U = out.U;
      const bool want_log = log.on() && log_checks &&
                            (E > 0 || run.par.writeMSI != 0 || (stage >= 1 && U > 0 && !inbred_pop) || N == 2);

      if (stage == 0) {
        if (out.error) code[sz(I)] = 6;
      } else {
        auto& cd = code[sz(I)];
        const bool replace = (U > 0 && M > 0) || N == 2 || (U == 3 && M == 0);
        if (replace) {
          if (comp_slot[sz(I)] < 0) {
            comp_slot[sz(I)] = static_cast<int>(records.size());
            records.push_back({I, static_cast<int>(A1[sz(I)]), static_cast<int>(A2[sz(I)]), static_cast<int>(cd)});
          }
          A1[sz(I)] = out.cand0;
          A2[sz(I)] = out.cand1;
          ++pass_completions;
          ++locus_completions;
          const bool orig_missing = mk::genotype_missing(L.orig_allele1[sz(I)], L.orig_allele2[sz(I)]);
          if (N == 2 || (U == 3 && M == 0)) {
            cd = 3;
          } else if (cd == 7) {
            cd = orig_missing ? 1 : 2;
          } else if (orig_missing) {
            cd = 1;
          } else if (log.on()) {
            log.printf("\nWARNING in coding marker consistency\n Individual  %s\n Marker      %s\n CurrentCode %d",
                       run.obs[sz(I)].name.c_str(), L.name.c_str(), static_cast<int>(cd));
            log.printf("\n Original GTP %s,%s", StringMarkerAllele(run, m, L.orig_allele1[sz(I)]).c_str(),
                       StringMarkerAllele(run, m, L.orig_allele2[sz(I)]).c_str());
          }
          invalidate(I);
        }
        if (N == 2 && !L.has_confirmed_null) {
          L.has_confirmed_null = 1;
          for (int J = 0; J < ni; ++J) mark(J);
        }
        if (M > 0) {
          if (out.error) {
            if (cd != 7) cd = 9;
          } else if (cd == 9) {
            cd = 5;
          }
        }
        if (!out.error && cd == -1) cd = M == 0 ? 0 : 5;
      }

      if (want_log) {
        std::string t =
            strfmt("\n%-20s%-20s%6s,%-6s%6s,%-6s", run.obs[sz(I)].name.c_str(), L.name.c_str(),
                   StringMarkerAllele(run, m, L.orig_allele1[sz(I)]).c_str(),
                   StringMarkerAllele(run, m, L.orig_allele2[sz(I)]).c_str(),
                   StringMarkerAllele(run, m, A1[sz(I)]).c_str(), StringMarkerAllele(run, m, A2[sz(I)]).c_str());
        if (M || E || N || U) t += strfmt(" (MENU=%d%d%d%d)", M, E, N, U);
        const int c0 = A1[sz(I)] == 99 ? 0 : code_of(A1[sz(I)], n);
        const int c1 = A2[sz(I)] == 99 ? 0 : code_of(A2[sz(I)], n);
        for (int a = 1; a <= n; ++a)
          for (int b = 1; b <= n; ++b) {
            const double v = mat[sz((a - 1) * n + (b - 1))];
            if (v < kSegAccept) continue;
            t += strfmt("\n%6s %-6s %.4lf", text[sz(a)].c_str(), text[sz(b)].c_str(), v);
            if (a == c0 && b == c1) t += " (<-)";
          }
        log.put(t);
      }
    };

    // Passes until one finds neither an error nor a completion; at stages
    // >= 1 each pass with errors ends with the deletion of the worst one
    // (when allow_delete). A deletion is followed by at most a few completion
    // passes; the bound only stops a locus that would never settle.
    auto run_passes = [&](bool allow_delete, bool log_checks) {
      const long long max_passes = 4LL * ni + 100;
      long long passes = 0;
      for (;;) {
        ++passes;
        pass_completions = 0;
        if (!use_cache)
          for (int J = 0; J < ni; ++J) mark(J);
        putative.clear();
        if (log.on()) putative = strfmt("\n\n%-20s%20s", "Putative deletion: ", "-log(p)");
        while (!cur.empty()) {
          std::pop_heap(cur.begin(), cur.end(), std::greater<int>());
          const int I = cur.back();
          cur.pop_back();
          in_cur[sz(I)] = 0;
          pos = I;
          visit(I, log_checks);
        }
        // Changes from here on are seen by the next pass.
        pos = ni;
        auto next_pass = [&]() {
          for (int J : nxt) {
            in_nxt[sz(J)] = 0;
            in_cur[sz(J)] = 1;
            cur.push_back(J);
          }
          nxt.clear();
          std::make_heap(cur.begin(), cur.end(), std::greater<int>());
          pos = -1;
        };
        if (stage < 1) break;
        if (allow_delete && live_errors > 0 && passes < max_passes) {
          const int D = worst_error().individual;
          const double best_p = worst_error().p;
          auto& cd = code[sz(D)];
          if (cd == 1 || cd == 5 || cd == 9)
            cd = 9;
          else if (cd == 3 || cd == 4)
            cd = 8;
          else
            cd = 7;
          if (log.on()) {
            log.put(putative);
            log.printf("\n%s\nRealised deletion:\n", kDash60);
            log.printf("%20s %12s %8.2lf", run.obs[sz(D)].name.c_str(), L.name.c_str(), minus_log_p(best_p));
            log.printf(" %d %d", static_cast<int>(A1[sz(D)]), static_cast<int>(A2[sz(D)]));
            log.printf("\n%s\n", kDash60);
          }
          A1[sz(D)] = 99;
          A2[sz(D)] = 99;
          // A deleted completion is gone; a later completion of the
          // individual starts from the deleted state.
          if (comp_slot[sz(D)] >= 0) {
            records[sz(comp_slot[sz(D)])].individual = -1;
            comp_slot[sz(D)] = -1;
          }
          drop_error(D);
          invalidate(D);
          any_deletion = true;
          locus_deleted = true;
          next_pass();
          continue;
        }
        if (pass_completions > 0 && passes < max_passes) {
          next_pass();
          continue;
        }
        if (passes >= max_passes)
          oprintf(run.con(), "\nWARNING: segregation check of marker %s stopped after %lld passes", L.name.c_str(),
                  passes);
        break;
      }
      // Leave nothing marked for the next locus.
      for (int J : cur) in_cur[sz(J)] = 0;
      for (int J : nxt) in_nxt[sz(J)] = 0;
      cur.clear();
      nxt.clear();
      pos = -1;
    };

    for (int I = 0; I < ni; ++I) mark(I);
    run_passes(true, true);
    const int final_errors = live_errors;

    // A completion must not outlive the genotypes it was derived from: undo
    // every completion of the locus (back to the genotype and code it had
    // before), then complete again, without deletions, from the genotypes
    // as they are now. What the final genotypes of the neighbours do not
    // force stays as it was before its completion.
    // Without a deletion at the locus, without completions of earlier stages
    // and without a newly confirmed null allele, completing again would
    // retrace the stage's own completions from the same genotypes: skipped.
    int withdrawn = 0;
    const bool recheck = locus_deleted || earlier_completions > 0 || L.has_confirmed_null != null_confirmed_before;
    if (stage >= 1 && recheck) {
      std::vector<Completion> before;
      for (const Completion& r : records)
        if (r.individual >= 0) before.push_back({r.individual, static_cast<int>(A1[sz(r.individual)]),
                                                 static_cast<int>(A2[sz(r.individual)]), 0});
      if (!before.empty()) {
        cur_locus = &L;
        only_incomplete = true;
        for (const Completion& r : records) {
          if (r.individual < 0) continue;
          A1[sz(r.individual)] = r.allele1;
          A2[sz(r.individual)] = r.allele2;
          code[sz(r.individual)] = r.code;
          comp_slot[sz(r.individual)] = -1;
          invalidate(r.individual);
        }
        records.clear();
        const int counted = locus_completions;  // completions made again are not new ones
        run_passes(false, false);
        only_incomplete = false;
        locus_completions = counted;
        for (const Completion& b : before) {
          const int I = b.individual;
          if (comp_slot[sz(I)] >= 0 && A1[sz(I)] == b.allele1 && A2[sz(I)] == b.allele2) continue;
          ++withdrawn;
          // Stage 3 runs after the unresolved putative nulls were set to
          // missing: a putative null given back here goes the same way.
          if (stage >= 3 && comp_slot[sz(I)] < 0 && (A1[sz(I)] == -1 || A2[sz(I)] == -1)) {
            A1[sz(I)] = 99;
            A2[sz(I)] = 99;
            code[sz(I)] = 4;
          }
          if (log.on())
            log.printf("\nWithdrawn completion: %-20s %-12s %s,%s -> %s,%s", run.obs[sz(I)].name.c_str(),
                       L.name.c_str(), StringMarkerAllele(run, m, b.allele1).c_str(),
                       StringMarkerAllele(run, m, b.allele2).c_str(), StringMarkerAllele(run, m, A1[sz(I)]).c_str(),
                       StringMarkerAllele(run, m, A2[sz(I)]).c_str());
        }
      }
    }
    for (const Completion& r : records)
      if (r.individual >= 0) comp_slot[sz(r.individual)] = -1;
    records.erase(std::remove_if(records.begin(), records.end(), [](const Completion& r) { return r.individual < 0; }),
                  records.end());
    for (int J = 0; J < ni; ++J) drop_error(J);
    errors.clear();

    if (stage >= 1) {
      for (int I = 0; I < ni; ++I) {
        auto& cd = code[sz(I)];
        if (cd == -1) {
          if (mk::genotype_missing(A1[sz(I)], A2[sz(I)])) {
            cd = 5;
          } else {
            fatal("\nERROR in function MarkerSegregation() \n  error code == -1 (not defined) \n  IND %s\n  LCS %s",
                  run.obs[sz(I)].name.c_str(), L.name.c_str());
          }
        } else if (cd == 2) {
          const int o1 = L.orig_allele1[sz(I)], o2 = L.orig_allele2[sz(I)];
          if ((A1[sz(I)] == o1 && A2[sz(I)] == o2) || (A1[sz(I)] == o2 && A2[sz(I)] == o1)) {
            cd = 0;
            log.printf(
                "\nWARNING in function MarkerSegregation() \n  error code == 2 (OEA) but similar to original alleles"
                "\n  IND %s\n  LCS %s",
                run.obs[sz(I)].name.c_str(), L.name.c_str());
          }
        }
      }
    }
    log.printf("\nDetected segregation errors: %d", final_errors);
    log.printf("\nAugmented marker genotypes : %d", locus_completions);
    if (withdrawn > 0) log.printf("\nWithdrawn completions      : %d", withdrawn);
    if (final_errors > 0)
      oprintf(run.con(), "\n%d putative segregation errors for marker %s", final_errors, L.name.c_str());
    total_completions += locus_completions;
    total_withdrawn += withdrawn;
  }

  if (total_completions > 0)
    oprintf(run.con(), "\nAugmentation of incomplete marker genotypes (n=%d)", total_completions);
  if (any_deletion) oprintf(run.con(), "\nDeletion of erroneous marker genotypes");
  if (total_withdrawn > 0)
    oprintf(run.con(), "\nCompletions withdrawn because their support was deleted (n=%d)", total_withdrawn);
  oprintf(run.con(), "\n(see file '%s' for details)", kMarkerLogName);
}

}  // namespace morvane
