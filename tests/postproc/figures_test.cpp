// The SVG figures are well-formed XML and show the values of the tables they
// belong to; the plot-definition files carry the bin statistics.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "postproc/svg.h"
#include "qtl_fixtures.h"

namespace morvane {
namespace {

using testing::Q;
using testing::QtlRunSetup;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;
using testing::WriteFile;

// A strict reader of the XML subset the figures use: one prolog, elements
// with quoted attributes, text with the five entities and numeric
// references, comments. Collects the text of every element by name. Fails
// (returns false, with the reason) on anything not well-formed.
struct Xml {
  std::multimap<std::string, std::string> text;  // element name -> its text
  std::string error;
  size_t elements = 0;

  bool Parse(const std::string& s) {
    size_t i = 0;
    auto fail = [&](const std::string& why) {
      error = why + " at offset " + std::to_string(i);
      return false;
    };
    auto entity = [&](std::string& out) {
      const size_t semi = s.find(';', i);
      if (semi == std::string::npos || semi - i > 10) return false;
      const std::string e = s.substr(i + 1, semi - i - 1);
      static const std::map<std::string, char> named = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      if (named.count(e)) {
        out += named.at(e);
      } else if (e.size() > 1 && e[0] == '#') {
        for (size_t k = 1; k < e.size(); ++k)
          if (!std::isxdigit(static_cast<unsigned char>(e[k])) && !(k == 1 && e[k] == 'x')) return false;
        out += '?';
      } else {
        return false;
      }
      i = semi + 1;
      return true;
    };
    auto name = [&]() {
      const size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == ':' ||
                              s[i] == '_'))
        ++i;
      return s.substr(b, i - b);
    };
    auto space = [&]() {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    };
    if (s.rfind("<?xml ", 0) != 0) return fail("no XML declaration");
    i = s.find("?>");
    if (i == std::string::npos) return fail("unterminated declaration");
    i += 2;
    std::vector<std::pair<std::string, std::string>> open;  // name, text so far
    bool root_done = false;
    while (true) {
      if (open.empty()) space();
      if (i >= s.size()) break;
      if (s[i] == '<') {
        if (s.compare(i, 4, "<!--") == 0) {
          const size_t e = s.find("-->", i);
          if (e == std::string::npos) return fail("unterminated comment");
          i = e + 3;
          continue;
        }
        if (s.compare(i, 2, "</") == 0) {
          i += 2;
          const std::string n = name();
          space();
          if (i >= s.size() || s[i] != '>') return fail("bad end tag");
          ++i;
          if (open.empty() || open.back().first != n) return fail("end tag </" + n + "> does not match");
          text.emplace(n, open.back().second);
          open.pop_back();
          if (open.empty()) root_done = true;
          continue;
        }
        ++i;
        if (root_done) return fail("content after the root element");
        const std::string n = name();
        if (n.empty()) return fail("bad element name");
        std::map<std::string, bool> seen;
        while (true) {
          space();
          if (i >= s.size()) return fail("unterminated tag");
          if (s[i] == '>' || s.compare(i, 2, "/>") == 0) break;
          const std::string a = name();
          if (a.empty() || seen[a]) return fail("bad or repeated attribute in <" + n + ">");
          seen[a] = true;
          space();
          if (i >= s.size() || s[i] != '=') return fail("attribute without value");
          ++i;
          space();
          if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return fail("unquoted attribute");
          const char quote = s[i++];
          std::string value;
          while (i < s.size() && s[i] != quote) {
            if (s[i] == '<') return fail("'<' in attribute");
            if (s[i] == '&') {
              if (!entity(value)) return fail("bad entity in attribute");
              continue;
            }
            value += s[i++];
          }
          if (i >= s.size()) return fail("unterminated attribute");
          ++i;
        }
        ++elements;
        if (s[i] == '/') {
          i += 2;
          text.emplace(n, "");
          if (open.empty()) root_done = true;
        } else {
          ++i;
          open.emplace_back(n, "");
        }
        continue;
      }
      if (open.empty()) return fail("text outside the root element");
      if (s[i] == '&') {
        if (!entity(open.back().second)) return fail("bad entity");
        continue;
      }
      if (s[i] == '>') return fail("stray '>'");
      open.back().second += s[i++];
    }
    if (!open.empty()) return fail("unclosed <" + open.back().first + ">");
    if (!root_done) return fail("no root element");
    return true;
  }

  std::vector<std::string> All(const std::string& element) const {
    std::vector<std::string> out;
    auto [a, b] = text.equal_range(element);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
  }
};

