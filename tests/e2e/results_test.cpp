// The results a breeder reads: QTLresults.csv and QTLintensity.csv against
// the region files, report.html against the CSV files, QTL variances on the
// design's scale against simulated crosses with a known QTL, and the
// warnings of a degenerate fit.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdio>
#include <random>

#include "e2e_fixture.h"
#include "numlib/format.h"
#include "postproc/results.h"

namespace morvane::e2e {
namespace {

using Table = std::vector<std::vector<std::string>>;

Table ReadCsv(const std::string& path) {
  Table t;
  for (const std::string& line : Lines(ReadFile(path)))
    if (!line.empty()) t.push_back(SplitCsvLine(line));
  return t;
}

size_t Column(const Table& t, const std::string& name) {
  for (size_t i = 0; i < t[0].size(); ++i)
    if (t[0][i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

std::string Unescape(std::string s) {
  const std::pair<const char*, const char*> codes[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [from, to] : codes)
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
  return s;
}

// The cells of the HTML table with this id, row by row.
Table HtmlTable(const std::string& html, const std::string& id) {
  Table t;
  const size_t from = html.find("<table id=\"" + id + "\"");
  if (from == std::string::npos) return t;
  const std::string body = html.substr(from, html.find("</table>", from) - from);
  static const std::regex row("<tr>(.*?)</tr>"), cell("<t[hd]>(.*?)</t[hd]>");
  for (auto r = std::sregex_iterator(body.begin(), body.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string cells = (*r)[1];
    std::vector<std::string> v;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c)
      v.push_back(Unescape((*c)[1]));
    t.push_back(v);
  }
  return t;
}

TEST(Results, QtlTableAgreesWithTheRegionFilesAndTheReportWithTheCsvFiles) {
  ExampleRun run("qtl");
  run.Set("length", "4000");
  run.Set("thinning", "4");
  const ExampleRun::Result r = run.Morvane("-p morvane.par");
  ExpectRunToTheEnd(r, run);

  // MQTRRegions.info: "LG1    [  36,  55]    19   46    1.025      2.639 ...".
  struct Info {
    std::string group;
    int u, v, mode;
    double prob, add;
  };
  std::vector<Info> info;
  for (const std::string& line : Lines(ReadFile(run.file("MQTRRegions.info")))) {
    char group[64];
    Info i{};
    int length = 0;
    if (std::sscanf(line.c_str(), "%63s [%d,%d] %d %d %lf %lf", group, &i.u, &i.v, &length, &i.mode, &i.prob,
                    &i.add) == 7) {
      i.group = group;
      info.push_back(i);
    }
  }
  // MQTRegions.new: start and end coordinates.
  std::vector<std::pair<double, double>> coords;
  for (std::string line : Lines(ReadFile(run.file("MQTRegions.new")))) {
    line = line.substr(0, line.find(';'));
    double s = 0, e = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &s, &e) == 2) coords.emplace_back(s, e);
  }
  const Table q = ReadCsv(run.file("QTLresults.csv"));
  ASSERT_GE(info.size(), 2u) << ReadFile(run.file("MQTRRegions.info"));
  ASSERT_EQ(q.size(), info.size() + 1);
  ASSERT_EQ(coords.size(), info.size());
  for (size_t k = 0; k < info.size(); ++k) {
    const std::vector<std::string>& row = q[k + 1];
    ASSERT_EQ(row.size(), q[0].size()) << "row " << k + 1;
    const auto num = [&](const char* col) { return std::stod(row[Column(q, col)]); };
    EXPECT_EQ(row[Column(q, "trait")], "height");
    EXPECT_EQ(row[Column(q, "group")], info[k].group);
    EXPECT_EQ(static_cast<int>(std::floor(num("start_cM"))), info[k].u);
    EXPECT_EQ(static_cast<int>(std::floor(num("end_cM"))), info[k].v);
    EXPECT_EQ(num("mode_cM") - 0.5, info[k].mode);
    EXPECT_NEAR(num("expected_QTL"), info[k].prob, 0.0005 + 1e-9);
    EXPECT_NEAR(num("additive"), info[k].add, 0.0005 + 1e-9);
    EXPECT_LE(num("additive_q05"), num("additive"));
    EXPECT_GE(num("additive_q95"), num("additive"));
    const int g = std::stoi(info[k].group.substr(2));
    EXPECT_NEAR(100.0 * g + num("start_cM") / 100.0, coords[k].first, 1e-6);
    EXPECT_NEAR(100.0 * g + num("end_cM") / 100.0, coords[k].second, 1e-6);
    EXPECT_EQ(row[Column(q, "variance_scale")], "outbred");
  }
  // The two true QTL (LG1 43 cM, a = 2.6; LG2 67 cM, a = 3.0; shares 15.7 and
  // 15.0 %) are the two best-supported regions.
  EXPECT_EQ(q[1][Column(q, "group")], "LG1");
  EXPECT_EQ(q[2][Column(q, "group")], "LG2");
  for (size_t k : {1u, 2u}) {
    const double share = std::stod(q[k][Column(q, "share_of_phenotypic_variance")]);
    EXPECT_GT(share, 0.08) << "row " << k;
    EXPECT_LT(share, 0.25) << "row " << k;
  }

  // QTLintensity.csv: every bin of the three groups, the cumulative column
  // the running sum per group.
  const Table in = ReadCsv(run.file("QTLintensity.csv"));
  ASSERT_EQ(in[0], (std::vector<std::string>{"group", "cM", "intensity", "cumulative"}));
  std::map<std::string, double> sum;
  for (size_t k = 1; k < in.size(); ++k) {
    ASSERT_EQ(in[k].size(), 4u);
    sum[in[k][0]] += std::stod(in[k][2]);
    EXPECT_NEAR(std::stod(in[k][3]), sum[in[k][0]], 1e-4 * (1 + sum[in[k][0]])) << "row " << k;
  }
  EXPECT_EQ(sum.size(), 3u);

  // report.html: its tables are the CSV files.
  const std::string html = ReadFile(run.file("report.html"));
  for (const auto& [id, file] : std::vector<std::pair<std::string, std::string>>{
           {"table-qtl", "QTLresults.csv"}, {"table-summary", "summary.csv"}, {"table-postprob", "NQTL_PostProb.csv"},
           {"table-bayesfac", "NQTL_BayesFac.csv"}})
    EXPECT_EQ(HtmlTable(html, id), ReadCsv(run.file(file))) << id;
  EXPECT_EQ(html.find("http"), html.find("http://www.w3.org/2000/svg"));  // no link off the page but the SVG namespace
  EXPECT_EQ(html.find("<script"), std::string::npos);
  for (const char* f : {"QTLresults.csv", "QTLintensity.csv", "summary.csv", "MQTRegions.new", "QTLgenome.svg"})
    EXPECT_NE(html.find(std::string("href=\"") + f + "\""), std::string::npos) << f;
  // The example is a clean run: no warning.
  EXPECT_NE(r.console.find("None: the checks of the trait's shape and of the fit found nothing"), std::string::npos)
      << r.console.substr(r.console.rfind("WARNINGS ABOUT"));
}

// ------------------------------------------------------------ simulated crosses

enum class Cross { kBackcross, kRil, kF2, kOutbred };

// One linkage group of five markers 20 cM apart; the QTL sits at the middle
// marker. Residuals are centred within each QTL genotype class, so the data
// hold the simulated effect exactly and the test measures the scale of the
// reported variance rather than sampling noise.
struct Simulated {
  double share = 0.0;  // variance of the genotypic values over the variance of the phenotypes
};

constexpr int kLoci = 5, kQtlLocus = 2;

using Haplotype = std::array<int, kLoci>;
struct Plant {
  std::string name, p1, p2;
  Haplotype h[2];
  bool phenotyped = false;
  double g = 0.0, y = 0.0;
};

Haplotype Gamete(const Plant& p, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double r = 0.5 * (1.0 - std::exp(-2.0 * 0.20));
  int from = u(rng) < 0.5 ? 0 : 1;
  Haplotype g{};
  for (int k = 0; k < kLoci; ++k) {
    if (k > 0 && u(rng) < r) from = 1 - from;
    g[k] = p.h[from][k];
  }
  return g;
}

// reshape, when given, changes the phenotypes (in plant order) before they
// are written.
Simulated WriteCross(const ExampleRun& run, Cross cross, double a, unsigned seed, int n = 200,
                     const std::function<void(std::vector<double>&)>& reshape = {}) {
  std::mt19937 rng(seed);
  std::vector<Plant> plants;
  auto founder = [&](const std::string& name, const char* p2, int a0, int a1) {
    Plant p;
    p.name = name;
    p.p1 = "0";
    p.p2 = p2;
    p.h[0].fill(a0);
    p.h[1].fill(a1);
    plants.push_back(p);
  };
  auto child = [&](const std::string& name, const Plant& m, const Plant& f, const std::string& p2) {
    Plant c;
    c.name = name;
    c.p1 = m.name;
    c.p2 = p2.empty() ? f.name : p2;
    c.h[0] = Gamete(m, rng);
    c.h[1] = Gamete(f, rng);
    return c;
  };
  // Q: allele 2 in the line crosses, the odd allele of an outbred founder.
  auto q_count = [&](const Plant& p) {
    int x = 0;
    for (int h = 0; h < 2; ++h) {
      const int allele = p.h[h][kQtlLocus];
      x += cross == Cross::kOutbred ? allele % 2 : allele == 2;
    }
    return x;
  };
  if (cross == Cross::kOutbred) {
    for (int f = 0; f < 4; ++f) founder(strfmt("F%d", f + 1), "0", 2 * f + 1, 2 * f + 2);
    const Plant A = plants[0], B = plants[1], C = plants[2], D = plants[3];
    for (int i = 0; i < n; ++i)
      plants.push_back(i % 2 == 0 ? child(strfmt("S%03d", i + 1), A, B, "") : child(strfmt("S%03d", i + 1), C, D, ""));
  } else {
    founder("P1", "INBRED", 1, 1);
    founder("P2", "INBRED", 2, 2);
    const Plant P1 = plants[0], P2 = plants[1];
    plants.push_back(child("F1", P1, P2, ""));
    const Plant F1 = plants[2];
    for (int i = 0; i < n; ++i) {
      const std::string name = strfmt("L%03d", i + 1);
      if (cross == Cross::kBackcross) {
        plants.push_back(child(name, F1, P1, ""));
      } else if (cross == Cross::kF2) {
        plants.push_back(child(name, F1, F1, ""));
      } else {
        // Eight generations of selfing, written as one SELFED line.
        Plant line = F1;
        for (int s = 0; s < 8; ++s) line = child(name, line, line, "");
        line.h[1] = line.h[0];  // the last residual heterozygosity fixed
        line.p1 = "F1";
        line.p2 = "SELFED";
        plants.push_back(line);
      }
    }
  }
  // Phenotypes: 10 + a (x - 1) + residual centred within the classes of x.
  std::normal_distribution<double> e(0.0, 1.0);
  std::vector<double> sum(3, 0.0);
  std::vector<int> count(3, 0);
  for (Plant& p : plants)
    if (p.p1 != "0" && p.name != "F1") {
      p.phenotyped = true;
      const int x = q_count(p);
      p.g = a * (x - 1);
      p.y = e(rng);
      sum[static_cast<size_t>(x)] += p.y;
      ++count[static_cast<size_t>(x)];
    }
  double mg = 0, my = 0;
  int m = 0;
  for (Plant& p : plants)
    if (p.phenotyped) {
      const int x = q_count(p);
      p.y += 10.0 + p.g - sum[static_cast<size_t>(x)] / count[static_cast<size_t>(x)];
      mg += p.g;
      my += p.y;
      ++m;
    }
  mg /= m;
  my /= m;
  double vg = 0, vy = 0;
  for (const Plant& p : plants)
    if (p.phenotyped) {
      vg += (p.g - mg) * (p.g - mg);
      vy += (p.y - my) * (p.y - my);
    }
  if (reshape) {
    std::vector<double> y;
    for (const Plant& p : plants)
      if (p.phenotyped) y.push_back(p.y);
    reshape(y);
    size_t k = 0;
    for (Plant& p : plants)
      if (p.phenotyped) p.y = y[k++];
  }
  std::string data = "; simulated cross: cohort name parent1 parent2 report y, two scores per marker\n";
  for (const Plant& p : plants) {
    data += strfmt("%d %s %s %s 0 ", p.p1 == "0" ? 1 : 2, p.name.c_str(), p.p1.c_str(), p.p2.c_str());
    data += p.phenotyped ? strfmt("%.4f", p.y) : std::string("-99");
    for (int k = 0; k < kLoci; ++k) data += strfmt("  %d %d", p.h[0][k], p.h[1][k]);
    data += "\n";
  }
  WriteFile(run.file("sim.dat"), data);
  std::string map = "group chrA\n";
  for (int k = 0; k < kLoci; ++k) map += strfmt("  m%d %.1f\n", k + 1, 20.0 * k);
  WriteFile(run.file("sim.map"), map);
  return {vg / vy};
}

void UseSimulatedFiles(ExampleRun& run, int length, int thinning) {
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"datafile", "sim.dat"},
                                                                            {"mapfile", "sim.map"},
                                                                            {"namesT", "y"},
                                                                            {"nchrom", "1"},
                                                                            {"indiC", "1"},
                                                                            {"nmrkrC", "5"},
                                                                            {"writeGTP", "none"},
                                                                            {"indiN", "-1"},
                                                                            {"maximQTL", "4"},
                                                                            {"length", std::to_string(length)},
                                                                            {"thinning", std::to_string(thinning)}})
    run.Set(k, v);
}

