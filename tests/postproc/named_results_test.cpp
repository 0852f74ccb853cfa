// Named results: parameter names from the user's trait and nuisance names,
// the posterior summary in summary.csv and the retained samples in
// samples.csv.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <sstream>

#include "helpers.h"

namespace morvane::testing {
namespace {

// A context as the parameter file leaves it: three trait columns of which the
// first and the last are analysed, and nuisance columns fixed, random,
// unused and random.
TallyraContext TwoTraits() {
  TallyraContext T;
  T.ncolT = 3;
  T.indiT = {1, 0, 1};
  T.ntraits = 2;
  T.namesT = {"height", "yield", "flowering"};
  T.ncolN = 4;
  T.indiN = {0, 1, -1, 1};
  T.namesN = {"field", "block", "unused", "year"};
  T.genparC = 2 + 4 * 3 + 2 + 2 * 3;  // means, 4 matrices, 2 counts, 2 nuisance variances
  return T;
}

TEST(NamedResults, ParameterNamesComeFromTraitAndNuisanceNames) {
  TallyraContext T = TwoTraits();
  const std::vector<std::string> expected = {
      "mean[height]",           "mean[flowering]",         "resvar[height,height]",     "resvar[height,flowering]",
      "resvar[flowering,flowering]", "polyvar[height,height]", "polyvar[height,flowering]",
      "polyvar[flowering,flowering]", "nQTL", "qtlvar[height,height]", "qtlvar[height,flowering]",
      "qtlvar[flowering,flowering]", "nFPM", "fpmvar[height,height]", "fpmvar[height,flowering]",
      "fpmvar[flowering,flowering]", "var(block)[height,height]", "var(block)[height,flowering]",
      "var(block)[flowering,flowering]", "var(year)[height,height]", "var(year)[height,flowering]",
      "var(year)[flowering,flowering]"};
  EXPECT_EQ(ParameterNames(T), expected);

  // Without names (or with a count that does not fit) the column numbers
  // name the traits and nuisance columns; columns beyond the table keep their
  // position.
  T.namesT = {"a", "b"};
  T.namesN.clear();
  T.genparC += 1;
  const std::vector<std::string> fallback = ParameterNames(T);
  EXPECT_EQ(fallback[1], "mean[trait3]");
  EXPECT_EQ(fallback[16], "var(nuisance2)[trait1,trait1]");
  EXPECT_EQ(fallback.back(), "col23");

  TallyraContext one;
  one.ncolT = 1;
  one.indiT = {1};
  one.ntraits = 1;
  one.namesT = {"dry_weight"};
  one.genparC = 8;  // with the polygenic dominance variance
  EXPECT_EQ(ParameterNames(one).back(), "polydomvar[dry_weight]");
  EXPECT_EQ(ParameterNames(one)[1], "resvar[dry_weight,dry_weight]");

  // Columns of models that are switched off are left out; the QTL model
  // brings its count and its variances.
  one.genparC = 7;
  EXPECT_EQ(NamedResultColumns(one), (std::vector<int>{0, 1}));
  one.Igenmod[0] = 1;
  EXPECT_EQ(NamedResultColumns(one), (std::vector<int>{0, 1, 3, 4}));
}

// Values 1 .. 101 in the retained rows after 20 burn-in rows: every statistic
// is known exactly.
TEST(NamedResults, SummaryValuesAndCsvLayout) {
  TallyraContext T;
  T.ncolT = 1;
  T.indiT = {1};
  T.ntraits = 1;
  T.namesT = {"height"};
  const int burn = 20, kept = 101;
  T.genparR = burn + kept;
  T.genparC = 7;
  T.frstrow = burn;
  std::mt19937 gen(5);
  for (int r = 0; r < T.genparR; ++r) {
    T.iter.push_back((r + 1) * 10);
    T.logL.push_back(-100.5 - r);
    // Column 0: a shuffled 1..101 after the burn-in; column 1: 2.5 constant.
    T.genpar.push_back({r < burn ? 1000.0 : 0.0, 2.5, 0, 0, 0, 0, 0});
  }
  std::vector<double> values;
  for (int v = 1; v <= kept; ++v) values.push_back(v);
  std::shuffle(values.begin(), values.end(), gen);
  for (int k = 0; k < kept; ++k) T.genpar[static_cast<size_t>(burn + k)][0] = values[static_cast<size_t>(k)];

  const std::vector<ParameterSummary> rows = SummariseParameters(T);
  ASSERT_EQ(rows.size(), 2u);
  const ParameterSummary& m = rows[0];
  EXPECT_EQ(m.name, "mean[height]");
  EXPECT_DOUBLE_EQ(m.mean, 51.0);
  EXPECT_NEAR(m.sd, std::sqrt(kept * (kept + 1) / 12.0), 1e-9);  // sample sd of 1..n
  EXPECT_DOUBLE_EQ(m.q025, 3.5);
  EXPECT_DOUBLE_EQ(m.q50, 51.0);
  EXPECT_DOUBLE_EQ(m.q975, 98.5);
  ASSERT_GT(m.ess, 0);
  EXPECT_NEAR(m.mcse, m.sd / std::sqrt(m.ess), 1e-12);
  EXPECT_TRUE(rows[1].constant);
  EXPECT_EQ(rows[1].ess, -1);
  EXPECT_DOUBLE_EQ(rows[1].sd, 0.0);

  std::ostringstream summary;
  WriteSummaryCsv(rows, summary);
  const std::string s = summary.str();
  EXPECT_EQ(s.substr(0, s.find('\n')), "parameter,mean,sd,q2.5,q50,q97.5,mcse,ess,rhat,ess_bulk,ess_tail");
  // A constant column has no diagnostics.
  EXPECT_NE(s.find("\n\"resvar[height,height]\",2.5,0,2.5,2.5,2.5,0,NA,NA,NA,NA\n"), std::string::npos) << s;
  EXPECT_TRUE(std::isfinite(m.rhat) && std::isfinite(m.ess_bulk) && std::isfinite(m.ess_tail));
  EXPECT_NE(s.find(strfmt("\n\"mean[height]\",51,%s,3.5,51,98.5,", strfmt("%.6g", m.sd).c_str())),
            std::string::npos)
      << s;

  std::ostringstream samples;
  WriteSamplesCsv(T, samples);
  std::vector<std::string> lines;
  std::istringstream in(samples.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kept) + 1);
  EXPECT_EQ(lines[0], "iteration,loglik,\"mean[height]\",\"resvar[height,height]\"");
  EXPECT_EQ(lines[1], strfmt("210,-120.5,%g,2.5", values[0]));
  EXPECT_EQ(lines.back().substr(0, 5), "1210,");
}

// A name with a quote or a comma stays one field.
TEST(NamedResults, CsvFieldsAreQuoted) {
  ParameterSummary s;
  s.name = "mean[a\"b,c]";
  s.ess = 7;
  s.mcse = NAN;
  std::ostringstream os;
  WriteSummaryCsv({s}, os);
  EXPECT_EQ(os.str(),
            "parameter,mean,sd,q2.5,q50,q97.5,mcse,ess,rhat,ess_bulk,ess_tail\n\"mean[a\"\"b,c]\",0,0,0,0,0,NA,7,NA,NA,NA\n");
}

}  // namespace
}  // namespace morvane::testing
