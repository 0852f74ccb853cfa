// Founder relationship files: threshold clusters, P-matrix mode, founder
// matching by name, relationship matrix and inverse, header checks.

#include "input_fixture.h"

namespace morvane::testing {
namespace {

// Replaces only the first occurrence of from. If the pattern is missing from the fixture, the
// calling test fails at once, but the text is still returned unchanged, so the remaining checks of
// that case run and report as well.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Three inbred founders and one offspring.
struct FibdRun : TestRun {
  // The pedigree has three founders marked INBRED and a child C of F1 and F2. nind 3 matches those
  // founders and nchrom 2 sets the linkage groups that positions may name. Individuals are read
  // before fibd.txt is written, so a test can still add files such as PEDfibd.txt before it calls
  // ReadFIBD.
  FibdRun(double threshold, int npos, int nanc, const std::string& fibd)
      : TestRun(Layout(), "1 F1 0 INBRED 1\n1 F2 0 INBRED 1\n1 F3 0 INBRED 1\n1 C F1 F2 1\n") {
    RunParams& par = run.par;
    par.nind = 3;
    par.nchrom = 2;
    par.npos = npos;
    par.nanc = nanc;
    par.inbred = 1;
    par.FIBDthreshold = threshold;
    par.fibdfile = "fibd.txt";
    ReadIndividuals(run);
    dir.write("fibd.txt", fibd);
  }
  // Labels of position q, two entries per founder in pedigree order. The checks below read entries
  // 0-1 as F1, 2-3 as F2 and 4-5 as F3.
  const ivector& labels(int q) const { return run.FIBD[static_cast<size_t>(q)].ibd_label; }
};

TEST(InputReadFIBD, ThresholdClustersAndIndependentFounders) {
  FibdRun t(0.9, 2, 3, fixture("fibd_threshold.txt"));
  ReadFIBD(t.run);
  // Position 1: F1 and F2 (IBD 0.95) share a cluster, F3 is alone.
  const ivector& l = t.labels(0);
  EXPECT_EQ(l[0], l[1]);
  EXPECT_EQ(l[0], l[2]);
  EXPECT_EQ(l[2], l[3]);
  EXPECT_NE(l[0], l[4]);
  EXPECT_EQ(l[4], l[5]);
  // Cluster labels start at 1; no label is 0.
  EXPECT_GE(*std::min_element(l.begin(), l.end()), 1);
  const FIBDRecord& r0 = t.run.FIBD[0];
  EXPECT_EQ(r0.ibd_chrom, 0);
  EXPECT_DOUBLE_EQ(r0.ibd_position, 10.0);
  EXPECT_EQ(r0.ibd_n_groups, 2);
  // The value matches the sum of squared group shares: the groups hold 4 and 2 of the 6 labels, so
  // (4/6)^2 + (2/6)^2 = 20/36 = 5/9.
  EXPECT_NEAR(r0.ibd_diversity, 5.0 / 9.0, 1e-12);
  // Position 2: all founders apart.
  const FIBDRecord& r1 = t.run.FIBD[1];
  EXPECT_EQ(r1.ibd_chrom, 1);
  EXPECT_DOUBLE_EQ(r1.ibd_position, 55.5);
  EXPECT_EQ(r1.ibd_n_groups, 3);
  // Three groups of 2 labels each: 3 * (2/6)^2 = 1/3.
  EXPECT_NEAR(r1.ibd_diversity, 1.0 / 3.0, 1e-12);
  // No "PED" file: 2 I and its inverse.
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 3; ++k) {
      // Without a prior file the founder matrix has 2 on the diagonal and 0 elsewhere, so every
      // entry of its inverse is 0.5 on the diagonal and 0 elsewhere.
      EXPECT_DOUBLE_EQ(t.run.FIBDNRM[i][k], i == k ? 2.0 : 0.0);
      EXPECT_DOUBLE_EQ(t.run.FIBDNRMi[i][k], i == k ? 0.5 : 0.0);
    }
  EXPECT_DOUBLE_EQ(t.run.FIBDNRM[3][3], -1.0);  // rows of outbred founders stay unset
  const std::string out = t.out.str();
  // The console log gives the file's full path and reports independent founders when no prior file
  // is present.
  EXPECT_NE(out.find("READING FIBD\n" + t.dir.path() + "/fibd.txt (16,17)\n\nINDEPENDENT founder NRM"),
            std::string::npos);
  EXPECT_NE(out.find("\nfounder NRM\n  2.00  0.00  0.00  ; F1\n"), std::string::npos);
  EXPECT_NE(out.find("\nfounder NRM - INVERSE\n  0.50  0.00  0.00  ; F1\n"), std::string::npos);

