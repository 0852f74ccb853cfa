// Relationship files: the matrices of the inbred-line model on request
// (writeNRM 1 full, 2 triplets) and the founder representation of IBD mode.
#include <algorithm>
#include <fstream>

#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"
#include "polygenic/polygenic.h"

namespace morvane {

namespace {

// Caps both the rows and the columns that WriteFull prints, so a full file holds at most a 100000
// x 100000 block; the triplet files are not capped.
constexpr int kMaxPrinted = 100000;  // rows and columns of a full matrix file

// Maps a 1-based individual number, as stored in the list vectors and parent fields, to that
// plant's name; i must be at least 1.
const std::string& Name(const Run& run, int i) { return run.obs[static_cast<size_t>(i - 1)].name; }

CheckedOutFile Create(const Run& run, const char* name) { return CheckedOutFile(run.work_path(name)); }

// Dense A^-1 and its lower Cholesky factor (only for the files).
dmatrix DenseInverse(const TimWork& tw) {
  // Fills the dense matrix column by column from the sparse A^-1, which holds both triangles, so
  // each stored entry lands at its own row and column and the dense copy comes out symmetric.
  const int n = static_cast<int>(tw.listNRMa.size());
  dmatrix M = allocmatrix(n, n);
  for (int j = 0; j < n; ++j)
    for (SparseMat::InnerIterator it(tw.Ainv, j); it; ++it)
      M[static_cast<size_t>(it.row())][static_cast<size_t>(j)] = it.value();
  return M;
}

// Works on a copy so that M stays intact; after a failed chol the factor restarts from M, because
// chol has worked on L in place. With n == 0 nothing is factored and the empty copy is returned.
dmatrix Factor(Run& run, const dmatrix& M, int n, const char* routine) {
  dmatrix L = M;
  if (n > 0 && chol(L, n) != 0) {
    oprintf(run.con(), "\nFailure of Cholesky DC in '%s'", routine);
    oprintf(run.con(), "\nNow use modified Cholesky (=increase diagonals)");
    L = M;
    CholForceDiag(L, n);
  }
  return L;
}

// Full matrix file: head, optional names line, rows.
template <class RowFn>
void WriteFull(std::ostream& os, const std::string& head, const ivector* names, const Run& run, int n, RowFn row) {
  // The row callback must fill r with at least `shown` entries. The names line and every row stop
  // at `shown`, so with n = 150000 only the first 100000 rows and columns are printed.
  os << head;
  const int shown = std::min(n, kMaxPrinted);
  if (names != nullptr)
    for (int k = 0; k < shown; ++k) os << strfmt(" %8s", Name(run, (*names)[static_cast<size_t>(k)]).c_str());
  dvector r;
  for (int i = 0; i < shown; ++i) {
    row(i, r);
    os << '\n';
    for (int k = 0; k < shown; ++k) os << strfmt(" %8.4lf", r[static_cast<size_t>(k)]);
  }
}

// Triplet file: entries of each row that pass `keep`, the first of a row
// followed by the member's name.
// Relationship entries as "%.4lf" (A, D: positive entries) or "%8.4lf"
// (inverses and factors: non-zero entries).
template <class RowFn>
void WriteTriplets(std::ostream& os, const char* title, bool relationship, const ivector& names, const Run& run, int n,
                   RowFn row) {
  os << strfmt("\n\n;%s, triplet notation: int_row ; int_col ; double_val\n", title);
  // Relationship matrices keep only positive entries; inverses and factors keep every non-zero, so
  // the negative off-diagonals of A^-1 appear. Rows and columns are printed 1-based, and a row
  // with no kept entry prints nothing, not even its name.
  const auto keep = [relationship](double v) { return relationship ? v > 0.0 : v != 0.0; };
  dvector r;
  for (int i = 0; i < n; ++i) {
    row(i, r);
    bool first = true;
    for (int k = 0; k < n; ++k) {
      const double v = r[static_cast<size_t>(k)];
      if (!keep(v)) continue;
      os << (relationship ? strfmt("\n%6d %6d %.4lf", i + 1, k + 1, v) : strfmt("\n%6d %6d %8.4lf", i + 1, k + 1, v));
      if (first) os << strfmt(" ; %s", Name(run, names[static_cast<size_t>(i)]).c_str());
      first = false;
    }
  }
}

void CopyRow(const dmatrix& M, int i, dvector& r) { r = M[static_cast<size_t>(i)]; }

}  // namespace

// Needs the a-list, A^-1 and, when present, D and its inverse. Dominance files are written only
// when D is not empty, which holds only after CalcNRMdIL found at least one true hybrid.
void PrintNRM_InbredLines(Run& run) {
  TimWork& tw = *run.tim;
  const RunParams& par = run.par;
  const char* data = par.datafile.c_str();
  const int na = static_cast<int>(tw.listNRMa.size());
  const int nd = static_cast<int>(tw.listNRMd.size());
  const int ny = static_cast<int>(tw.listNRMy.size());
  const bool dom = !tw.D.empty();
  dvector y;
  // A is symmetric, so column i from NRMaColumn serves as row i. Each call is O(n) and shares y as
  // scratch.
  auto a_row = [&](int i, dvector& r) { NRMaColumn(tw, i, r, y); };
  const dmatrix Ai = DenseInverse(tw);
  // The factors of A^-1 and D^-1 are formed here only for the files; the model itself keeps AFchol
  // and Dchol.
  const dmatrix Aic = Factor(run, Ai, na, "CalcNRMaIL()");
  dmatrix Dic;
  if (dom) Dic = Factor(run, tw.Dinv, nd, "CalcNRMdIL()");
  auto ai_row = [&](int i, dvector& r) { CopyRow(Ai, i, r); };
  auto aic_row = [&](int i, dvector& r) { CopyRow(Aic, i, r); };
  auto d_row = [&](int i, dvector& r) { CopyRow(tw.D, i, r); };
  auto di_row = [&](int i, dvector& r) { CopyRow(tw.Dinv, i, r); };
  auto dic_row = [&](int i, dvector& r) { CopyRow(Dic, i, r); };
  // Incidence rows of the phenotyped plants.
  auto z_row = [&](int j, dvector& r) {
    r.assign(static_cast<size_t>(na), 0.0);
    for (int q : tw.za[static_cast<size_t>(j)])
      if (q >= 0) r[static_cast<size_t>(q)] += tw.zc[static_cast<size_t>(j)];
  };
  auto w_row = [&](int j, dvector& r) {
    r.assign(static_cast<size_t>(nd), 0.0);
    // With zd not yet built the row stays zero; otherwise a true hybrid gets 1 at its d-list
    // position.
    if (!tw.zd.empty() && tw.zd[static_cast<size_t>(j)] >= 0) r[static_cast<size_t>(tw.zd[static_cast<size_t>(j)])] = 1.0;
  };
  auto is_hybrid_row = [&](int j) { return tw.dpos[static_cast<size_t>(tw.listNRMy[static_cast<size_t>(j)] - 1)] >= 0; };
  // CalcNRMzIL sets 0.5 only for a plant that carries the mean of two distinct parents, so this
  // row is labelled with both parents rather than the plant.
  auto parents_row = [&](int j) { return tw.zc[static_cast<size_t>(j)] == 0.5; };

  // Each file lives in its own block, so its stream goes out of scope before the next file is
  // created.
  if (par.writeNRM == 1) {
    {
      CheckedOutFile os = Create(run, "NRMa.txt");
      WriteFull(os, strfmt("\n\n;NRMa (%s, n_indiv=%d) \n", data, na), &tw.listNRMa, run, na, a_row);
    }
    {
      CheckedOutFile os = Create(run, "NRMai.txt");
      WriteFull(os, strfmt("\n\n;NRMa-inverse (%s, n_indiv=%d) \n", data, na), nullptr, run, na, ai_row);
    }
    {
      CheckedOutFile os = Create(run, "NRMaic.txt");
      WriteFull(os, strfmt("\n\n;NRMa-inverse Cholesky(%s, n_indiv=%d) \n", data, na), nullptr, run, na, aic_row);
    }
    if (dom) {
      {
        CheckedOutFile os = Create(run, "NRMd.txt");
        WriteFull(os, strfmt("\n\n;NRMd (%s, n_indiv=%d) \n", data, nd), &tw.listNRMd, run, nd, d_row);
      }
      {
        CheckedOutFile os = Create(run, "NRMdi.txt");
        WriteFull(os, strfmt("\n\n;NRMd-inverse (%s, n_indiv=%d) \n", data, nd), nullptr, run, nd, di_row);
      }
      CheckedOutFile os = Create(run, "NRMdic.txt");
      WriteFull(os, strfmt("\n\n;NRMd-inverse Cholesky(%s, n_indiv=%d) \n", data, nd), nullptr, run, nd, dic_row);
    }
    {
      CheckedOutFile os = Create(run, "NRMz.txt");
      // One line per phenotyped plant with all na coefficients. The label names both parents for a
      // mean-of-parents row, with the second parent taken through CheckIDmother; otherwise it
      // names the plant itself.
      os << strfmt("; NRMz (%s, n_o=%d,n_indiv=%d) \n", data, ny, na);
      dvector r;
      for (int j = 0; j < ny; ++j) {
        z_row(j, r);
        for (double v : r) os << strfmt(" %4.1lf ", v);
        const int i = tw.listNRMy[static_cast<size_t>(j)];
        if (parents_row(j)) {
          const IndivRecord& o = run.obs[static_cast<size_t>(i - 1)];
          os << strfmt(" ; %s %s\n", Name(run, o.parent1).c_str(), Name(run, CheckIDmother(run, i)).c_str());
        } else {
          os << strfmt(" ; %s\n", Name(run, i).c_str());
        }
      }
    }
    if (dom) {
      CheckedOutFile os = Create(run, "NRMw.txt");
      os << strfmt("; NRMw (%s, n_o=%d,n_indiv=%d) \n", data, ny, nd);
      dvector r;
      for (int j = 0; j < ny; ++j) {
        w_row(j, r);
        for (double v : r) os << strfmt(" %4.1lf ", v);
        // Only true hybrids get a name; every other row of W is zero and ends bare.
        if (is_hybrid_row(j))
          os << strfmt(" ; %s\n", Name(run, tw.listNRMy[static_cast<size_t>(j)]).c_str());
        else
          os << '\n';
      }
    }
  } else if (par.writeNRM == 2) {
    {
      CheckedOutFile os = Create(run, "NRMa.trp");
      WriteTriplets(os, "NRMa", true, tw.listNRMa, run, na, a_row);
    }
    {
      CheckedOutFile os = Create(run, "NRMai.trp");
      WriteTriplets(os, "NRMa-inverse", false, tw.listNRMa, run, na, ai_row);
    }
    {
      CheckedOutFile os = Create(run, "NRMaic.trp");
      WriteTriplets(os, "Chol(NRMa-inverse)", false, tw.listNRMa, run, na, aic_row);
    }
    if (dom) {
      {
        CheckedOutFile os = Create(run, "NRMd.trp");
        WriteTriplets(os, "NRMd", true, tw.listNRMd, run, nd, d_row);
      }
      {
        CheckedOutFile os = Create(run, "NRMdi.trp");
        WriteTriplets(os, "NRMd-inverse", false, tw.listNRMd, run, nd, di_row);
      }
      CheckedOutFile os = Create(run, "NRMdic.trp");
      WriteTriplets(os, "Chol(NRMd-inverse)", false, tw.listNRMd, run, nd, dic_row);
    }
    // Incidence triplets keep only positive coefficients. The first entry of each row is labelled
    // with "-1" for a true hybrid, otherwise with the plant's name.
    auto incidence = [&](const char* file, const char* title, int cols, auto row) {
      CheckedOutFile os = Create(run, file);
      os << strfmt("%s, triplet notation: int_row ; int_col ; double_val\n", title);
      dvector r;
      for (int j = 0; j < ny; ++j) {
        row(j, r);
        bool first = true;
        for (int k = 0; k < cols; ++k) {
          if (!(r[static_cast<size_t>(k)] > 0.0)) continue;
          os << strfmt("\n%6d %6d %6.1lf", j + 1, k + 1, r[static_cast<size_t>(k)]);
          if (first)
            os << strfmt(" ; %8s", is_hybrid_row(j) ? "-1" : Name(run, tw.listNRMy[static_cast<size_t>(j)]).c_str());
          first = false;
        }
      }
    };
    incidence("NRMz.trp", "Z-matrix (NRM)", na, z_row);
    if (dom) incidence("NRMw.trp", "W-matrix (NRM)", nd, w_row);
  }
  // Written for every value of writeNRM. Each line holds the first trait's entry of obs[].y (0.0
  // when the plant has none), its 1-based y-list position and its name.
  CheckedOutFile os = Create(run, "NRMy.txt");
  for (int j = 0; j < ny; ++j) {
    const int i = tw.listNRMy[static_cast<size_t>(j)];
    const IndivRecord& o = run.obs[static_cast<size_t>(i - 1)];
    os << strfmt("\n%12.3lf ; %-5d %s", o.y.empty() ? 0.0 : o.y[0], j + 1, o.name.c_str());
  }
}

// Each individual's parents must precede it in obs, since row j reads A[k][s] and A[k][d] from
// rows filled earlier. An individual with either parent unknown counts as a founder: it gets
// diagonal 1, and its entries against earlier individuals stay 0.
void CalcNRMoutbred(Run& run) {
  const int n = static_cast<int>(run.obs.size());
  // Tabular method over all individuals; a designation counts as a selfing.
  dmatrix A = allocmatrix(n, n);
  ivector founders;
  for (int j = 0; j < n; ++j) {
    const IndivRecord& o = run.obs[static_cast<size_t>(j)];
    const int s = o.parent1 - 1;
    // A selfed, doubled-haploid or inbred designation makes both parents the first parent. For
    // example, selfing a founder s gives diagonal 1 + 0.5 * A[s][s] = 1.5 and A[j][s] = 0.5 * (1 +
    // 1) = 1.
    const int d = InbredDesignation(o.parent2) ? s : o.parent2 - 1;
    if (s < 0 || d < 0) {
      founders.push_back(j);
      A[static_cast<size_t>(j)][static_cast<size_t>(j)] = 1.0;
      continue;
    }
    for (int k = 0; k < j; ++k) {
      const double a = 0.5 * (A[static_cast<size_t>(k)][static_cast<size_t>(s)] + A[static_cast<size_t>(k)][static_cast<size_t>(d)]);
      A[static_cast<size_t>(j)][static_cast<size_t>(k)] = A[static_cast<size_t>(k)][static_cast<size_t>(j)] = a;
    }
    A[static_cast<size_t>(j)][static_cast<size_t>(j)] = 1.0 + 0.5 * A[static_cast<size_t>(s)][static_cast<size_t>(d)];
  }
  // Prints A between each listed row and every founder, one line per row, and sums each founder's
  // column into the absolute representation. With coancestry it also prints A/2 among the listed
  // rows.
  auto write = [&](const char* file, const char* title, const ivector& rows, bool coancestry) {
    CheckedOutFile os(run.work_path(file));
    os << title << "; ----------------------\n;";
    for (int f : founders) os << strfmt(" %5s", run.obs[static_cast<size_t>(f)].name.c_str());
    dvector total(founders.size(), 0.0);
    for (int j : rows) {
      os << '\n';
      for (size_t f = 0; f < founders.size(); ++f) {
        const double a = A[static_cast<size_t>(j)][static_cast<size_t>(founders[f])];
        total[f] += a;
        os << strfmt(" %5.3lf", a);
      }
      os << strfmt("  ; %s", run.obs[static_cast<size_t>(j)].name.c_str());
    }
    os << "\n\n; founder representation (absolute):\n";
    for (double t : total) os << strfmt(" %.3lf", t);
    if (!coancestry) return;
    os << "\n; non-founder coancestry:\n";
    for (int j : rows) {
      os << '\n';
      for (int k : rows) os << strfmt(" %5.3lf", 0.5 * A[static_cast<size_t>(j)][static_cast<size_t>(k)]);
      os << strfmt("  ; %s", run.obs[static_cast<size_t>(j)].name.c_str());
    }
  };
  // The rows are the plants whose first parent is known.
  ivector later;
  for (int j = 0; j < n; ++j)
    if (run.obs[static_cast<size_t>(j)].parent1 > 0) later.push_back(j);
  write("fndrrepT.txt", "; FOUNDER REPRESENTATION - TOTAL POPULATION\n", later, false);
  // The subset file covers only the plants flagged wrtgtp, and only when writeGTP is "NUISANCE";
  // it also adds their coancestries.
  if (run.par.writeGTP == "NUISANCE") {
    ivector subset;
    for (int j : later)
      if (run.obs[static_cast<size_t>(j)].wrtgtp) subset.push_back(j);
    write("fndrrepS.txt", "; FOUNDER REPRESENTATION - SUBSET POPULATION\n", subset, true);
  }
}

}  // namespace morvane
