// QTLgenome.svg: the genome in one row. Every included linkage group gets a
// width by its length; over it its 2 ln BF (1 against 0 QTL on the group);
// marked regions are shaded by their support, and faded where the group's
// 2 ln BF is below 2 (hardly any evidence for a QTL on it).
#include <algorithm>
#include <cmath>

#include "postproc/internal.h"
#include "postproc/results.h"
#include "postproc/svg.h"

namespace morvane {

namespace {
// Turns an int index into the size_t that the vectors take.
size_t Z(int i) { return static_cast<size_t>(i); }
}  // namespace

// The value is read from row k + 1 of bayesfac when two or more groups are included, since those
// rows follow genome row 0. With one group, row 0 is used, because that group's row would equal
// the genome row. Column 0 holds the Bayes factor of 1 against 0 QTL. For example, a factor of 3
// gives 2 ln 3 ≈ 2.2. A missing or empty row, or a factor that is not positive (NaN included,
// through the negated test), gives NAN, because the log would be undefined.
double GroupTwoLnBF(const TallyraContext& T, int k) {
  const int row = postproc::IncludedChromosomes(T) >= 2 ? k + 1 : 0;
  if (T.bayesfac.size() <= Z(row) || T.bayesfac[Z(row)].empty() || !(T.bayesfac[Z(row)][0] > 0.0)) return NAN;
  return 2.0 * std::log(T.bayesfac[Z(row)][0]);
}

// Values within 0.05 of zero print as 0.0, so that %.1f never shows "-0.0". Non-finite values,
// such as the NAN from GroupTwoLnBF, print as "NA".
std::string TwoLnBFText(double bf) {
  return std::isfinite(bf) ? strfmt("%.1f", std::fabs(bf) < 0.05 ? 0.0 : bf) : std::string("NA");
}

// The first pass collects the included groups, their summed length and the tallest bar. The second
// pass gives each group a slot of the shared axis, in order, and draws its regions, its bars and
// its labels in it.
void WriteGenomeFigure(TallyraContext& T) {
  std::vector<int> groups;
  double total = 0.0, ymax = 0.0;
  for (int k = 0; k < T.nchromosomes; ++k) {
    const ChromPQ& c = T.chrom[Z(k)];
    if (!c.included) continue;
    groups.push_back(k);
    // Lengths are floored at 1 cM, the same floor as len in the drawing loop. This keeps a
    // zero-length group visible and makes the slot widths add up to usable.
    total += std::max(PositionCM(c.end) - PositionCM(c.start), 1.0);
    for (double v : c.bin_value) ymax = std::max(ymax, v);
  }
  if (groups.empty()) return;
  // The axis covers the bars and the threshold line, with at least 1e-3 so that an all-zero figure
  // keeps a usable scale, and 20% headroom on top. For example, a tallest bar of 0.5 and a
  // threshold of 0.3 give a top of 0.6.
  ymax = std::max({ymax, T.genome_threshold, 1e-3}) * 1.2;
  const double width = 1100, left = 70, right = 20, gap = 8, top = 80, bottom = 250, height = 300;
  // The drawing width is what remains after the margins and one gap between each pair of groups.
  // For example, five groups leave 1100 − 70 − 20 − 4·8 = 978.
  const double usable = width - left - right - gap * static_cast<double>(groups.size() - 1);
  const std::vector<std::string> traits = TraitNames(T);
  std::string trait_text;
  for (const std::string& t : traits) trait_text += (trait_text.empty() ? "" : ", ") + t;
  // Floored at 1, so that a run with no retained samples does not divide by zero.
  const double rows = std::max(T.effrows, 1);

  CheckedOutFile f = postproc::OpenWrite(postproc::InDir(T.project_dirP, "QTLgenome.svg"));
  svg::Writer w(f, width, height, "QTL intensity over the genome: " + trait_text,
                "All included linkage groups side by side, widths by length: posterior expected number of QTL per "
                "cM (bars), each group's 2 ln BF of 1 against 0 QTL above it, marked QTL regions shaded by their "
                "probability (faded where the group's 2 ln BF is below 2).");
  w.text(width / 2, 22, "QTL intensity over the genome: " + trait_text, "font-size:16px;font-weight:bold", "middle");
  w.text(width / 2, 40,
         strfmt("%d retained samples; numbers over the groups: 2 ln BF for a QTL on the group (below 2: ignore, "
                "drawn faded)",
                T.effrows),
         "font-size:11px", "middle");
  // Maps 0..ymax onto pixel rows from bottom to top, so that larger values are drawn higher.
  const svg::Scale ys{0.0, ymax, bottom, top};
  // The y axis once, at the left.
  w.line(left, top, left, bottom, "stroke:#333;stroke-width:1");
  for (double v : svg::Ticks(0.0, ymax, 4)) {
    w.line(left - 4, ys(v), left, ys(v), "stroke:#333;stroke-width:1");
    w.text(left - 6, ys(v) + 4, strfmt("%.2g", v), "font-size:10px", "end");
  }
  w.text(16, (top + bottom) / 2, "QTL per cM", "font-size:11px", "middle", -90.0);
  double x = left;
  for (int k : groups) {
    const ChromPQ& c = T.chrom[Z(k)];
    const double s_cm = PositionCM(c.start), e_cm = PositionCM(c.end);
    const double len = std::max(e_cm - s_cm, 1.0);
    const double wdt = usable * len / total;
    // Maps this group's cM span onto its own slot, so that positions are relative to the group's
    // start.
    const svg::Scale xs{s_cm, s_cm + len, x, x + wdt};
    const double bf = GroupTwoLnBF(T, k);
    // Faded both below kFadeBelow and when bf is NaN, because the negated test catches NaN.
    const bool faint = !(bf >= kFadeBelow);
    w.group(strfmt("linkage group %s, 2 ln BF %.1f", c.name.c_str(), bf));
    w.rect(x, top, wdt, bottom - top, "fill:#fafafa;stroke:#ddd");
    for (int m = 0; m < T.nMQTRegions; ++m) {
      const double s = T.MQTRegion[Z(m)][0], e = T.MQTRegion[Z(m)][1];
      // A region belongs to the group that holds its start coordinate.
      if (ChromOfCoordinate(T, s) != k) continue;
      int count = 0;
      // Counts the samples whose last QTL parameter, the location, lies inside the region, both
      // ends included.
      for (int r = 0; r < T.nsmplQTL; ++r) {
        const double loc = T.matQTL[Z(r)][Z(T.nparQTL - 1)];
        count += s <= loc && loc <= e;
      }
      const double prob = count / rows;
      // Faded regions get a fixed 0.12. Otherwise the opacity is 0.2 + 0.8·prob, so prob 0.5 gives
      // 0.6, and any prob of 1 or more stays at 1.
      const double opacity = faint ? 0.12 : std::clamp(0.2 + 0.8 * prob, 0.2, 1.0);
      // The width is at least 2 px, so a region of a single point still shows.
      w.rect(xs(PositionCM(s)), top, std::max(xs(PositionCM(e)) - xs(PositionCM(s)), 2.0), bottom - top,
             strfmt("fill:%s;fill-opacity:%.2f;stroke:none", faint ? "#bbb" : "#f4a742", opacity),
             strfmt("region %d on %s: %.1f-%.1f cM, expected number of QTL %.2f", m + 1, c.name.c_str(),
                    PositionCM(s), PositionCM(e), prob));
    }
    // Bin b covers s_cm + b to s_cm + b + 1 cM, and the last bin is clipped at the group's end.
    // Bins with zero or negative values are skipped, and the rest are at least 0.6 px wide.
    for (int b = 0; b < c.nbins; ++b) {
      const double v = c.bin_value[Z(b)];
      if (v <= 0.0) continue;
      const double x0 = xs(s_cm + b), x1 = xs(std::min(s_cm + b + 1, s_cm + len));
      w.rect(x0, ys(v), std::max(x1 - x0, 0.6), ys(0.0) - ys(v),
             faint ? "fill:#9ab;stroke:none" : "fill:#3a6ea5;stroke:none",
             strfmt("%s %d cM: %.3f QTL per cM", c.name.c_str(), static_cast<int>(s_cm) + b, v));
    }
    w.line(x, bottom, x + wdt, bottom, "stroke:#333;stroke-width:1");
    w.text(x + wdt / 2, top - 8, TwoLnBFText(bf),
           faint ? "font-size:11px;fill:#999" : "font-size:11px;font-weight:bold;fill:#a33", "middle");
    w.text(x + wdt / 2, bottom + 16, c.name, "font-size:11px", "middle");
    w.text(x + wdt / 2, bottom + 30, strfmt("%.0f cM", len), "font-size:9px;fill:#777", "middle");
    w.close_group();
    x += wdt + gap;
  }
  // The threshold is drawn once, across all groups, and only when it is positive.
  if (T.genome_threshold > 0.0)
    w.line(left, ys(T.genome_threshold), width - right, ys(T.genome_threshold),
           "stroke:#c00;stroke-width:1;stroke-dasharray:5,4");
  w.end();
  // Registering the file puts it in the report's file list.
  postproc::Wrote(T, "QTLgenome.svg");
}

}  // namespace morvane
