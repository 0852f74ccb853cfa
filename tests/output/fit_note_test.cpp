// The chain's own check when its effective-sample-size target is met: the
// samples written so far are read back, and a burn-in of half the chain or
// more, a number of QTL that never changes or one that drifts keeps the chain
// from saying "Convergence reached".
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "../support/files.h"
#include "driver/chain.h"
#include "numlib/format.h"

namespace morvane {
namespace {

// genpar.out of one trait: mean, residual variance, TIM variance, number of
// QTL, QTL variance, number of FPM genes, FPM variance per row.
std::string Genpar(int rows, const std::function<double(int)>& resvar, const std::function<int(int)>& n_qtl) {
  std::string s = "\n;Comments are preceded by semicolon sign";
  for (int r = 0; r < rows; ++r)
    s += strfmt("\n %8d %12.3f %9.4f %9.4f %9.4f %2d %9.4f %3d %9.4f", 10 * (r + 1), -100.0 - r % 7,
                5.0 + 0.01 * (r % 5), resvar(r), 0.0, n_qtl(r), 0.3 + 0.01 * (r % 3), 0, 0.0);
  return s;
}

TEST(ChainFitNote, ConvergenceIsClaimedOnlyWithoutSignsInTheSamples) {
  const int R = 300;
  // Residual variance and number of QTL that mix: small wiggles, no trend.
  const auto mixing_var = [](int r) { return 1.0 + 0.1 * std::sin(r * 1.7); };
  const auto mixing_n = [](int r) { return 1 + (r * 7 % 5 == 0) + (r % 3 == 0); };
  const struct {
    const char* name;
    std::function<double(int)> resvar;
    std::function<int(int)> n_qtl;
    const char* sign;  // nullptr: "Convergence reached"
  } cases[] = {
      {"mixing chain", mixing_var, mixing_n, nullptr},
      {"number of QTL stuck at 4", mixing_var, [](int) { return 4; }, "number of QTL changed in 0 of"},
      {"number of QTL drifts from about 1 to 4", mixing_var,
       [](int r) {
         return (r < R / 3 ? 1 : r < 2 * R / 3 ? 2 : 4) + (r % 2);
       },
       "number of QTL drifts"},
      {"residual variance falls over 80 % of the chain",
       [](int r) { return r < 240 ? 10.0 - 0.0375 * r : 1.0 + 0.1 * std::sin(r * 1.7); }, mixing_n,
       "burn-in estimate 150 of 300 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvane::Run run;
    std::ostringstream con;
    run.console_output = &con;
    run.project_dirF = testsupport::TempDir("fit_note");
    run.par.n_traits = 1;
    run.par.model.indicQTL = 1;
    run.par.ess = 100;
    run.par.length = 3000;
    testsupport::WriteFile(run.project_dirF + "/genpar.out", Genpar(R, c.resvar, c.n_qtl));
    ApplyConvergenceCheck(run, 500);
    const std::string out = con.str();
    if (c.sign == nullptr) {
      EXPECT_NE(out.find("\nConvergence reached   : Stopping MCMC simulation"), std::string::npos) << out;
      EXPECT_EQ(out.find("degenerate"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("Convergence reached"), std::string::npos) << out;
      EXPECT_NE(out.find("\nTarget ESS reached    : Stopping MCMC simulation, but the fit looks degenerate:"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(c.sign), std::string::npos) << out;
    }
    EXPECT_EQ(run.par.length, 3000);
  }
}

}  // namespace
}  // namespace morvane
