// Per-chain lines in the figures of a pooled run.
#include <algorithm>

#include "postproc/internal.h"
#include "postproc/pool.h"
#include "postproc/svg.h"

namespace morvane {

namespace {

size_t Z(int i) { return static_cast<size_t>(i); }

// Bin of a coordinate on group c (1-cM bins from the group's start).
int Bin(const ChromPQ& c, double coordinate) {
  const double start_cm = PositionCM(c.start);
  int bin = static_cast<int>(std::floor(PositionCM(coordinate) + 1e-9));
  if (start_cm < 0.0) bin -= static_cast<int>(start_cm);
  return std::clamp(bin, 0, std::max(c.nbins - 1, 0));
}

// Colours that stay apart for a handful of chains.
const char* const kChainColours[] = {"#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b", "#e377c2",
                                     "#7f7f7f"};

}  // namespace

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
    const char* colour = kChainColours[ch % (sizeof kChainColours / sizeof kChainColours[0])];
    std::vector<std::pair<double, double>> pts;
    for (int b = 0; b < c.nbins; ++b) {
      // The bin's centre; values above the panel are drawn at its top.
      const double x = std::min<double>(b + 0.5, end_cm);
      pts.emplace_back(xs(x), ys(std::min(chains[ch][Z(b)], ys.d1)));
    }
    w.polyline(pts, strfmt("fill:none;stroke:%s;stroke-width:0.9;stroke-opacity:0.85", colour));
    w.line(legend_x + 70.0 * static_cast<double>(ch), legend_y, legend_x + 70.0 * static_cast<double>(ch) + 16,
           legend_y, strfmt("stroke:%s;stroke-width:1.5", colour));
    w.text(legend_x + 70.0 * static_cast<double>(ch) + 20, legend_y + 4, strfmt("chain %d", static_cast<int>(ch) + 1),
           "font-size:10px;fill:#333");
  }
}

}  // namespace morvane
