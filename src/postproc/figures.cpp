// SVG figures that any browser opens: QTL intensity along each linkage group,
// prior and posterior of the number of QTL with Bayes factors, and traces of
// the number of QTL and of the residual variances.
#include <algorithm>
#include <cmath>

#include "postproc/internal.h"
#include "postproc/results.h"
#include "postproc/pool.h"
#include "postproc/svg.h"

namespace morvane {

using postproc::InDir;

namespace {

// Casts an int index to size_t so the vectors below can be subscripted with counters kept as int.
size_t Z(int i) { return static_cast<size_t>(i); }

// Horizontal layout shared by the three figures, in SVG user units: plots run from x = 80 to x =
// 930 on a 960-wide canvas.
constexpr double kLeft = 80, kRight = 30, kWidth = 960;

// Draws one panel per included linkage group into QTLintensity.svg. All panels share one x range
// (the largest group end in cM) and one y range, so bar heights and group lengths compare across
// panels.
void IntensityFigure(const TallyraContext& T) {
  std::vector<int> groups;
  for (int k = 0; k < T.nchromosomes; ++k)
    if (T.chrom[Z(k)].included) groups.push_back(k);
  if (groups.empty()) return;
  // xmax starts at 1 so the x scale keeps a positive width even when every group ends at or before
  // 1 cM.
  double xmax = 1.0, ymax = 0.0;
  for (int k : groups) {
    const ChromPQ& c = T.chrom[Z(k)];
    xmax = std::max(xmax, PositionCM(c.end));
    for (double v : c.bin_value) ymax = std::max(ymax, v);
  }
  // The y range covers the tallest bin and the threshold line, never less than 1e-3, plus 15 %
  // headroom. Example: tallest bin 0.2 and threshold 0.3 give ymax = 0.3 × 1.15 = 0.345.
  ymax = std::max({ymax, T.genome_threshold, 1e-3}) * 1.15;
  const double panel = 250, top = 60;
  // Each group takes a 250-unit slot below a 60-unit title block, plus a 20-unit bottom margin;
  // three groups give 60 + 750 + 20 = 830.
  const double height = top + panel * static_cast<double>(groups.size()) + 20;
  CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, "QTLintensity.svg"));
  svg::Writer w(f, kWidth, height, "QTL intensity along the linkage groups",
                "Posterior expected number of QTL per 1-cM bin (bars), genome-wide HPI90 threshold (dashed line), "
                "marked QTL regions (shaded; faded on groups whose 2 ln BF of 1 against 0 QTL is below 2) and marker "
                "positions (ticks under the axis).");
  std::string traits;
  for (const std::string& t : TraitNames(T)) traits += (traits.empty() ? "" : ", ") + t;
  w.text(kWidth / 2, 24, "QTL intensity of " + traits + ": posterior expected number of QTL per cM",
         "font-size:16px;font-weight:bold", "middle");
  w.text(kWidth / 2, 42,
         strfmt("%d retained samples, %d QTL samples; dashed line: genome-wide HPI90 threshold %.4f; shaded: marked "
                "QTL regions (grey on groups with 2 ln BF below 2)",
                T.effrows, T.nsmplQTL, T.genome_threshold),
         "font-size:11px", "middle");
  for (size_t p = 0; p < groups.size(); ++p) {
    const int k = groups[p];
    const ChromPQ& c = T.chrom[Z(k)];
    const int g = postproc::GroupNumber(T, k);
    // Within its slot the plot starts 30 units down and is 140 high; the space below holds the
    // axis labels and the marker map at y_bottom + 50.
    const double y_top = top + panel * static_cast<double>(p) + 30, y_bottom = y_top + panel - 110;
    const svg::Scale xs{0.0, xmax, kLeft, kWidth - kRight};
    const svg::Scale ys{0.0, ymax, y_bottom, y_top};
    // A group whose 2 ln BF is below 2 holds hardly any evidence for a QTL:
    // its regions, labels and bars are drawn faded, as in QTLgenome.svg.
    const double bf = GroupTwoLnBF(T, k);
    // Written as a negated >= so that a NaN 2 ln BF also counts as faint.
    const bool faint = !(bf >= kFadeBelow);
    w.group(strfmt("linkage group %s, 2 ln BF %s, prior probability of a QTL position here %.3f", c.name.c_str(),
                   TwoLnBFText(bf).c_str(), c.prior_prob),
            strfmt("id=\"group-%d\"", g));
    w.text(kLeft, y_top - 10,
           strfmt("Linkage group %s: 2 ln BF %s%s, expected number of QTL %.3f", c.name.c_str(),
                  TwoLnBFText(bf).c_str(), faint ? " (below 2: faded)" : "", c.expected),
           faint ? "font-size:13px;font-weight:bold;fill:#888" : "font-size:13px;font-weight:bold");
    // Marked regions behind the bars.
    double label_end[2] = {-1e9, -1e9};
    // For each marked region on this group, prob is the number of QTL samples whose location (last
    // column of matQTL) falls inside the region, divided by the retained sample count; effrows is
    // floored at 1 so an empty chain gives 0, not a division by zero.
    for (int m = 0; m < T.nMQTRegions; ++m) {
      const double s = T.MQTRegion[Z(m)][0], e = T.MQTRegion[Z(m)][1];
      // A region is assigned to a group by the group of its start coordinate.
      if (ChromOfCoordinate(T, s) != k) continue;
      const double s_cm = PositionCM(s), e_cm = PositionCM(e);
      int count = 0;
      for (int r = 0; r < T.nsmplQTL; ++r) {
        const double loc = T.matQTL[Z(r)][Z(T.nparQTL - 1)];
        count += s <= loc && loc <= e;
      }
      const double prob = count / static_cast<double>(std::max(T.effrows, 1));
      // Regions narrower than 2 units are widened to 2 so they stay visible.
      w.rect(xs(s_cm), y_top, std::max(xs(e_cm) - xs(s_cm), 2.0), y_bottom - y_top,
             faint ? "fill:#eeeeee;stroke:none" : "fill:#fde3c0;stroke:none",
             strfmt("marked QTL region %d: %.2f-%.2f cM, probability %.3f", m + 1, s_cm, e_cm, prob));
      // Neighbouring region labels take turns on two rows; one that would
      // still touch its neighbour is left to the region's tooltip.
      const std::string label = strfmt("MQTR%d p=%.2f", m + 1, prob);
      // half estimates half the label width at 2.9 units per character plus 2; "MQTR3 p=0.45" has
      // 12 characters, so half = 36.8.
      const double mid = (xs(s_cm) + xs(e_cm)) / 2, half = 2.9 * static_cast<double>(label.size()) + 2.0;
      // Row 0 is tried first, then row 1; -1 means both rows still end right of this label's left
      // edge, and the label is dropped. Both rows start at -1e9, so the first label always takes
      // row 0.
      int row = label_end[0] <= mid - half ? 0 : label_end[1] <= mid - half ? 1 : -1;
      if (row >= 0) {
        w.text(mid, y_top + 12 + 11 * row, label, faint ? "font-size:10px;fill:#aaa" : "font-size:10px;fill:#a55",
               "middle");
        label_end[row] = mid + half;
      }
    }
    svg::Axes(w, xs, ys, svg::Ticks(0.0, xmax, 10), svg::Ticks(0.0, ymax, 4), "position on the linkage group (cM)",
              "QTL per cM");
    const double end_cm = PositionCM(c.end);
    // Bins are 1 cM wide and counted from 0 cM, so bin b starts at x = xs(b); bins with zero or
    // negative intensity draw nothing.
    for (int b = 0; b < c.nbins; ++b) {
      const double v = c.bin_value[Z(b)];
      if (v <= 0.0) continue;
      // The last bin holds the group's end point only: drawn as a sliver.
      const double x0 = xs(b), x1 = xs(std::min<double>(b + 1, end_cm));
      w.rect(x0, ys(v), std::max(x1 - x0, 0.8), ys(0.0) - ys(v),
             faint ? "fill:#9ab;stroke:none" : "fill:#3a6ea5;stroke:none",
             strfmt("%s, %d-%d cM: intensity %.4f", c.name.c_str(), b, b + 1, v));
    }
    // Several chains: each chain's intensity as a thin line.
    DrawChainIntensities(w, T, k, xs, ys, kWidth - kRight - 220, y_top - 14);
    // The threshold line and its label are drawn only when the threshold is positive.
    if (T.genome_threshold > 0.0) {
      w.line(xs(0.0), ys(T.genome_threshold), xs(xmax), ys(T.genome_threshold),
             "stroke:#c00;stroke-width:1.2;stroke-dasharray:6,4");
      w.text(xs(xmax), ys(T.genome_threshold) - 4, strfmt("genome HPI90 %.4f", T.genome_threshold),
             "font-size:10px;fill:#c00", "end");
    }
    // The linkage map under the axis: the group as a bar, a tick per marker
    // and the marker names when they fit.
    const double map_y = y_bottom + 50;
    w.text(kLeft - 6, map_y + 4, "markers", "font-size:10px;fill:#555", "end");
    // The map bar runs from the group start to its end, which may begin left of 0 cM when the
    // start is negative.
    w.line(xs(PositionCM(c.start)), map_y, xs(end_cm), map_y, "stroke:#777;stroke-width:3");
    // Names level, in two staggered rows; a name that would touch the last
    // one of its row is left out (its tick stays), so labels never overprint
    // and stay inside the panel.
    double row_end[2] = {-1e9, -1e9};
    int row = 0;
    // Markers first_marker through last_marker, both included, belong to this group.
    for (int m = c.first_marker; m <= c.last_marker; ++m) {
      const double x = xs(PositionCM(T.marker[Z(m)].position));
      w.line(x, map_y - 5, x, map_y + 5, "stroke:#333;stroke-width:1");
      const std::string& name = T.marker[Z(m)].name;
      // Names longer than 24 characters are cut to 23 plus "~", and their half width is computed
      // for 24 characters.
      const double half = 2.8 * static_cast<double>(std::min<size_t>(name.size(), 24)) + 2.0;
      // A name normally takes the row after the previous name's; if that row still reaches past
      // its left edge, it tries the other row, and if both overlap, the name is skipped while its
      // tick stays. After a name is placed the row flips again, so consecutive names alternate.
      if (x - half < row_end[row]) {
        row = 1 - row;
        if (x - half < row_end[row]) continue;
      }
      w.text(x, map_y + 16 + 11 * row, name.size() > 24 ? name.substr(0, 23) + "~" : name, "font-size:9px;fill:#333",
             "middle");
      row_end[row] = x + half;
      row = 1 - row;
    }
    w.close_group();
  }
  w.end();
}