  // A threshold above the IBD probability keeps F1 and F2 apart.
  FibdRun strict(0.96, 2, 3, fixture("fibd_threshold.txt"));
  ReadFIBD(strict.run);
  // At 0.96 no pair reaches the threshold, so position 1 splits into three groups and F1's label
  // differs from F2's.
  EXPECT_EQ(strict.run.FIBD[0].ibd_n_groups, 3);
  EXPECT_NE(strict.labels(0)[0], strict.labels(0)[2]);
}

TEST(InputReadFIBD, FoundersAreMatchedByName) {
  // The same information with F2 listed first.
  std::string swapped = replaced(fixture("fibd_threshold.txt"), "1 F1\n2 F2\n", "1 F2\n2 F1\n");
  swapped = replaced(swapped, "1.00 0.95 0.10\n0.95 1.00 0.20\n0.10 0.20 1.00\n",
                     "1.00 0.95 0.20\n0.95 1.00 0.10\n0.20 0.10 1.00\n");
  FibdRun t(0.9, 2, 3, swapped);
  ReadFIBD(t.run);
  // A different founder order is only a warning, and reading goes on.
  EXPECT_NE(t.out.str().find("\nWARNING - FIBD file: Different orders FIBD file <> pedigree! ind F1 (2)"),
            std::string::npos);
  FibdRun plain(0.9, 2, 3, fixture("fibd_threshold.txt"));
  ReadFIBD(plain.run);
  // Labels equal to those from the unswapped file show that founders are matched by name, not by
  // row position.
  EXPECT_EQ(t.labels(0), plain.labels(0));
  EXPECT_EQ(t.labels(1), plain.labels(1));
}

TEST(InputReadFIBD, PriorRelationshipFile) {
  FibdRun t(0.9, 2, 3, fixture("fibd_threshold.txt"));
  // A file named PEDfibd.txt in the same directory supplies prior founder relationships.
  t.dir.write("PEDfibd.txt", fixture("PEDfibd_threshold.txt"));
  ReadFIBD(t.run);
  const dmatrix nrm = {{2, 1, 0}, {1, 2, 0}, {0, 0, 2}};
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(t.run.FIBDNRM[i][k], nrm[i][k]);
      double identity = 0;
      // Multiplies the matrix by its inverse; each product entry must match the identity within
      // 1e-12.
      for (size_t j = 0; j < 3; ++j) identity += t.run.FIBDNRM[i][j] * t.run.FIBDNRMi[j][k];
      EXPECT_NEAR(identity, i == k ? 1.0 : 0.0, 1e-12);
    }
  EXPECT_NE(t.out.str().find("\nPRIOR info on founder NRM, file: '" + t.dir.path() + "/PEDfibd.txt'"),
            std::string::npos);
  EXPECT_NE(t.out.str().find("READING FIBD_PED\n"), std::string::npos);

  FibdRun bad(0.9, 2, 3, fixture("fibd_threshold.txt"));
  // Changing the prior file's npos from 1 to 2 stops the run with the consistency message.
  bad.dir.write("PEDfibd.txt", replaced(fixture("PEDfibd_threshold.txt"), "npos 1", "npos 2"));
  EXPECT_NE(bad.error_of([&] { ReadFIBD(bad.run); }).find("\nvalue of npos not consistent: 2 1\nNow exiting Morvane"),
            std::string::npos);
  FibdRun singular(0.9, 2, 3, fixture("fibd_threshold.txt"));
  // Swapping two values in the prior matrix is expected to make it singular, which stops the run.
  singular.dir.write("PEDfibd.txt", replaced(fixture("PEDfibd_threshold.txt"), "0.5 1.0 0.0", "1.0 0.5 0.0"));
  EXPECT_NE(singular.error_of([&] { ReadFIBD(singular.run); }).find("is singular"), std::string::npos);
}