TEST(Figures, XmlReaderRejectsWhatIsNotWellFormed) {
  for (const char* bad : {"<svg></svg>", "<?xml version=\"1.0\"?><svg><g></svg>",
                          "<?xml version=\"1.0\"?><svg a=1></svg>", "<?xml version=\"1.0\"?><svg>a & b</svg>",
                          "<?xml version=\"1.0\"?><svg>a < b</svg>", "<?xml version=\"1.0\"?><svg></svg><svg/>"}) {
    Xml x;
    EXPECT_FALSE(x.Parse(bad)) << bad;
  }
  Xml ok;
  EXPECT_TRUE(ok.Parse("<?xml version=\"1.0\"?>\n<svg a=\"&lt;&amp;\"><title>x &amp; y</title><g/></svg>\n"))
      << ok.error;
  EXPECT_EQ(ok.All("title"), std::vector<std::string>{"x & y"});
}

TEST(Figures, WriterEscapesTextAndAttributes) {
  std::ostringstream os;
  {
    svg::Writer w(os, 100, 50, "a <b> & 'c'", "\"d\"");
    w.group("g & h");
    w.text(1, 2, "x < y & z > w", "fill:red");
    w.rect(0, 0, -5, -5, "fill:\"x\"", "t <1>");
  }  // closes the open group and the document
  Xml x;
  ASSERT_TRUE(x.Parse(os.str())) << x.error << "\n" << os.str();
  EXPECT_EQ(x.All("text"), std::vector<std::string>{"x < y & z > w"});
  const auto titles = x.All("title");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "a <b> & 'c'"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "t <1>"), titles.end());
}

// Every sample has a QTL in 30.2-30.6 cM of the first group; one sample in
// ten has a second QTL on the second group.
std::vector<Sample> Samples() {
  std::vector<Sample> s;
  for (int r = 0; r < 300; ++r) {
    Sample x{Q(1, 30.2 + 0.1 * (r % 5), 0.5, 1.0 + 0.01 * (r % 7), 0.1)};
    if (r % 10 == 0) x.push_back(Q(2, 5.0 + (r % 30), 0.5, 0.2, 0.0));
    s.push_back(x);
  }
  return s;
}

double Number(const std::string& text, const std::string& after) {
  const size_t at = text.find(after);
  return at == std::string::npos ? NAN : std::stod(text.substr(at + after.size()));
}

TEST(Figures, SvgFiguresAreWellFormedAndShowTheTables) {
  TempDir dir;
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 50}};
  setup.names = {"A&B", "L<2>"};  // names that need escaping
  testing::WriteQtlRun(dir, setup, Samples(), 1, 0);
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);

  std::map<std::string, Xml> svgs;
  for (const char* f : {"QTLintensity.svg", "NQTL.svg", "traces.svg"}) {
    Xml& x = svgs[f];
    ASSERT_TRUE(x.Parse(ReadFile(dir.file(f)))) << f << ": " << x.error;
    EXPECT_GT(x.elements, 20u) << f;
  }

  // The nQTL column sets the burn-in; the samples with two QTL among the
  // retained ones give the posterior.
  const int first = static_cast<int>(Number(con.str(), "\nburninEST = "));
  ASSERT_GT(first, 0);
  int two = 0;
  for (int r = first; r < 300; ++r) two += r % 10 == 0;
  const double p2 = two / static_cast<double>(300 - first);
  // Posterior bars equal NQTL_PostProb.csv (one row per linkage group) and
  // the genome posterior.
  const std::string pp = ReadFile(dir.file("NQTL_PostProb.csv"));
  EXPECT_EQ(pp, strfmt("chrom,0,1\n1,0.000,1.000\n2,%.3lf,%.3lf\n", 1.0 - p2, p2));
  std::map<int, double> posterior;
  for (const std::string& t : svgs["NQTL.svg"].All("title"))
    if (t.rfind("n = ", 0) == 0 && t.find("posterior") != std::string::npos)
      posterior[std::stoi(t.substr(4))] = Number(t, "posterior ");
  ASSERT_EQ(posterior.size(), 4u);  // n = 0 .. maximQTL
  EXPECT_NEAR(posterior[1], 1.0 - p2, 5e-4);
  EXPECT_NEAR(posterior[2], p2, 5e-4);
  EXPECT_NEAR(posterior[0] + posterior[3], 0.0, 1e-5);
  // 2 ln BF labels equal the console table.
  const auto texts = svgs["NQTL.svg"].All("text");
  const size_t bf = con.str().find("\nBayesF        ");
  ASSERT_NE(bf, std::string::npos);
  std::stringstream row(con.str().substr(bf + 15, 18));
  std::string cell;
  while (row >> cell) EXPECT_NE(std::find(texts.begin(), texts.end(), cell == "-0.0" ? "0.0" : cell), texts.end()) << cell;

  // Intensity bars equal the bin column of the data file of each group.
  std::map<std::string, double> bars;
  for (const std::string& t : svgs["QTLintensity.svg"].All("title"))
    if (t.find(": intensity ") != std::string::npos) bars[t.substr(0, t.find(':'))] = Number(t, "intensity ");
  int checked = 0;
  for (const char* group : {"A&B", "L<2>"}) {
    std::stringstream data(ReadFile(dir.file(std::string("C") + group + "mpd.asc")));
    std::string line;
    while (std::getline(data, line)) {
      if (line.empty() || line[0] == ';' || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      std::stringstream cells(line);
      int bin = 0;
      double intensity = 0.0;
      cells >> bin >> intensity;
      const std::string key = strfmt("%s, %d-%d cM", group, bin, bin + 1);
      if (intensity > 0.0) {
        ASSERT_TRUE(bars.count(key)) << key;
        EXPECT_NEAR(bars[key], intensity, 5e-5) << key;
        ++checked;
      } else {
        EXPECT_FALSE(bars.count(key)) << key;
      }
    }
  }
  EXPECT_EQ(checked, 1 + 3);  // bin 30 of A&B; 5, 15 and 25 cM of L<2>
  // The marked region is shaded with the probability of MQTRegions.new.
  const std::string regions = ReadFile(dir.file("MQTRegions.new"));
  ASSERT_NE(regions.find("    100.3020    100.3060  ;  1.000"), std::string::npos) << regions;
  bool shaded = false;
  for (const std::string& t : svgs["QTLintensity.svg"].All("title"))
    shaded = shaded || t == "marked QTL region 1: 30.20-30.60 cM, probability 1.000";
  EXPECT_TRUE(shaded);

  // The trace of nQTL reports the posterior mean of the retained samples.
  bool mean_shown = false;
  for (const std::string& t : svgs["traces.svg"].All("text"))
    mean_shown = mean_shown || t.rfind(strfmt("Number of QTL (nQTL): posterior mean %.3g over %d retained samples",
                                              1.0 + p2, 300 - first),
                                       0) == 0;
  EXPECT_TRUE(mean_shown);
}