// The best-supported row of QTLresults.csv.
std::vector<std::string> TopRegion(const Table& q) {
  size_t best = 1;
  for (size_t k = 2; k < q.size(); ++k)
    if (std::stod(q[k][Column(q, "expected_QTL")]) > std::stod(q[best][Column(q, "expected_QTL")])) best = k;
  return q[best];
}

TEST(Results, ShareOfVarianceIsOnTheScaleOfTheDesign) {
  // Effects chosen so that the QTL explains about 40 % in every design: the
  // genotypic variance is a^2/4 in a backcross, a^2 in inbred lines, a^2/2
  // in an F2 and in the outbred families (Q at frequency 1/2).
  const struct {
    Cross cross;
    const char* scale;
    double a;
  } cases[] = {{Cross::kBackcross, "backcross", 1.63},
               {Cross::kRil, "lines", 0.82},
               {Cross::kF2, "F2", 1.15},
               {Cross::kOutbred, "outbred", 1.15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    ExampleRun run("qtl");
    const Simulated sim = WriteCross(run, c.cross, c.a, 2024);
    UseSimulatedFiles(run, 3000, 10);
    const ExampleRun::Result r = run.Morvane("-p morvane.par");
    ExpectRunToTheEnd(r, run);
    const Table q = ReadCsv(run.file("QTLresults.csv"));
    ASSERT_GE(q.size(), 2u) << r.console.substr(r.console.size() > 4000 ? r.console.size() - 4000 : 0);
    const std::vector<std::string> top = TopRegion(q);
    EXPECT_EQ(top[Column(q, "variance_scale")], c.scale);
    const double share = std::stod(top[Column(q, "share_of_phenotypic_variance")]);
    std::printf("%-10s simulated share %.3f, reported %.3f (region %s-%s cM, expected QTL %s)\n", c.scale, sim.share,
                share, top[Column(q, "start_cM")].c_str(), top[Column(q, "end_cM")].c_str(),
                top[Column(q, "expected_QTL")].c_str());
    EXPECT_NEAR(share, sim.share, 0.2 * sim.share);
    // summary.csv gives the same scale in its names.
    const std::string summary = ReadFile(run.file("summary.csv"));
    EXPECT_NE(summary.find(std::string("\"qtlshare.") + c.scale + "[y]\""), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace morvane::e2e

namespace morvane::e2e {
namespace {

// A trait like a metabolite measured raw: log-normal, 45 % of the plants at
// the detection floor and one plant far out.
void SkewedWithOutliers(std::vector<double>& y) {
  std::vector<double> sorted = y;
  std::sort(sorted.begin(), sorted.end());
  const double floor = std::exp(1.5 * (sorted[sorted.size() * 45 / 100] - 10.0));
  for (double& v : y) v = std::max(std::exp(1.5 * (v - 10.0)), floor);
  double m = 0, s = 0;
  for (double v : y) m += v;
  m /= static_cast<double>(y.size());
  for (double v : y) s += (v - m) * (v - m);
  y[7] = m + 11.0 * std::sqrt(s / static_cast<double>(y.size()));
}

TEST(Results, WarningsOfAnImplausibleTraitAndADegenerateFit) {
  const struct {
    const char* name;
    double a;
    bool skewed;
    std::vector<std::string> expected;  // texts of the warnings; empty: none
  } cases[] = {
      {"null trait", 0.0, false, {}},
      {"skewed trait with outliers", 0.6, true, {"A normal residual is implausible"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExampleRun run("qtl");
    WriteCross(run, Cross::kBackcross, c.a, 7, 200, c.skewed ? SkewedWithOutliers : std::function<void(std::vector<double>&)>{});
    UseSimulatedFiles(run, 3000, 10);
    const ExampleRun::Result r = run.Morvane("-p morvane.par");
    ExpectRunToTheEnd(r, run);
    const std::string html = ReadFile(run.file("report.html"));
    const std::string tail = r.console.substr(r.console.rfind("WARNINGS ABOUT THE DATA AND THE FIT"));
    std::printf("%s:%s\n", c.name, tail.substr(0, tail.find("****")).c_str());
    if (c.expected.empty()) {
      EXPECT_NE(tail.find("None: the checks"), std::string::npos) << tail;
      EXPECT_EQ(r.console.find("WARNING: Trait"), std::string::npos);
      EXPECT_EQ(html.find("class=\"warn\""), std::string::npos);
    }
    for (const std::string& w : c.expected) {
      EXPECT_NE(tail.find(w), std::string::npos) << tail;
      EXPECT_NE(html.find(w), std::string::npos);
      // Also when the data file is read, before the chain.
      EXPECT_LT(r.console.find(w), r.console.find("WARNINGS ABOUT THE DATA AND THE FIT"));
    }
  }
}

TEST(Results, QtlRunWithoutMeiosesStopsAndSaysHowToCodeTheDesign) {
  ExampleRun run("qtl");
  WriteCross(run, Cross::kRil, 0.8, 3, 60);
  // The lines written as founders, as a table of lines without its cross.
  std::string data;
  for (const std::string& line : Lines(ReadFile(run.file("sim.dat")))) {
    std::vector<std::string> w = Words(line);
    if (w.size() > 3 && w[2] == "F1") {
      w[2] = "0";
      w[3] = "INBRED";
    }
    for (const std::string& x : w) data += x + " ";
    data += "\n";
  }
  WriteFile(run.file("sim.dat"), data);
  UseSimulatedFiles(run, 300, 10);
  ExampleRun::Result r = run.Morvane("-p morvane.par");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("plants in the data file have a parent listed"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("'F1 SELFED' for RILs"), std::string::npos);
  EXPECT_NE(r.console.find("fewMeioses 1"), std::string::npos);
  run.Set("fewMeioses", "1");
  r = run.Morvane("-p morvane.par");
  EXPECT_EQ(r.status, 0) << r.console.substr(r.console.size() > 3000 ? r.console.size() - 3000 : 0);
}

}  // namespace
}  // namespace morvane::e2e

namespace morvane::e2e {
namespace {

std::string Browser() {
  for (const char* b : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
    if (fs::exists(b)) return b;
  return "";
}

// Renders file (with an optional fragment) in the headless browser; returns
// its log (console messages are "INFO:CONSOLE" lines) and writes the
// screenshot to png.
std::string Render(const std::string& browser, const std::string& url, const std::string& png,
                   const std::string& log) {
  const std::string command = "timeout 120 '" + browser +
                              "' --headless --no-sandbox --disable-gpu --hide-scrollbars --enable-logging=stderr "
                              "--v=0 --window-size=1100,800 --screenshot='" +
                              png + "' '" + url + "' > '" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << ReadFile(log);
  return ReadFile(log);
}

TEST(Results, ReportRendersInABrowserWithoutConsoleErrorsAndEverySectionDrawn) {
  const std::string browser = Browser();
  if (browser.empty())
    GTEST_SKIP() << "no headless Chromium (chromium-headless-shell or chromium): the browser test of report.html "
                    "is skipped; scripts/setup.sh installs it";
  ExampleRun run("qtl");
  run.Set("length", "1000");
  run.Set("thinning", "5");
  ExpectRunToTheEnd(run.Morvane("-p morvane.par"), run);
  const std::string report = run.file("report.html");
  const std::string log = run.file("browser.log");
  const std::string page = Render(browser, "file://" + report, run.file("page.png"), log);
  EXPECT_EQ(page.find("CONSOLE"), std::string::npos) << page;

  // One section at a time: a copy of the page whose style shows only the
  // section the address names (the report itself shows all of them).
  std::string one = ReadFile(report);
  one.replace(one.find("</style>"), 8, "body>h1,body>nav,section:not(:target){display:none}</style>");
  WriteFile(run.file("one-section.html"), one);
  const std::string blank_png = run.file("blank.png");
  Render(browser, "file://" + run.file("one-section.html") + "#no-such-section", blank_png, log);
  const auto blank = fs::file_size(blank_png);
  for (const char* id : {"settings", "warnings", "nqtl", "genome", "qtl", "groups", "traces", "convergence", "files"}) {
    const std::string png = run.file(std::string("section-") + id + ".png");
    const std::string out = Render(browser, "file://" + run.file("one-section.html") + "#" + id, png, log);
    EXPECT_EQ(out.find("CONSOLE"), std::string::npos) << id << "\n" << out;
    // A white screenshot compresses to almost nothing; a drawn section does not.
    EXPECT_GT(fs::file_size(png), 2 * blank) << id << ": the screenshot looks blank (" << fs::file_size(png)
                                             << " bytes, a white page " << blank << ")";
  }
}

}  // namespace
}  // namespace morvane::e2e