TEST(InputReadFIBD, PMatrixMode) {
  // Uses threshold 2.0 with one position and nanc 2 ancestral alleles on the P-matrix fixture.
  FibdRun t(2.0, 1, 2, fixture("fibd_pmatrix.txt"));
  ReadFIBD(t.run);
  // Rows refer to the founder whose descent they share: F2 to F1, F3 to F2.
  EXPECT_EQ(t.labels(0), (ivector{1, 1, 1, 1, 2, 2}));
  const FIBDRecord& r = t.run.FIBD[0];
  // Each label carries nanc probabilities: both entries of F1 hold {0.7, 0.3}, and the last entry
  // of F3 holds {0, 1}.
  EXPECT_EQ(r.ibd_prob[0], (dvector{0.7, 0.3}));
  EXPECT_EQ(r.ibd_prob[1], (dvector{0.7, 0.3}));
  EXPECT_EQ(r.ibd_prob[5], (dvector{0.0, 1.0}));
  EXPECT_EQ(r.ibd_n_groups, 2);
  // The expected diversity is the sum of squares of 0.35 and 0.65, which add up to 1.
  EXPECT_NEAR(r.ibd_diversity, 0.35 * 0.35 + 0.65 * 0.65, 1e-12);
  // F3 refers to F2, which does not carry its own probabilities.
  EXPECT_NE(t.out.str().find("\nWARNING: wrong.ref cIBD, Pmat 1   :cI   3, rI   2, oI   1"), std::string::npos);
}

