// Rows of the finite polygenic model's sample files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fpm_fixture.h"
#include "output/samples.h"

namespace morvane::fpmtest {
namespace {

// Splits on any run of white space, so the counts below do not depend on how the columns are
// padded.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

TEST(FpmFiles, RowsListEverySlotAndKeepTheHeadItemsApart) {
  FpmRun f(TinyPedigree(false, true), 1, 100, 4);
  // Plants 5 and 6 (E and F) form cohort 2; plants 1 to 4 stay in cohort 1.
  f.run.obs[4].cohort = 2;
  f.run.obs[5].cohort = 2;
  f.run.par.n_cohorts = 2;
  f.AddGene(0.6, 0.2, 0.3);
  f.AddGene(0.4, 0.0, 0.5);
  {
    // slot 1 empty: a gene that died.
    GeneSetScope scope(f.run);
    // Slot 1 is set to status 0 and n_qtl is lowered back, so only slot 0 holds a live gene.
    AddQTL(f.run, 1);
    f.run.gene[1].status = 0;
    --f.run.par.n_qtl;
  }
  std::ostringstream ifpm, gfpm, coh;
  WriteIfpmRow(f.run, ifpm);
  WriteGfpmRow(f.run, {1, 3, 6}, gfpm);
  WriteCohFpmRow(f.run, coh);
  const std::vector<std::string> i = Words(ifpm.str());
  // 100 slots and one trait stay two items; 4 values per slot.
  ASSERT_EQ(i.size(), 2u + 100u * 4u);
  EXPECT_EQ(i[0], "100");
  EXPECT_EQ(i[1], "1");
  // Slot 0 lists 0.3, 0.6 and 0.2 (frequency, a, d); its fourth item is not checked, and slots 1
  // to 99 are all 0.
  EXPECT_EQ(i[2], "0.300");
  EXPECT_EQ(i[3], "0.6000");
  EXPECT_EQ(i[4], "0.2000");
  for (size_t k = 6; k < i.size(); ++k) EXPECT_EQ(i[k], "0") << k;
  const std::vector<std::string> g = Words(gfpm.str());
  ASSERT_EQ(g.size(), 300u);
  // Plants 1, 3 and 6 are given 1-based, so these are genotypes 0, 2 and 5 of slot 0; the other
  // 297 items are 9.
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(g[k], std::to_string(f.run.polygene[0].genotype[static_cast<size_t>(std::vector<int>{0, 2, 5}[k])]));
  for (size_t k = 3; k < g.size(); ++k) EXPECT_EQ(g[k], "9");
  // Within-cohort variance of the additive values of the one gene present.
  const std::vector<std::string> c = Words(coh.str());
  ASSERT_EQ(c.size(), 2u);
  for (int cohort = 1; cohort <= 2; ++cohort) {
    double s = 0, s2 = 0, n = 0;
    for (size_t k = 0; k < f.run.obs.size(); ++k) {
      if (f.run.obs[k].cohort != cohort) continue;
      const int x = f.run.polygene[0].genotype[k];
      // Codes 0 and 3 take +a and -a with a = 0.6, and any other code adds 0, so the dominance
      // effect d stays out of this value.
      const double v = x == 0 ? 0.6 : x == 3 ? -0.6 : 0.0;
      s += v;
      s2 += v * v;
      ++n;
    }
    EXPECT_NEAR(std::stod(c[static_cast<size_t>(cohort - 1)]), s2 / n - (s / n) * (s / n), 1e-3);
  }
}

}  // namespace
}  // namespace morvane::fpmtest
