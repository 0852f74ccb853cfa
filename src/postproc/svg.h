// A small writer of self-contained SVG figures (text only, no dependency):
// shapes, text and tooltips, with XML escaping of every text and attribute (numlib/xml.h).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace morvane::svg {

// Number formatting for coordinates: fixed, two decimals, no "-0.00".
std::string Num(double v);

class Writer {
 public:
  // Starts the document: width and height in pixels, a title (the <title>
  // element browsers show) and a description.
  Writer(std::ostream& os, double width, double height, const std::string& title, const std::string& desc);
  ~Writer();  // closes the document when end() was not called
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // A group; every shape until close_group() belongs to it. `label` becomes
  // its tooltip (<title>), empty for none.
  void group(const std::string& label = "", const std::string& attrs = "");
  void close_group();

  void rect(double x, double y, double w, double h, const std::string& style, const std::string& tooltip = "");
  void line(double x1, double y1, double x2, double y2, const std::string& style);
  void polyline(const std::vector<std::pair<double, double>>& points, const std::string& style);
  void circle(double cx, double cy, double r, const std::string& style, const std::string& tooltip = "");
  // anchor: "start", "middle" or "end"; rotate: degrees around (x, y).
  void text(double x, double y, const std::string& content, const std::string& style = "",
            const std::string& anchor = "start", double rotate = 0.0);
  void end();

 private:
  std::ostream& os_;
  int open_groups_ = 0;
  bool ended_ = false;
};

// Linear axis scale from data to pixels.
struct Scale {
  double d0, d1, p0, p1;
  double operator()(double v) const { return d1 == d0 ? p0 : p0 + (v - d0) * (p1 - p0) / (d1 - d0); }
};

// "Nice" tick values covering [lo, hi] (about `count` of them).
std::vector<double> Ticks(double lo, double hi, int count);

// Draws a left axis (ticks and labels at `x`) and a bottom axis (at `y`) for
// the plot box, with axis titles.
void Axes(Writer& w, const Scale& xs, const Scale& ys, const std::vector<double>& xticks,
          const std::vector<double>& yticks, const std::string& xtitle, const std::string& ytitle);

}  // namespace morvane::svg
