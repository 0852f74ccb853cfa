// Pedigree structure: child chains, absorbed final progeny with their
// matings, descendant lists and the logs.

#include "input_fixture.h"

namespace morvane::testing {
namespace {

// Children of individual i through one chain.
ivector chain(const morvane::Run& run, int first, bool second) {
  ivector v;
  for (int c = first; c != 0;
       c = second ? run.obs[static_cast<size_t>(c - 1)].next_sib_p2 : run.obs[static_cast<size_t>(c - 1)].next_sib_p1)
    v.push_back(c);
  return v;
}

struct Linked : TestRun {
  Linked(const Layout& l, const std::string& data) : TestRun(l, data) {
    ReadIndividuals(run);
    IdentifyProgeny(run);
    find_desc(run);
  }
  ivector chain1(int i) const { return chain(run, run.obs[static_cast<size_t>(i - 1)].first_child_p1, false); }
  ivector chain2(int i) const { return chain(run, run.obs[static_cast<size_t>(i - 1)].first_child_p2, true); }
};

TEST(InputIdentifyProgeny, ChainsFollowTheParentOfEachGamete) {
  // P is selfed (S), crossed as first (X) and as second parent (Y), and gives
  // a doubled haploid (D).
  Linked t(Layout(), "1 P 0 0 1\n1 Q 0 0 1\n1 S P SELFED 1\n1 X P Q 1\n1 Y Q P 1\n1 D P DBHPLD 1\n1 Z X Y 1\n");
  EXPECT_EQ(t.chain1(1), (ivector{3, 4, 6}));  // first gamete from P
  EXPECT_EQ(t.chain2(1), (ivector{3, 5, 6}));  // second gamete from P
  EXPECT_EQ(t.chain1(2), (ivector{5}));
  EXPECT_EQ(t.chain2(2), (ivector{4}));
  EXPECT_EQ(t.chain1(4), (ivector{7}));
  EXPECT_EQ(t.chain2(4), ivector{});
  EXPECT_EQ(t.chain2(5), (ivector{7}));
  for (int i : {3, 6, 7}) EXPECT_EQ(t.chain1(i).size() + t.chain2(i).size(), 0u) << i;
  EXPECT_TRUE(t.run.FinalProg.empty());  // no absorption asked

  // Descendant lists, last individual first, each sorted with its first
  // entry negated.
  EXPECT_EQ(t.run.par.desc_list, (ivector{-7, -7, -4, 5, 7, -3, 4, 5, 6, 7, -1}));
  EXPECT_EQ(t.run.par.n_desc, 10);
  const int first[] = {6, 3, 0, 2, 1, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t.run.obs[static_cast<size_t>(i)].desc_first, first[i]) << i;
  EXPECT_EQ(t.run.par.descFP_list, (ivector{-1}));
  EXPECT_NE(t.out.str().find("IDENTIFICATION OF DESCENDANTS\n      10 descendants identified"), std::string::npos);
  const std::string log = t.dir.read("check.log");
  EXPECT_NE(log.find("\nIndividual  Array no.  Descendants"), std::string::npos);
  EXPECT_NE(log.find(strfmt(" \n%25s  (%6d)%25s%25s%25s%25s%25s\n%35s", "P", 5, "S", "X", "Y", "D", "Z", "")),
            std::string::npos);
  EXPECT_NE(log.find("\n\nArray descv[] contains     10 elements"), std::string::npos);
}

// Layout with one group of two markers, so offspring can carry informative
// scores.
Layout absorb_layout() {
  Layout l;
  l.indiC = {1};
  l.mrkrC = {2};
  l.absorbFP = 1;
  l.indicQTL = 1;
  return l;
}

const char* kMatings =
    "1 A  0 0      1  0 0 0 0\n"
    "1 B  0 0      1  0 0 0 0\n"
    "1 C  0 0      1  0 0 0 0\n"
    "1 K1 A B      1  - - - -\n"    // absorbed into A x B
    "1 K2 B A      -  0 0 0 0\n"    // absorbed into A x B, no phenotype
    "1 K3 A C      1  0 0 0 0\n"    // absorbed into A x C
    "1 K4 C B      1  1 2 0 0\n"    // marker information: stays
    "1 K5 B C      1  $ $$ 0 0\n"   // null alleles are no information: absorbed
    "1 M  A B      1  0 0 0 0\n"    // has a child: stays
    "1 G  M SELFED 1  0 0 0 0\n";   // selfing: stays

TEST(InputIdentifyProgeny, MatingsOfAbsorbedFinalProgeny) {
  Linked t(absorb_layout(), kMatings);
  const morvane::Run& run = t.run;
  std::vector<int> fp;
  for (const auto& o : run.obs) fp.push_back(o.FP);
  EXPECT_EQ(fp, (std::vector<int>{0, 0, 0, 1, 1, 1, 0, 1, 0, 0}));
  ASSERT_EQ(run.par.n_matings, 3);
  struct Mating {
    int lp, sp, lp_next, sp_next;
    ivector finals;
  } expect[] = {{-2, 1, 3, 2, {4, 5}}, {-3, 1, -3, 0, {6}}, {3, 2, 0, 0, {8}}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const FinalProgRecord& m = run.FinalProg[static_cast<size_t>(k)];
    EXPECT_EQ(m.lp, expect[k].lp);
    EXPECT_EQ(m.sp, expect[k].sp);
    EXPECT_EQ(m.lp_next, expect[k].lp_next);
    EXPECT_EQ(m.sp_next, expect[k].sp_next);
    ivector finals(m.finals.begin(), m.finals.begin() + static_cast<std::ptrdiff_t>(expect[k].finals.size()) + 1);
    expect[k].finals.push_back(0);
    EXPECT_EQ(finals, expect[k].finals);
  }
  std::vector<int> mating;
  for (const auto& o : run.obs) mating.push_back(o.mating);
  EXPECT_EQ(mating, (std::vector<int>{1, -1, -2, 0, 0, 0, 0, 0, 0, 0}));

  const std::string out = t.out.str();
  EXPECT_NE(out.find("\n #Leading Parents    2\n #UniqueMatings      3\n Max #FO /parent     2\n"), std::string::npos);
  EXPECT_NE(out.find("\nFP w/MISVAL       K2    1"), std::string::npos);
  EXPECT_NE(out.find("\n #  absorbed  FP     3\n Max #FO /mating     2\n # FP w/out obsv     1"), std::string::npos);
  EXPECT_NE(out.find("\n # empty matings     0\nFINAL CHECK 'data_modi' \n       2 Leading  Parents"
                     "\n       1 'other'  Parents\n       7 Final  Offspring\n       1 Parents w_out FP"),
            std::string::npos);

  // Absorbed offspring are left out of the descendant lists; the mating
  // lists run through the mating links.
  EXPECT_EQ(run.par.desc_list, (ivector{-10, -7, -7, 9, 10, -9, 10, -1}));
  EXPECT_EQ(run.par.descFP_list, (ivector{-2, 3, -1, 3, -1, 2, -1}));
  EXPECT_EQ(run.obs[0].descFP_first, 5);
  EXPECT_EQ(run.obs[1].descFP_first, 3);
  EXPECT_EQ(run.obs[2].descFP_first, 1);

  // check.log keeps the mating table and gets the descendant lists after it.
  const std::string log = t.dir.read("check.log");
  const size_t table = log.find("\nlist FPmat   lp   sp   LPnextFP SPnextFP\t Finals");
  ASSERT_NE(table, std::string::npos);
  EXPECT_NE(log.find("\n   0    1    -2     1       3       2\t    4    5"), std::string::npos);
  EXPECT_GT(log.find("Correction for absorption of Final Offspring"), table);
  EXPECT_NE(log.find("\nArray descv[] contains      6 non-FinalOffspring"), std::string::npos);
  const std::string fplog = t.dir.read("descFP.log");
  EXPECT_NE(fplog.find(strfmt("\n%25s,%4d:%25s%25s", "C", 0, "2(C x A)", "3(C x B)")), std::string::npos);
  EXPECT_NE(fplog.find("\n\n 6 elements filled in descFP[]"), std::string::npos);
}

TEST(InputIdentifyProgeny, AbsorptionEdgeCases) {
  // Without QTL analysis marker scores are not looked at: K4 is absorbed too.
  Layout noqtl = absorb_layout();
  noqtl.indicQTL = 0;
  Linked t(noqtl, kMatings);
  EXPECT_EQ(t.run.obs[6].FP, 1);

  // Raw scores are allele labels before coding: 99 and fragment sizes above
  // it are marker information, so these offspring keep their genotypes.
  Linked sizes(absorb_layout(),
               "1 A 0 0 1 0 0 0 0\n1 B 0 0 1 0 0 0 0\n1 K A B 1 152 160 0 0\n1 L A B 1 0 0 99 0\n"
               "1 N A B 1 - 0 $ 0\n");
  EXPECT_EQ(sizes.run.obs[2].FP, 0);
  EXPECT_EQ(sizes.run.obs[3].FP, 0);
  EXPECT_EQ(sizes.run.obs[4].FP, 1);

  // Parents whose only descendants are absorbed have no descendant list.
  Linked only(absorb_layout(), "1 A 0 0 1 0 0 0 0\n1 B 0 0 1 0 0 0 0\n1 K A B 1 0 0 0 0\n");
  EXPECT_EQ(only.run.obs[0].desc_first, 0);
  EXPECT_EQ(only.run.obs[1].desc_first, 0);
  EXPECT_EQ(only.run.par.n_desc, 0);
  EXPECT_EQ(only.run.obs[1].descFP_first, 1);  // B leads the mating A x B
  EXPECT_EQ(only.run.obs[0].descFP_first, 2);

  // Twelve full sibs: ten are listed with their mating, the other two stay
  // ordinary individuals instead of being absorbed without a place.
  std::string data = "1 A 0 0 1 0 0 0 0\n1 B 0 0 1 0 0 0 0\n";
  for (int k = 1; k <= 12; ++k) data += strfmt("1 S%d A B %d 0 0 0 0\n", k, k);
  Linked sibs(absorb_layout(), data);
  const ivector& finals = sibs.run.FinalProg[0].finals;
  EXPECT_EQ(ivector(finals.begin(), finals.begin() + 11), (ivector{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}));
  EXPECT_EQ(sibs.run.obs[12].FP, 0);
  EXPECT_EQ(sibs.run.obs[13].FP, 0);
  EXPECT_EQ(sibs.run.obs[0].desc_first, 3);  // the two kept sibs are descendants
  EXPECT_EQ(sibs.run.par.desc_list, (ivector{-13, 14, -13, 14, -1}));
  EXPECT_NE(sibs.out.str().find("\n # FO not absorbed (mating full)    2"), std::string::npos);

  // A cross of an individual with itself is never absorbed.
  Linked self(absorb_layout(), "1 A 0 0 1 0 0 0 0\n1 K A A 1 0 0 0 0\n");
  EXPECT_EQ(self.run.obs[1].FP, 0);
  EXPECT_EQ(self.run.par.n_matings, 0);
}

}  // namespace
}  // namespace morvane::testing