TEST(Figures, PlotFilesCarryBinStatistics) {
  TempDir dir;
  QtlRunSetup setup;
  setup.groups = {{0, 20, 40}, {0, 50}};
  // Bin 10 gets 19 samples, bin 12 gets 20 (effects 1..20: quantile indices
  // 1, 10 and 19 pick 2, 11 and 20).
  std::vector<Sample> samples;
  for (int r = 0; r < 120; ++r) {
    Sample s;
    if (r < 19) s.push_back(Q(1, 10.5, 0.5, 1.0));
    if (r < 20) s.push_back(Q(1, 12.5, 0.5, 1.0 + r));
    samples.push_back(s);
  }
  testing::WriteQtlRun(dir, setup, samples, 0, 0);
  std::ostringstream con;
  Tallyra(dir.path, "morvane.par", con);
  ASSERT_NE(con.str().find("\nburninEST = "), std::string::npos);
  const std::string data = ReadFile(dir.file("CLG1mpd.asc"));
  std::map<int, std::vector<std::string>> rows;
  std::stringstream s(data);
  std::string line;
  while (std::getline(s, line)) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::stringstream cells(line);
    std::vector<std::string> v;
    for (std::string c; cells >> c;) v.push_back(c);
    rows[std::stoi(v[0])] = v;
  }
  ASSERT_EQ(rows.size(), 41u);  // 0 .. 40 cM
  // Columns: bin, intensity, prior, 2lnBF, 4 means (FRQ, ADD, DOM, IMP), 4 x 3 quantiles.
  EXPECT_EQ(rows[10][5], "0");  // 19 samples: no statistics
  EXPECT_EQ(rows[12][5], "10.5000");
  EXPECT_EQ(std::vector<std::string>(rows[12].begin() + 11, rows[12].begin() + 14),
            (std::vector<std::string>{"2.000", "11.000", "20.000"}));
  // A group without QTL samples still gets its files, with zeros.
  EXPECT_NE(ReadFile(dir.file("CLG2mpd.asc")).find("\n0              0.0000"), std::string::npos);
  for (const char* f : {"CLG2i.gch", "CLG2p.gch", "genomei.gch", "genomep.gch", "genomet.gch"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
  // Prior intensity: one QTL expected a priori (truncated Poisson mean 1 on
  // 0..3: 0.9375 ... ), spread over 90 cM of map.
  const double prior_mean = (1.0 + 2 * 0.5 + 3 / 6.0) / (1 + 1 + 0.5 + 1 / 6.0);
  EXPECT_NEAR(std::stod(rows[12][2]), prior_mean / 90.0, 1e-4);

  // One group: no genome trace chart.
  TempDir one;
  QtlRunSetup single;
  testing::WriteQtlRun(one, single, samples, 0, 0);
  std::ostringstream con1;
  Tallyra(one.path, "morvane.par", con1);
  EXPECT_FALSE(std::filesystem::exists(one.file("genomet.gch")));
  EXPECT_TRUE(std::filesystem::exists(one.file("CLG1t.gch")));
}

}  // namespace
}  // namespace morvane