// Draws prior and posterior bars for 0..maximQTL QTL into NQTL.svg, from the first row of
// prioprob, postprob and bayesfac only; nothing is written when postprob is empty.
void NumberFigure(const TallyraContext& T) {
  if (T.postprob.empty()) return;
  const int M = T.maximQTL;
  const double height = 430, y_top = 90, y_bottom = 350;
  // The x range runs from -0.6 to M + 0.6 so the bars at 0 and M sit inside the plot; 150 units on
  // the right are left for the legend.
  const svg::Scale xs{-0.6, M + 0.6, kLeft, kWidth - kRight - 150};
  const svg::Scale ys{0.0, 1.0, y_bottom, y_top};
  CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, "NQTL.svg"));
  svg::Writer w(f, kWidth, height, "Number of QTL: prior and posterior probabilities",
                "Bars: prior (grey) and posterior (blue) probability of each number of QTL in the genome. Numbers "
                "between bars: 2 ln BF of n against n-1 QTL (0-2 hardly any, 2-5 positive, 5-10 strong, above 10 "
                "decisive evidence for the larger model; negative values favour the smaller model).");
  w.text(kWidth / 2, 24, "Number of QTL in the genome: prior and posterior", "font-size:16px;font-weight:bold",
         "middle");
  w.text(kWidth / 2, 44,
         T.priorQTL > 0.0 ? strfmt("prior: Poisson with mean %.2f truncated at %d QTL", T.priorQTL, M)
                          : strfmt("prior: uniform on 0..%d QTL", M),
         "font-size:11px", "middle");
  svg::Axes(w, xs, ys, {}, svg::Ticks(0.0, 1.0, 5), "number of QTL in the model", "probability");
  // Bar width is at most 30 units or 35 % of the spacing between two counts; the prior bar sits
  // left of each count's x and the posterior bar right of it.
  const double bw = std::min(30.0, (xs(1.0) - xs(0.0)) * 0.35);
  for (int n = 0; n <= M; ++n) {
    const double x = xs(n);
    const double pr = T.prioprob[0][Z(n)], po = T.postprob[0][Z(n)];
    w.text(x, y_bottom + 16, strfmt("%d", n), "font-size:11px", "middle");
    w.rect(x - bw, ys(pr), bw, ys(0.0) - ys(pr), "fill:#bbb;stroke:#888",
           strfmt("n = %d: prior %.3f", n, pr));
    w.rect(x, ys(po), bw, ys(0.0) - ys(po), "fill:#3a6ea5;stroke:#24507a",
           strfmt("n = %d: posterior %.3f", n, po));
    if (po > 0.001) w.text(x + bw / 2, ys(po) - 4, strfmt("%.2f", po), "font-size:10px;fill:#24507a", "middle");
  }
  // bayesfac index n-1 holds n against n-1 QTL; it is shown as 2 ln BF only when the posteriors of
  // n and n-1 sum to more than 0.1, else "NA". Example: BF 3 gives 2 ln 3 ≈ 2.2.
  for (int n = 1; n <= M; ++n) {
    const double pp = T.postprob[0][Z(n)] + T.postprob[0][Z(n) - 1];
    std::string label = pp > 0.1 ? strfmt("%.1f", 2.0 * std::log(T.bayesfac[0][Z(n) - 1])) : "NA";
    // A tiny negative value prints as "-0.0" and is shown as "0.0".
    if (label == "-0.0") label = "0.0";
    w.text((xs(n) + xs(n - 1)) / 2, y_top - 8, label, "font-size:11px;fill:#a33", "middle");
  }
  w.text(kLeft, y_top - 22, "2 ln BF of n against n-1 QTL (between the bars):", "font-size:11px;fill:#a33");
  const double lx = kWidth - kRight - 140;
  w.rect(lx, 80, 14, 14, "fill:#bbb;stroke:#888");
  w.text(lx + 20, 92, "prior");
  w.rect(lx, 102, 14, 14, "fill:#3a6ea5;stroke:#24507a");
  w.text(lx + 20, 114, "posterior");
  w.text(lx, 140, "2 ln BF scale:", "font-size:11px");
  w.text(lx, 156, "0-2 hardly any", "font-size:10px");
  w.text(lx, 170, "2-5 positive", "font-size:10px");
  w.text(lx, 184, "5-10 strong", "font-size:10px");
  w.text(lx, 198, "> 10 decisive", "font-size:10px");
  w.end();
}

