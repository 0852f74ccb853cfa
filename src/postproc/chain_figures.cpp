// Per-chain lines in the figures of a pooled run.
#include <algorithm>

#include "postproc/internal.h"
#include "postproc/pool.h"
#include "postproc/results.h"
#include "postproc/svg.h"

namespace morvane {

namespace {

// Turns an int index into a size_t subscript.
size_t Z(int i) { return static_cast<size_t>(i); }

// Bin of a coordinate on group c (1-cM bins from the group's start).
int Bin(const ChromPQ& c, double coordinate) {
  // Bins count from 0 at the group's start, but only a negative start in cM shifts them. For
  // example, start -3.0 cM and coordinate 2.4 cM give floor 2, then 2 + 3 = 5. The 1e-9 keeps a
  // coordinate on a bin edge from rounding into the lower bin. The result is clamped to the
  // group's bins.
  const double start_cm = PositionCM(c.start);
  int bin = static_cast<int>(std::floor(PositionCM(coordinate) + 1e-9));
  if (start_cm < 0.0) bin -= static_cast<int>(start_cm);
  return std::clamp(bin, 0, std::max(c.nbins - 1, 0));
}

// Colours that stay apart for a handful of chains.
const char* const kChainColours[] = {"#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2",
                                     "#7f7f7f"};

// The plot spans x from kLeft to kWidth-kRight in SVG units.
constexpr double kLeft = 80, kRight = 30, kWidth = 960;

// Colours cycle every eight chains, so a ninth chain reuses the first colour.
const char* ChainColour(size_t chain) { return kChainColours[chain % (sizeof kChainColours / sizeof kChainColours[0])]; }

// One panel of the pooled traces: every chain's values of genpar column j
// against its iterations (a min/max envelope per pixel column for long
// chains), the pooled mean dashed, and the legend of the chains.
void ChainTracePanel(svg::Writer& w, const TallyraContext& T, const std::vector<int>& b, int j,
                     const std::string& label, const std::string& unit, double y_top) {
  // b holds each chain's first row plus the pooled end row, so b.size()-1 is the chain count and
  // [b.front(), b.back()) is the pooled range.
  const double y_bottom = y_top + 170;
  double lo = T.genpar[Z(b.front())][Z(j)], hi = lo, first_it = T.iter[Z(b.front())], last_it = first_it;
  double mean = 0.0;
  for (int r = b.front(); r < b.back(); ++r) {
    const double v = T.genpar[Z(r)][Z(j)];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    first_it = std::min<double>(first_it, T.iter[Z(r)]);
    last_it = std::max<double>(last_it, T.iter[Z(r)]);
    mean += v;
  }
  // The max with 1 keeps an empty range from dividing by zero.
  mean /= std::max(b.back() - b.front(), 1);
  // A flat series gets a range of ±1 so the scale has non-zero width. The same applies to the
  // iterations below.
  if (hi <= lo) {
    hi = lo + 1.0;
    lo -= 1.0;
  }
  last_it = std::max(last_it, first_it + 1);
  const double pad = 0.05 * (hi - lo);
  const svg::Scale xs{first_it, last_it, kLeft, kWidth - kRight};
  const svg::Scale ys{lo - pad, hi + pad, y_bottom, y_top};
  w.group(label);
  w.text(kLeft, y_top - 10,
         strfmt("%s: posterior mean %.3g over %d pooled samples of %d chains", label.c_str(), mean,
                b.back() - b.front(), static_cast<int>(b.size()) - 1),
         "font-size:13px;font-weight:bold");
  svg::Axes(w, xs, ys, svg::Ticks(first_it, last_it, 8), svg::Ticks(lo - pad, hi + pad, 4),
            "iteration of the Markov chain (after each chain's burn-in)", unit);
  // This gives 850 pixel columns. A chain with at most 1700 rows is drawn point by point. A longer
  // chain is cut into 850 slices, each drawn as its min and max at the slice's first iteration.
  // For example, 8500 rows give slices of 10 rows.
  const int columns = static_cast<int>(kWidth - kLeft - kRight);
  for (size_t ch = 0; ch + 1 < b.size(); ++ch) {
    const int r0 = b[ch], R = b[ch + 1] - b[ch];
    std::vector<std::pair<double, double>> pts;
    if (R <= 2 * columns) {
      for (int r = r0; r < r0 + R; ++r) pts.emplace_back(xs(T.iter[Z(r)]), ys(T.genpar[Z(r)][Z(j)]));
    } else {
      for (int c = 0; c < columns; ++c) {
        // long long keeps c*R from overflowing int on long chains.
        const int a = r0 + static_cast<int>(static_cast<long long>(c) * R / columns);
        const int e = r0 + static_cast<int>(static_cast<long long>(c + 1) * R / columns);
        double mn = T.genpar[Z(a)][Z(j)], mx = mn;
        for (int r = a; r < e; ++r) {
          mn = std::min(mn, T.genpar[Z(r)][Z(j)]);
          mx = std::max(mx, T.genpar[Z(r)][Z(j)]);
        }
        pts.emplace_back(xs(T.iter[Z(a)]), ys(mn));
        pts.emplace_back(xs(T.iter[Z(a)]), ys(mx));
      }
    }
    w.polyline(pts, strfmt("fill:none;stroke:%s;stroke-width:1;stroke-opacity:0.8", ChainColour(ch)));
    // Legend entries are 70 units apart, filled from the right edge, with the last chain nearest
    // it.
    const double lx = kWidth - kRight - 70.0 * static_cast<double>(b.size() - 1 - ch);
    w.line(lx, y_top - 14, lx + 16, y_top - 14, strfmt("stroke:%s;stroke-width:2", ChainColour(ch)));
    w.text(lx + 20, y_top - 10, strfmt("chain %d", static_cast<int>(ch) + 1), "font-size:10px;fill:#333");
  }
  w.line(xs(first_it), ys(mean), xs(last_it), ys(mean), "stroke:#000;stroke-width:1;stroke-dasharray:5,3");
  w.close_group();
}

}  // namespace

// Needs at least two chains, a non-empty pooled range and an iteration for every pooled row. It
// returns false without writing otherwise. Each panel takes 240 units, and panel p's top is at
// 100+240p.
bool WriteChainTraces(const TallyraContext& T) {
  const std::vector<int> b = ChainBounds(T);
  if (T.chain_begin.size() < 3 || b.front() >= b.back() || T.iter.size() < Z(b.back())) return false;
  const std::vector<TracePanelSpec> panels = TracePanels(T);
  if (panels.empty()) return false;
  const double top = 70, step = 240;
  CheckedOutFile f = postproc::OpenWrite(postproc::InDir(T.project_dirP, "traces.svg"));
  svg::Writer w(f, kWidth, top + 40 + step * static_cast<double>(panels.size()), "Traces of the Markov chains",
                "Sampled values along each chain after its burn-in, one colour per chain; dashed line: posterior "
                "mean of the pooled samples.");
  w.text(kWidth / 2, 24, "Traces of the Markov chains", "font-size:16px;font-weight:bold", "middle");
  w.text(kWidth / 2, 44,
         "chains that agree overlap and wander over the same range; a chain apart from the others has not converged",
         "font-size:11px", "middle");
  for (size_t p = 0; p < panels.size(); ++p)
    ChainTracePanel(w, T, b, panels[p].column, panels[p].label, panels[p].unit,
                    top + 30 + step * static_cast<double>(p));
  w.end();
  return true;
}

// Counts, per chain, the QTL slots located on group k in each 1-cM bin, smooths the counts, and
// divides by the chain's rows to give QTL per bin per iteration. Rows of the QTL slots must line
// up with genpar rows, hence the iqtlR check. The result is empty for fewer than two chains or an
// invalid k.
std::vector<dvector> ChainIntensities(const TallyraContext& T, int k) {
  std::vector<dvector> out;
  const std::vector<int> b = ChainBounds(T);
  if (b.size() < 3 || T.iqtlR != T.genparR || k < 0 || k >= T.nchromosomes) return out;
  const ChromPQ& c = T.chrom[Z(k)];
  for (size_t ch = 0; ch + 1 < b.size(); ++ch) {
    dvector v(Z(c.nbins), 0.0);
    for (int r = b[ch]; r < b[ch + 1]; ++r)
      for (int s = 0; s < T.maximQTL; ++s) {
        const double loc = postproc::SlotLocation(T, r, s);
        if (postproc::IsQTL(loc) && loc >= c.start && loc <= c.end) v[Z(Bin(c, loc))] += 1.0;
      }
    Smoothing(v, c.nbins, 1, 1);
    const double rows = std::max(b[ch + 1] - b[ch], 1);
    for (double& x : v) x /= rows;
    out.push_back(std::move(v));
  }
  return out;
}

void DrawChainIntensities(svg::Writer& w, const TallyraContext& T, int k, const svg::Scale& xs,
                          const svg::Scale& ys, double legend_x, double legend_y) {
  const std::vector<dvector> chains = ChainIntensities(T, k);
  if (chains.empty()) return;
  const ChromPQ& c = T.chrom[Z(k)];
  const double end_cm = PositionCM(c.end);
  for (size_t ch = 0; ch < chains.size(); ++ch) {
    const char* colour = ChainColour(ch);
    std::vector<std::pair<double, double>> pts;
    for (int b = 0; b < c.nbins; ++b) {
      // The bin's centre; values above the panel are drawn at its top.
      const double x = std::min<double>(b + 0.5, end_cm);
      pts.emplace_back(xs(x), ys(std::min(chains[ch][Z(b)], ys.d1)));
    }
    w.polyline(pts, strfmt("fill:none;stroke:%s;stroke-width:0.9;stroke-opacity:0.85", colour));
    // Legend entries start at legend_x, 70 units apart.
    w.line(legend_x + 70.0 * static_cast<double>(ch), legend_y, legend_x + 70.0 * static_cast<double>(ch) + 16,
           legend_y, strfmt("stroke:%s;stroke-width:1.5", colour));
    w.text(legend_x + 70.0 * static_cast<double>(ch) + 20, legend_y + 4, strfmt("chain %d", static_cast<int>(ch) + 1),
           "font-size:10px;fill:#333");
  }
}

}  // namespace morvane
