// Several chains in the post-processing stage: the rows each chain keeps
// after its own burn-in are pooled into one context, and the diagnostics
// across chains (R-hat, bulk and tail ESS) are computed per parameter, for
// the number of QTL and for each linkage group's "at least one QTL here".
#pragma once

#include <string>
#include <vector>

#include "postproc/rhat.h"
#include "postproc/tallyra.h"

namespace morvane {

// The chain directories of a run directory: chain1, chain2, ... as long as
// each holds genpar.out. Empty when the run directory holds genpar.out itself
// (a single chain), or when there is no chain1.
std::vector<std::string> FindChainDirectories(const std::string& run_dir);

// Appends the kept rows (frstrow on) of every chain to T: T becomes chains[0]
// with the pooled sample rows, frstrow 0, and T.chain_begin marking where
// each chain's rows start. Stops when the chains do not fit together (other
// columns, other individuals), naming the chain.
void PoolChainSamples(TallyraContext& T, const std::vector<TallyraContext>& chains,
                      const std::vector<std::string>& dirs);

// Kept rows of each chain: [chain_begin[k], chain_begin[k + 1]); a single
// chain gives {frstrow, genparR}.
std::vector<int> ChainBounds(const TallyraContext& T);

// One quantity's draws split by chain.
std::vector<ChainDraws> ColumnByChain(const TallyraContext& T, const dmatrix& m, int column);

struct ConvergenceRow {
  std::string name;
  std::vector<double> chain_means;
  ChainDiagnostics d;
};

// Every reported genpar column, then per included linkage group the
// indicator "at least one QTL here" (QTL model on).
std::vector<ConvergenceRow> ConvergenceRows(const TallyraContext& T);

// Diagnostics of genpar column j over the chains (used by summary.csv).
ChainDiagnostics ColumnDiagnostics(const TallyraContext& T, int j);

// The `ess` of summary.csv for one genpar column (every row of T in
// `column`): for one chain its ESS over the kept rows (CalcEffSampleSize);
// for pooled chains the sum of each chain's ESS over its own rows, so that a
// jump from one chain to the next is not read as autocorrelation. A chain
// whose column is constant adds 0; kEssConstant when the pooled column is
// constant, kEssInsufficient when a chain is too short for an estimate.
int PooledColumnEss(const TallyraContext& T, const dvector& column);

// convergence.csv: parameter,rhat,ess_bulk,ess_tail,mean_chain1..K.
void WriteConvergenceCsv(const std::vector<ConvergenceRow>& rows, int chains, std::ostream& os);

// The plain-words warnings for R-hat above 1.01 or bulk ESS below 100 per
// chain; empty when every quantity passes.
std::string ConvergenceWarnings(const std::vector<ConvergenceRow>& rows, int chains);

// Writes convergence.csv and prints the table summary and the warnings.
void ReportConvergenceAcrossChains(TallyraContext& T);

namespace xml {
struct Element;
}
// The report's section on convergence across chains (from
// ReportConvergenceAcrossChains).
void XmlConvergenceAcrossChains(const TallyraContext& T, xml::Element& info);

inline constexpr double kRhatLimit = 1.01;
inline constexpr double kEssPerChain = 100.0;

}  // namespace morvane

namespace morvane {
namespace svg {
class Writer;
struct Scale;
}  // namespace svg

// QTL intensity of linkage group k (index into T.chrom) in each chain, per
// 1-cM bin, smoothed like the pooled intensity; empty for a single chain.
std::vector<dvector> ChainIntensities(const TallyraContext& T, int k);

// traces.svg of pooled chains: each chain's trace of the number of QTL and of
// the residual variances as a line of its own colour, with a legend; nothing
// for a single chain. True when it wrote the file.
bool WriteChainTraces(const TallyraContext& T);

// Each chain's intensity of group k as a thin line over the pooled bars
// (nothing for a single chain), with a small legend at (legend_x, legend_y).
void DrawChainIntensities(svg::Writer& w, const TallyraContext& T, int k, const svg::Scale& xs,
                          const svg::Scale& ys, double legend_x, double legend_y);

}  // namespace morvane