// Trace panel of genpar column j: a min/max envelope per pixel column so
// long chains stay small, the burn-in shaded.
void TracePanel(svg::Writer& w, const TallyraContext& T, int j, const std::string& label, const std::string& unit,
                double y_top) {
  // The y range spans all rows, burn-in included; a constant column gets lo - 1 to lo + 1 so the
  // scale keeps a nonzero height.
  const int R = T.genparR;
  const double y_bottom = y_top + 170;
  double lo = 0.0, hi = 0.0;
  for (int r = 0; r < R; ++r) {
    const double v = T.genpar[Z(r)][Z(j)];
    if (r == 0 || v < lo) lo = v;
    if (r == 0 || v > hi) hi = v;
  }
  if (hi <= lo) {
    hi = lo + 1.0;
    lo -= 1.0;
  }
  const double pad = 0.05 * (hi - lo);
  // The x axis is in iteration numbers; last_it is at least first_it + 1 so a single-row chain
  // still has a width.
  const double first_it = T.iter.front(), last_it = std::max<double>(T.iter.back(), first_it + 1);
  const svg::Scale xs{first_it, last_it, kLeft, kWidth - kRight};
  const svg::Scale ys{lo - pad, hi + pad, y_bottom, y_top};
  double mean = 0.0;
  // The mean covers only rows from frstrow on; the divisor is floored at 1 when no row is
  // retained.
  for (int r = T.frstrow; r < R; ++r) mean += T.genpar[Z(r)][Z(j)];
  mean /= std::max(R - T.frstrow, 1);
  w.group(label);
  w.text(kLeft, y_top - 10,
         strfmt("%s: posterior mean %.3g over %d retained samples (burn-in %d, shaded)", label.c_str(), mean,
                R - T.frstrow, T.frstrow),
         "font-size:13px;font-weight:bold");
  // The burn-in is shaded from the first iteration to the iteration of the first retained row.
  if (T.frstrow > 0)
    w.rect(xs(first_it), y_top, xs(T.iter[Z(T.frstrow)]) - xs(first_it), y_bottom - y_top,
           "fill:#eee;stroke:none", strfmt("burn-in: first %d samples", T.frstrow));
  svg::Axes(w, xs, ys, svg::Ticks(first_it, last_it, 8), svg::Ticks(lo - pad, hi + pad, 4),
            "iteration of the Markov chain", unit);
  std::vector<std::pair<double, double>> pts;
  const int columns = static_cast<int>(kWidth - kLeft - kRight);
  // With at most 1700 rows (two per pixel column of the 850-wide plot) every point is drawn;
  // beyond that the rows split into 850 blocks, each a vertical stroke from its minimum to its
  // maximum at its first row's iteration. Example: R = 8500 gives 10 rows per block, block 3
  // covering rows 30 to 39.
  if (R <= 2 * columns) {
    for (int r = 0; r < R; ++r) pts.emplace_back(xs(T.iter[Z(r)]), ys(T.genpar[Z(r)][Z(j)]));
  } else {
    for (int b = 0; b < columns; ++b) {
      // The product b × R is formed in long long so long chains cannot overflow int.
      const int r0 = static_cast<int>(static_cast<long long>(b) * R / columns);
      const int r1 = static_cast<int>(static_cast<long long>(b + 1) * R / columns);
      double mn = T.genpar[Z(r0)][Z(j)], mx = mn;
      for (int r = r0; r < r1; ++r) {
        mn = std::min(mn, T.genpar[Z(r)][Z(j)]);
        mx = std::max(mx, T.genpar[Z(r)][Z(j)]);
      }
      const double x = xs(T.iter[Z(r0)]);
      pts.emplace_back(x, ys(mn));
      pts.emplace_back(x, ys(mx));
    }
  }
  w.polyline(pts, "fill:none;stroke:#3a6ea5;stroke-width:1");
  w.line(xs(first_it), ys(mean), xs(last_it), ys(mean), "stroke:#c00;stroke-width:1;stroke-dasharray:5,3");
  w.close_group();
}

}  // namespace

