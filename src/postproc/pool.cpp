/*
 * Pools the rows each chain keeps into one context and measures how well the chains agree.
 * FindChainDirectories finds the chain directories. PoolChainSamples copies chain 1's settings
 * into T, appends every chain's rows from its own frstrow on, and records the start of each chain
 * in chain_begin. ChainBounds uses those offsets to split the pooled rows back into chains for
 * ColumnByChain, PooledColumnEss and ConvergenceRows. ReportConvergenceAcrossChains writes
 * convergence.csv and stores the rows and warning lines in T, so it must run before
 * XmlConvergenceAcrossChains reads them.
 */
#include "postproc/pool.h"

#include <climits>
#include <filesystem>

#include "numlib/xml.h"
#include "postproc/internal.h"

namespace morvane {

namespace {

size_t Z(int i) { return static_cast<size_t>(i); }

// Prints six significant digits; NaN or infinite values print as NA, so a missing diagnostic
// appears as NA in the CSV and the report.
std::string Number(double v) { return std::isfinite(v) ? strfmt("%.6g", v) : std::string("NA"); }

// Rows [first, end) of src appended to dst.
template <class M>
void AppendRows(M& dst, const M& src, int first, int end) {
  // A negative first is raised to 0, and copying stops at src's size even if end is larger; e.g.
  // first 2, end 5 and a 4-row src copy rows 2 and 3.
  for (int r = std::max(first, 0); r < end && Z(r) < src.size(); ++r) dst.push_back(src[Z(r)]);
}

}  // namespace

std::vector<std::string> FindChainDirectories(const std::string& run_dir) {
  std::vector<std::string> dirs;
  // A genpar.out in the run directory itself means a single chain, so the result is empty even if
  // chain directories exist beside it.
  if (std::filesystem::exists(postproc::InDir(run_dir, "genpar.out"))) return dirs;
  // Counting stops at the first chainK lacking genpar.out, so chain1, chain2 and chain4 yield only
  // two directories.
  for (int k = 1;; ++k) {
    const std::string dir = postproc::InDir(run_dir, strfmt("chain%d", k));
    if (!std::filesystem::exists(dir + "/genpar.out")) break;
    dirs.push_back(dir);
  }
  return dirs;
}

void PoolChainSamples(TallyraContext& T, const std::vector<TallyraContext>& chains,
                      const std::vector<std::string>& dirs) {
  // The console stream and project directory are saved before T is overwritten with chain 1, so
  // output still goes to the caller's stream and directory.
  std::ostream* con = T.con;
  const std::string project = T.project_dirP;
  T = chains.front();
  T.con = con;
  T.project_dirP = project;
  // Chain 1's own tables are emptied so that its rows enter through the loop below like every
  // other chain's.
  T.genpar.clear();
  T.iter.clear();
  T.logL.clear();
  T.nuis.clear();
  T.iqtl.clear();
  T.gqtl.clear();
  T.ifpm.clear();
  T.brvfpm.clear();
  T.nfpm_gfpm.clear();
  T.tim.clear();
  T.cohqtl.clear();
  T.cohfpm.clear();
  T.cohtim.clear();
  T.chain_begin.clear();
  for (size_t k = 0; k < chains.size(); ++k) {
    const TallyraContext& C = chains[k];
    const TallyraContext& F = chains.front();
    // Chain 1 is also checked against itself, harmlessly; a mismatch in column counts, genotype
    // names or the presence of nuisance rows is fatal and reports chain k+1 with dirs[k], so dirs
    // needs an entry per chain.
    if (C.genparC != F.genparC || C.nuisC != F.nuisC || C.iqtlC != F.iqtlC || C.gqtlC != F.gqtlC ||
        C.ifpmC != F.ifpmC || C.timC != F.timC || C.cohqtlC != F.cohqtlC || C.cohfpmC != F.cohfpmC ||
        C.cohtimC != F.cohtimC || C.namesgtp != F.namesgtp || (C.nuisR > 0) != (F.nuisR > 0))
      fatal("\nERROR: the samples of chain %d (%s) do not fit those of chain 1 (other columns or "
            "individuals): chains of different runs cannot be pooled\nNow exiting Tallyra(%s)",
            static_cast<int>(k) + 1, dirs[k].c_str(), kTallyraVersion);
    const int first = std::max(C.frstrow, 0);
    // The genpar size before appending is the pooled row where chain k starts.
    T.chain_begin.push_back(static_cast<int>(T.genpar.size()));
    AppendRows(T.genpar, C.genpar, first, C.genparR);
    AppendRows(T.iter, C.iter, first, C.genparR);
    AppendRows(T.logL, C.logL, first, C.genparR);
    AppendRows(T.nuis, C.nuis, first, C.nuisR);
    AppendRows(T.iqtl, C.iqtl, first, C.iqtlR);
    AppendRows(T.gqtl, C.gqtl, first, C.gqtlR);
    AppendRows(T.ifpm, C.ifpm, first, C.ifpmR);
    // These two tables carry no stored row count, so their own size is the end.
    AppendRows(T.brvfpm, C.brvfpm, first, static_cast<int>(C.brvfpm.size()));
    AppendRows(T.nfpm_gfpm, C.nfpm_gfpm, first, static_cast<int>(C.nfpm_gfpm.size()));
    AppendRows(T.tim, C.tim, first, C.timR);
    AppendRows(T.cohqtl, C.cohqtl, first, C.cohqtlR);
    AppendRows(T.cohfpm, C.cohfpm, first, C.cohfpmR);
    AppendRows(T.cohtim, C.cohtim, first, C.cohtimR);
  }
  const int rows = static_cast<int>(T.genpar.size());
  // The closing bound leaves chains+1 entries; two chains keeping 300 and 200 rows give {0, 300,
  // 500}.
  T.chain_begin.push_back(rows);
  // A count stays 0 only when it was 0 in chain 1 and nothing was pooled; otherwise it becomes the
  // pooled size.
  auto count = [&](int& r, size_t size) { r = r > 0 || size > 0 ? static_cast<int>(size) : 0; };
  T.genparR = rows;
  count(T.nuisR, T.nuis.size());
  count(T.iqtlR, T.iqtl.size());
  count(T.gqtlR, T.gqtl.size());
  count(T.ifpmR, T.ifpm.size());
  count(T.gfpmR, T.nfpm_gfpm.size());
  count(T.timR, T.tim.size());
  count(T.cohqtlR, T.cohqtl.size());
  count(T.cohfpmR, T.cohfpm.size());
  count(T.cohtimR, T.cohtim.size());
  // Every chain's burn-in is gone: all pooled rows are kept.
  T.burninEST = 0;
  T.frstrow = 0;
  T.effrows = rows;
}

std::vector<int> ChainBounds(const TallyraContext& T) {
  // A pooled context holds at least two bounds; otherwise the single chain's kept rows run from
  // frstrow, clamped to 0, to genparR.
  if (T.chain_begin.size() >= 2) return T.chain_begin;
  return {std::max(T.frstrow, 0), T.genparR};
}

std::vector<ChainDraws> ColumnByChain(const TallyraContext& T, const dmatrix& m, int column) {
  const std::vector<int> b = ChainBounds(T);
  std::vector<ChainDraws> out;
  for (size_t k = 0; k + 1 < b.size(); ++k) {
    ChainDraws c;
    // Rows beyond m's size are skipped, so a matrix shorter than genpar gives shortened chains.
    for (int r = b[k]; r < b[k + 1] && Z(r) < m.size(); ++r) c.push_back(m[Z(r)][Z(column)]);
    out.push_back(std::move(c));
  }
  return out;
}

ChainDiagnostics ColumnDiagnostics(const TallyraContext& T, int j) {
  return DiagnoseChains(ColumnByChain(T, T.genpar, j));
}

int PooledColumnEss(const TallyraContext& T, const dvector& column) {
  EssResult r;
  // Fewer than three bounds means one chain, whose ESS is taken over T's kept rows.
  if (T.chain_begin.size() < 3) return CalcEffSampleSize(T, column, T.genparR, r);
  const std::vector<int> b = ChainBounds(T);
  // A default context is reused for each chain with only frstrow set to that chain's first row.
  TallyraContext chain;  // CalcEffSampleSize reads only the first row
  long long total = 0;
  bool constant = true;
  for (size_t k = 0; k + 1 < b.size(); ++k) {
    chain.frstrow = b[k];
    const int ess = CalcEffSampleSize(chain, column, b[k + 1], r);
    if (ess == kEssConstant) {
      // A constant chain adds nothing; the pool counts as constant only if every chain is constant
      // at the first chain's value. Chains all at 2.0 give kEssConstant, while chains at 2.0 and
      // 3.0 give a total of 0.
      constant = constant && column[Z(b[k])] == column[Z(b.front())];
      continue;
    }
    // Any other negative code, such as a chain too short for an estimate, is returned at once.
    if (ess < 0) return ess;
    constant = false;
    total += ess;
  }
  if (constant) return kEssConstant;
  return static_cast<int>(std::min<long long>(total, INT_MAX));
}

std::vector<ConvergenceRow> ConvergenceRows(const TallyraContext& T) {
  std::vector<ConvergenceRow> out;
  // Each chain's mean is its plain average, NaN for an empty chain, and the diagnostics come from
  // DiagnoseChains on the same draws.
  auto add = [&](const std::string& name, const std::vector<ChainDraws>& chains) {
    ConvergenceRow row;
    row.name = name;
    for (const ChainDraws& c : chains) {
      double s = 0.0;
      for (double v : c) s += v;
      row.chain_means.push_back(c.empty() ? NAN : s / static_cast<double>(c.size()));
    }
    row.d = DiagnoseChains(chains);
    out.push_back(std::move(row));
  };
  const std::vector<std::string> names = ParameterNames(T);
  for (int j : NamedResultColumns(T)) add(names[Z(j)], ColumnByChain(T, T.genpar, j));
  // Linkage-group indicators are added only with the QTL model on, one iqtl row per genpar row,
  // and at least one QTL slot.
  if (T.Igenmod[0] != 0 && T.iqtlR == T.genparR && T.maximQTL > 0) {
    const std::vector<int> b = ChainBounds(T);
    for (int c = 0; c < T.nchromosomes; ++c) {
      const ChromPQ& ch = T.chrom[Z(c)];
      if (!ch.included) continue;
      std::vector<ChainDraws> chains;
      for (size_t k = 0; k + 1 < b.size(); ++k) {
        ChainDraws d;
        for (int r = b[k]; r < b[k + 1]; ++r) {
          double here = 0.0;
          // The scan stops at the first slot whose location is a QTL within the group's start to
          // end, bounds included, making the indicator 1.0; otherwise it stays 0.
          for (int s = 0; s < T.maximQTL && here == 0.0; ++s) {
            const double loc = postproc::SlotLocation(T, r, s);
            if (postproc::IsQTL(loc) && loc >= ch.start && loc <= ch.end) here = 1.0;
          }
          d.push_back(here);
        }
        chains.push_back(std::move(d));
      }
      add("QTL on " + ch.name, chains);
    }
  }
  return out;
}

void WriteConvergenceCsv(const std::vector<ConvergenceRow>& rows, int chains, std::ostream& os) {
  os << "parameter,rhat,ess_bulk,ess_tail";
  for (int k = 1; k <= chains; ++k) os << ",mean_chain" << k;
  os << '\n';
  for (const ConvergenceRow& r : rows) {
    os << '"' << r.name << '"' << ',' << Number(r.d.rhat) << ',' << Number(r.d.ess_bulk) << ','
       << Number(r.d.ess_tail);
    // A row with fewer means than chains gets NA for the missing ones.
    for (int k = 0; k < chains; ++k) os << ',' << (Z(k) < r.chain_means.size() ? Number(r.chain_means[Z(k)]) : "NA");
    os << '\n';
  }
}

std::string ConvergenceWarnings(const std::vector<ConvergenceRow>& rows, int chains) {
  std::string text;
  // The ESS needed is 100 per chain, so four chains need 400; zero chains are treated as one.
  const double ess_needed = kEssPerChain * std::max(chains, 1);
  for (const ConvergenceRow& r : rows) {
    if (std::isnan(r.d.rhat)) continue;  // constant, or too few samples
    std::string what;
    if (r.d.rhat > kRhatLimit)
      what = chains > 1 ? strfmt("the chains disagree (R-hat %.3f > %.2f)", r.d.rhat, kRhatLimit)
                        : strfmt("the two halves of the chain disagree (R-hat %.3f > %.2f)", r.d.rhat, kRhatLimit);
    // The negated comparison lets a NaN bulk ESS raise the warning too.
    if (!(r.d.ess_bulk >= ess_needed))
      what += strfmt("%stoo few independent samples (ESS %.0f, want %.0f)", what.empty() ? "" : "; ",
                     r.d.ess_bulk, ess_needed);
    if (!what.empty()) text += strfmt("\n  %-32s %s", r.name.c_str(), what.c_str());
  }
  if (text.empty()) return text;
  return "\nWARNING: these results are not yet reliable; run longer chains (or more of them) and compare the "
         "chains' means in convergence.csv:" +
         text;
}

void ReportConvergenceAcrossChains(TallyraContext& T) {
  // Bounds minus one gives the number of chains.
  const int chains = static_cast<int>(ChainBounds(T).size()) - 1;
  const std::vector<ConvergenceRow> rows = ConvergenceRows(T);
  {
    // The block closes the file before Wrote announces it.
    CheckedOutFile f(postproc::InDir(T.project_dirP, "convergence.csv"));
    WriteConvergenceCsv(rows, chains, f);
  }
  postproc::Wrote(T, "convergence.csv");
  oprintf(T.out(), "\n\nconvergence.csv : R-hat, bulk and tail ESS of %d quantities over %d chain%s",
          static_cast<int>(rows.size()), chains, chains == 1 ? "" : "s");
  // Only nQTL and the quantities whose names start with resvar are echoed; the full table is in
  // the CSV.
  for (const ConvergenceRow& r : rows)
    if (r.name == "nQTL" || r.name.rfind("resvar", 0) == 0)
      oprintf(T.out(), "\n  %-32s R-hat %s  bulk ESS %s  tail ESS %s", r.name.c_str(), Number(r.d.rhat).c_str(),
              Number(r.d.ess_bulk).c_str(), Number(r.d.ess_tail).c_str());
  const std::string w = ConvergenceWarnings(rows, chains);
  if (!w.empty()) oprintf(T.out(), "%s", w.c_str());
  // The same numbers for the report.
  T.convergence_rows.clear();
  for (const ConvergenceRow& r : rows) {
    std::vector<std::string> cells{r.name, Number(r.d.rhat), Number(r.d.ess_bulk), Number(r.d.ess_tail)};
    for (double m : r.chain_means) cells.push_back(Number(m));
    T.convergence_rows.push_back(std::move(cells));
  }
  T.convergence_warnings.clear();
  // The warning text is split at line ends and empty pieces are dropped, so the leading line end
  // yields no entry and each stored line is the heading or one quantity.
  for (size_t a = 0, b; a < w.size(); a = b + 1) {
    b = w.find('\n', a);
    if (b == std::string::npos) b = w.size();
    if (b > a) T.convergence_warnings.push_back(w.substr(a, b - a));
  }
}

void XmlConvergenceAcrossChains(const TallyraContext& T, xml::Element& info) {
  // Without stored rows, meaning the report step has not run or found nothing, no section is
  // added.
  if (T.convergence_rows.empty()) return;
  const int chains = static_cast<int>(ChainBounds(T).size()) - 1;
  xml::Element& s = xml::Section(info, "Convergence across chains");
  xml::Paragraph(s, "plain",
                 strfmt("%d chain%s. R-hat above %.2f: the chains (or the halves of a chain) disagree; bulk ESS "
                        "below %.0f per chain: too few independent samples.",
                        chains, chains == 1 ? "" : "s", kRhatLimit, kEssPerChain));
  for (const std::string& line : T.convergence_warnings) xml::Paragraph(s, "plain", line);
  xml::Row head{"parameter", "rhat", "ess_bulk", "ess_tail"};
  for (int k = 1; k <= chains; ++k) head.push_back(strfmt("mean_chain%d", k));
  xml::Table(s, head, T.convergence_rows);
}

}  // namespace morvane
