/*
 * Writes SVG documents element by element to a stream, with helpers for plot axes. Writer's
 * constructor emits the XML header, the svg root and a white background. Each drawing call writes
 * one element at once. group and close_group count open g elements; end, or the destructor when
 * end was never called, closes them and the root. Every number passes through Num and every text
 * or style through xml::Escape. Ticks picks round values, and Axes draws grid, tick marks, labels
 * and titles through Scale mappings.
 */
#include "postproc/svg.h"

#include <cmath>

#include "numlib/format.h"
#include "numlib/xml.h"

namespace morvane::svg {

using xml::Escape;

std::string Num(double v) {
  if (!std::isfinite(v)) v = 0.0;
  std::string s = strfmt("%.2f", v);
  if (s == "-0.00") s = "0.00";
  return s;
}

Writer::Writer(std::ostream& os, double width, double height, const std::string& title, const std::string& desc)
    : os_(os) {
  os_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  os_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << Num(width) << "\" height=\""
      << Num(height) << "\" viewBox=\"0 0 " << Num(width) << " " << Num(height)
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  os_ << "<title>" << Escape(title) << "</title>\n";
  os_ << "<desc>" << Escape(desc) << "</desc>\n";
  os_ << "<rect x=\"0\" y=\"0\" width=\"" << Num(width) << "\" height=\"" << Num(height) << "\" fill=\"white\"/>\n";
}

Writer::~Writer() {
  if (!ended_) end();
}

void Writer::group(const std::string& label, const std::string& attrs) {
  os_ << "<g" << (attrs.empty() ? "" : " " + attrs) << ">";
  if (!label.empty()) os_ << "<title>" << Escape(label) << "</title>";
  os_ << "\n";
  ++open_groups_;
}

void Writer::close_group() {
  // Closing with no group open does nothing.
  if (open_groups_ == 0) return;
  os_ << "</g>\n";
  --open_groups_;
}

void Writer::rect(double x, double y, double w, double h, const std::string& style, const std::string& tooltip) {
  // A negative width or height is flipped so the rect starts at x + w or y + h, because SVG does
  // not draw negative sizes.
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  os_ << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" width=\"" << Num(w) << "\" height=\"" << Num(h)
      << "\" style=\"" << Escape(style) << "\"";
  if (tooltip.empty())
    os_ << "/>\n";
  else
    os_ << "><title>" << Escape(tooltip) << "</title></rect>\n";
}

void Writer::line(double x1, double y1, double x2, double y2, const std::string& style) {
  os_ << "<line x1=\"" << Num(x1) << "\" y1=\"" << Num(y1) << "\" x2=\"" << Num(x2) << "\" y2=\"" << Num(y2)
      << "\" style=\"" << Escape(style) << "\"/>\n";
}

void Writer::polyline(const std::vector<std::pair<double, double>>& points, const std::string& style) {
  if (points.empty()) return;
  os_ << "<polyline points=\"";
  for (size_t k = 0; k < points.size(); ++k) {
    if (k) os_ << ' ';
    os_ << Num(points[k].first) << ',' << Num(points[k].second);
  }
  os_ << "\" style=\"" << Escape(style) << "\"/>\n";
}

void Writer::circle(double cx, double cy, double r, const std::string& style, const std::string& tooltip) {
  os_ << "<circle cx=\"" << Num(cx) << "\" cy=\"" << Num(cy) << "\" r=\"" << Num(r) << "\" style=\""
      << Escape(style) << "\"";
  if (tooltip.empty())
    os_ << "/>\n";
  else
    os_ << "><title>" << Escape(tooltip) << "</title></circle>\n";
}

void Writer::text(double x, double y, const std::string& content, const std::string& style, const std::string& anchor,
                  double rotate) {
  os_ << "<text x=\"" << Num(x) << "\" y=\"" << Num(y) << "\" text-anchor=\"" << Escape(anchor) << "\"";
  if (!style.empty()) os_ << " style=\"" << Escape(style) << "\"";
  // Rotation is about the text's own anchor point.
  if (rotate != 0.0) os_ << " transform=\"rotate(" << Num(rotate) << " " << Num(x) << " " << Num(y) << ")\"";
  os_ << ">" << Escape(content) << "</text>\n";
}

void Writer::end() {
  if (ended_) return;
  while (open_groups_ > 0) close_group();
  os_ << "</svg>\n";
  ended_ = true;
}

std::vector<double> Ticks(double lo, double hi, int count) {
  std::vector<double> t;
  // An empty or reversed range, or count below 1, gives only lo.
  if (!(hi > lo) || count < 1) {
    t.push_back(lo);
    return t;
  }
  // step is the first of 1, 2, 2.5, 5, 10 times the power of ten below raw that reaches raw.
  // Example: range 0..7 with count 5 gives raw 1.4, step 2 and ticks 0, 2, 4, 6.
  const double raw = (hi - lo) / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  const double first = std::ceil(lo / step - 1e-9) * step;
  // The step * 1e-9 tolerances keep an end tick despite rounding and print a near-zero sum as
  // exact 0.
  for (double v = first; v <= hi + step * 1e-9; v += step) t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

namespace {

std::string TickLabel(double v, const std::vector<double>& ticks) {
  // Enough decimals to tell neighbouring ticks apart.
  double step = ticks.size() > 1 ? std::fabs(ticks[1] - ticks[0]) : 1.0;
  int decimals = 0;
  // Example: step 2.5 gives 1 decimal and step 0.25 gives 2; the count stops at 6.
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  return strfmt("%.*f", decimals, v);
}

}  // namespace

void Axes(Writer& w, const Scale& xs, const Scale& ys, const std::vector<double>& xticks,
          const std::vector<double>& yticks, const std::string& xtitle, const std::string& ytitle) {
  const std::string axis = "stroke:#333;stroke-width:1";
  const std::string grid = "stroke:#ddd;stroke-width:1";
  const double x0 = xs.p0, x1 = xs.p1, y0 = ys.p0, y1 = ys.p1;  // y0 bottom, y1 top
  for (double v : yticks) {
    const double y = ys(v);
    w.line(x0, y, x1, y, grid);
    w.line(x0 - 4, y, x0, y, axis);
    w.text(x0 - 6, y + 4, TickLabel(v, yticks), "font-size:11px", "end");
  }
  for (double v : xticks) {
    const double x = xs(v);
    w.line(x, y0, x, y0 + 4, axis);
    w.text(x, y0 + 16, TickLabel(v, xticks), "font-size:11px", "middle");
  }
  w.line(x0, y0, x1, y0, axis);
  w.line(x0, y0, x0, y1, axis);
  w.text((x0 + x1) / 2, y0 + 34, xtitle, "font-size:12px", "middle");
  // The y title is rotated -90 degrees about its point, 48 units left of the axis.
  w.text(x0 - 48, (y0 + y1) / 2, ytitle, "font-size:12px", "middle", -90.0);
}

}  // namespace morvane::svg