// genpar holds N means, then N(N+1)/2 residual and as many TIM (co)variances, then the number of
// QTL at column N + N(N+1). Example N = 2: nQTL in column 8, residual variances in columns 2 and
// 4. Each panel needs its column to exist.
std::vector<TracePanelSpec> TracePanels(const TallyraContext& T) {
  const int N = T.ntraits, c = N * (N + 1) / 2;
  std::vector<TracePanelSpec> panels;
  const int nqtl = N + 2 * c;
  if (T.Igenmod[0] != 0 && nqtl < T.genparC) panels.push_back({nqtl, "Number of QTL (nQTL)", "QTL in the model"});
  // Residual variances: the diagonal of the upper triangle of trait pairs.
  int k = 0;
  for (int r = 0; r < N; ++r)
    for (int s = r; s < N; ++s, ++k)
      if (r == s && N + k < T.genparC)
        panels.push_back({N + k, "Residual variance of " + TraitNames(T)[Z(r)],
                          "variance (trait units squared)"});
  return panels;
}

namespace {

// When WriteChainTraces handles pooled chains, the single-chain figure is skipped.
void TraceFigure(const TallyraContext& T) {
  if (T.genparR < 1) return;
  // Pooled chains: one line per chain.
  if (WriteChainTraces(T)) return;
  const std::vector<TracePanelSpec> panels = TracePanels(T);
  if (panels.empty()) return;
  const double top = 70, step = 240;
  CheckedOutFile f = postproc::OpenWrite(InDir(T.project_dirP, "traces.svg"));
  // Height: a 70-unit title block, 40 units of margin and 240 per panel; each plot starts 30 units
  // into its slot.
  svg::Writer w(f, kWidth, top + 40 + step * static_cast<double>(panels.size()), "Traces of the Markov chain",
                "Sampled values along the chain; grey: burn-in discarded by Tallyra; dashed line: posterior mean "
                "of the retained samples.");
  w.text(kWidth / 2, 24, "Traces of the Markov chain", "font-size:16px;font-weight:bold", "middle");
  w.text(kWidth / 2, 44, "a chain that mixes well wanders over its range without long flat stretches or trends",
         "font-size:11px", "middle");
  for (size_t p = 0; p < panels.size(); ++p)
    TracePanel(w, T, panels[p].column, panels[p].label, panels[p].unit, top + 30 + step * static_cast<double>(p));
  w.end();
}

}  // namespace

// The intensity and number figures need a genetic model with QTL samples; the trace figure is
// tried in every case.
void WriteFigures(TallyraContext& T) {
  std::ostream& con = T.out();
  postproc::Section(T, "FIGURES (SVG, open them in a web browser)");
  if (T.Igenmod[0] != 0 && !T.iqtl.empty()) {
    IntensityFigure(T);
    postproc::Wrote(T, "QTLintensity.svg");
    oprintf(con, "\n%-20s QTL intensity along every included linkage group, with marked regions",
            "QTLintensity.svg");
    NumberFigure(T);
    postproc::Wrote(T, "NQTL.svg");
    oprintf(con, "\n%-20s prior and posterior of the number of QTL, with 2 ln BF", "NQTL.svg");
  }
  TraceFigure(T);
  postproc::Wrote(T, "traces.svg");
  oprintf(con, "\n%-20s traces of the number of QTL and of the residual variances", "traces.svg");
}

}  // namespace morvane