TEST(InputReadFIBD, BadFilesStopWithTheirMessage) {
  const std::string base = fixture("fibd_threshold.txt");
  // Each case replaces the first occurrence of from with to in the threshold fixture. It then
  // expects message to appear somewhere in the error text.
  struct Case {
    const char* from;
    const char* to;
    std::string message;
  } cases[] = {
      {"nind 3", "nind 4", "\nvalue of 'nind' not consistent: 4 3\nNow exiting Morvane"},
      {"nind 3", "nindx 3", "\nLocation of keyword 'nind' improper\n\tInstead keyword was: nindx\nNow exiting Morvane"},
      {"nind 3", "nind 3 x", "\nline 1:nind 3 x\nOnly 2 strings were expected! (nind & its value)"},
      {"indnr indname", "indnr indname x",
       "\nline 2:indnr indname x\nTwo strings were expected! (header on individuals)"},
      {"2 F2", "2 F2 x", "\nline 4:2 F2 x\nTwo strings were expected! (indnr\tindname)"},
      {"npos 2", "npos 3", "\nvalue of npos not consistent: 3 2"},
      {"npos 2", "npos", "\nline 6:npos\nTwo strings were expected! (npos & its value)"},
      {"posnr chr posmap", "posnr chr", "\nline 7:posnr chr\nThree strings were expected! (header on positions)"},
      {"2 2 55.5", "2 2", "\nline 9:2 2\nThree strings were expected! (posnr\tchr\tposmap)"},
      // Positions must lie on a linkage group of the map, at a readable place.
      {"2 2 55.5", "2 chr2 55.5", "\nline 9: linkage group chr2 of position 2 is not a group number 1..2"},
      {"2 2 55.5", "2 3 55.5", "\nline 9: linkage group 3 of position 2 is not a group number 1..2"},
      {"2 2 55.5", "2 0 55.5", "\nline 9: linkage group 0 of position 2 is not a group number 1..2"},
      {"2 2 55.5", "2 2 55.5cM", "\nvalue 55.5cM on row 9 is not a number"},
      {"inbred 1", "inbred 0", "\nvalue of 'inbred' not consistent: 0 1"},
      {"0.95 1.00 0.20", "0.95 1.00",
       "\nnumber of strings not consistent on row 12\nObserved no. 2\nExpected no. 3\nNow exiting Morvane"},
      {"0.10 0.20 1.00", "0.10 0.20 x", "\nvalue x on row 13 is not a number"},
      {"0.5 0.5 1.0\n", "", "\nfile ends before row 3 of position 2"},
      {"3 F3", "3 G3", "\nERROR in reading FIBD information\n the founders of the pedigree and of file "},
  };
  // Each case gets a fresh run and directory, so one broken file cannot affect the next.
  for (const Case& c : cases) {
    FibdRun t(0.9, 2, 3, replaced(base, c.from, c.to));
    const std::string err = t.error_of([&] { ReadFIBD(t.run); });
    EXPECT_NE(err.find(c.message), std::string::npos) << c.to << "\n" << err;
    // Every case except the unknown founder G3 must begin its error with the interpretation header
    // that names the file. rfind at position 0 tests for that prefix.
    if (std::string(c.to) != "3 G3") {
      EXPECT_EQ(err.rfind("\nERROR in interpretation of file " + t.dir.path(), 0), 0u) << err;
    }
  }
  // Repeats the G3 case to read the two warnings written to the console before the error is
  // thrown.
  FibdRun names(0.9, 2, 3, replaced(base, "3 F3", "3 G3"));
  names.error_of([&] { ReadFIBD(names.run); });
  EXPECT_NE(names.out.str().find("\nWARNING - FIBD file: FIBD ind G3 (3) not in pedigree"
                                 "\nWARNING - FIBD file: founder F3 (3) not in FIBD file"),
            std::string::npos);

  const std::string pbase = fixture("fibd_pmatrix.txt");
  // Uses the same scheme for the P-matrix fixture, run with threshold 2.0, one position and nanc
  // 2.
  struct PCase {
    const char* from;
    const char* to;
    const char* message;
  } pcases[] = {
      {"nanc 2", "nanc 5", "\nvalue of 'nanc' not consistent: 5 2"},
      {"nanc 2\n", "", "\nLocation of keyword 'nanc' improper\n\tInstead keyword was: nind"},
      {"2 0.0 1.0", "4 0.0 1.0", "\nreference 4 on row 13 is not a row number 1..3"},
      {"1 0.0 0.0", "1 0.0", "\nnumber of strings not consistent on row 12\nObserved no. 2\nExpected no. 3"},
  };
  for (const PCase& c : pcases) {
    FibdRun t(2.0, 1, 2, replaced(pbase, c.from, c.to));
    EXPECT_NE(t.error_of([&] { ReadFIBD(t.run); }).find(c.message), std::string::npos) << c.to;
  }

  // Header counts the file cannot hold stop before the records are sized
  // (they once asked for gigabytes and took minutes).
  FibdRun many_positions(0.9, 100000000, 3, base);
  // npos 100000000 cannot fit in a 16-line file. The error names the line count together with both
  // header counts.
  EXPECT_NE(many_positions.error_of([&] { ReadFIBD(many_positions.run); })
                .find("\nthe file has 16 lines, too few for npos = 100000000 positions of nind = 3 founders"),
            std::string::npos);
  FibdRun many_ancestors(2.0, 1, 100000000, pbase);
  // No line of the P-matrix file is long enough for 100000000 values.
  EXPECT_NE(many_ancestors.error_of([&] { ReadFIBD(many_ancestors.run); })
                .find("\nnanc = 100000000 ancestral alleles: no line of the file is long enough for their values"),
            std::string::npos);

  // The inbred line is optional; founders must be inbred.
  FibdRun no_line(0.9, 2, 3, replaced(base, "inbred 1\n", ""));
  // Without the inbred line the file is accepted, as long as par.inbred is 1.
  EXPECT_EQ(no_line.error_of([&] { ReadFIBD(no_line.run); }), "");
  FibdRun outbred(0.9, 2, 3, replaced(base, "inbred 1\n", ""));
  // With par.inbred 0 the run stops; the whole error text is compared.
  outbred.run.par.inbred = 0;
  EXPECT_EQ(outbred.error_of([&] { ReadFIBD(outbred.run); }), "\noutbred case not yet implemented\n");
  FibdRun fewer(0.9, 2, 3, base);
  // n_founders 2 against three individuals in the file gives the count error, compared as the
  // whole string.
  fewer.run.par.n_founders = 2;
  EXPECT_EQ(
      fewer.error_of([&] { ReadFIBD(fewer.run); }),
      "\nERROR in reading FIBD information\n no. of individuals in FIBD file more than no. of founders in pedigree"
      "\nnow exiting Morvane");
}

}  // namespace
}  // namespace morvane::testing
