// The warnings of a degenerate fit on sample files whose state is known: a
// stacked fit (several QTL of huge effect on one spot, residual variance near
// 0, the number of QTL never changing), a drifting number of QTL, and a sound
// fit that must stay silent.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "postproc/results.h"
#include "qtl_fixtures.h"

namespace morvane {
namespace {

using testing::Q;
using testing::QtlRunSetup;
using testing::ReadFile;
using testing::Sample;
using testing::TempDir;
using testing::WriteFile;

// 60 plants with phenotypes spread evenly, variance about 1 (mean 0).
std::string DataText() {
  std::string d;
  for (int i = 1; i <= 60; ++i) d += strfmt("1 I%d 0 0 0 %.4f\n", i, (i - 30.5) / 17.3);
  return d;
}

TEST(FitChecks, TableOfFitsAndTheirWarnings) {
  const int R = 200;
  const struct {
    const char* name;
    std::function<Sample(int)> sample;
    double resvar;
    std::vector<std::string> expected;  // empty: the checks find nothing
  } cases[] = {
      {"sound fit: one QTL of 0.5 SD, sometimes a second one elsewhere",
       [](int r) {
         Sample s = {Q(1, 20.0 + (r % 7), 0.5, 0.5)};
         if (r % 3 == 0) s.push_back(Q(2, 10.0 + (r % 30), 0.5, 0.2));
         return s;
       },
       0.8,
       {}},
      {"stacked fit: five QTL of 4 SD within 1 cM, residual variance near 0",
       [](int) {
         Sample s;
         for (int k = 0; k < 5; ++k) s.push_back(Q(1, 30.1 + 0.1 * k, 0.5, k % 2 ? 4.0 : -4.0));
         return s;
       },
       0.01,
       {"residual variance", "times the phenotypic variance", "5.00 QTL within", "beyond 3 phenotypic SD",
        "changed in 0 of 199"}},
      {"drift: no QTL in the first half of the chain, three in the second",
       [R](int r) {
         Sample s;
         if (r >= R / 2)
           for (int k = 0; k < 3; ++k) s.push_back(Q(2, 10.0 + 10 * k + (r % 5), 0.5, 0.3));
         else if (r % 4 == 0)
           s.push_back(Q(1, 10.0 + (r % 20), 0.5, 0.3));
         return s;
       },
       0.8,
       {"drifts over the chain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QtlRunSetup setup;
    setup.maximQTL = 6;
    setup.groups = {{0, 20, 40}, {0, 25, 50}};
    setup.dom = 0;
    std::vector<Sample> samples;
    for (int r = 0; r < R; ++r) samples.push_back(c.sample(r));
    testing::WriteQtlRun(dir, setup, samples, 0, 0);
    std::vector<std::vector<double>> rows;
    for (const Sample& s : samples) rows.push_back({0.0, c.resvar, 0.0, static_cast<double>(s.size()), 0.5, 0.0, 0.0});
    WriteFile(dir.file("genpar.out"), testing::GenparText(rows, 1, setup.thinning));
    WriteFile(dir.file("data.dat"), DataText());
    std::ostringstream con;
    Tallyra(dir.path, "morvane.par", con);
    const std::string out = con.str();
    const std::string tail = out.substr(out.rfind("WARNINGS ABOUT THE DATA AND THE FIT"));
    if (c.expected.empty()) {
      EXPECT_NE(tail.find("None: the checks"), std::string::npos) << tail;
    }
    for (const std::string& w : c.expected) EXPECT_NE(tail.find(w), std::string::npos) << w << "\n" << tail;
    // Every warning the case does not expect stays silent.
    int warnings = 0;
    for (size_t at = tail.find("\nWARNING: "); at != std::string::npos; at = tail.find("\nWARNING: ", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, static_cast<int>(c.expected.size())) << tail;
    // The report carries the same warnings.
    const std::string html = ReadFile(dir.file("report.html"));
    for (const std::string& w : c.expected) EXPECT_NE(html.find(w), std::string::npos) << w;
  }
}

// The shape rule of a trait, case by case.
TEST(FitChecks, TraitShapeRule) {
  std::vector<double> normal;
  for (int i = 0; i < 200; ++i) normal.push_back(std::sin(i * 12.9898) * 0.5 + std::cos(i * 78.233) * 0.5);
  EXPECT_EQ(TraitShapeWarning("t", ShapeOf(normal)), "");
  std::vector<double> floored = normal;
  for (size_t i = 0; i < 50; ++i) floored[i] = -5.0 + 0 * floored[i];
  for (double& v : floored) v = std::max(v, -0.2);
  EXPECT_NE(TraitShapeWarning("t", ShapeOf(floored)).find("at the smallest value"), std::string::npos);
  std::vector<double> outlier = normal;
  outlier[3] = 40.0;
  EXPECT_NE(TraitShapeWarning("t", ShapeOf(outlier)).find("more than 5 SD"), std::string::npos);
}

}  // namespace
}  // namespace morvane
