// QTL sample files: what PrintSamples writes for the QTL model (iqtl.out and
// gqtl.out in both layouts, phase.out, cohqtl.out, the QTL columns of
// genpar.out, POA.out/POD.out) and what Tallyra's readers make of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "markers/phases.h"
#include "output/samples.h"
#include "postproc/tallyra.h"
#include "qtl/qtl.h"
#include "qtl/qtl_phases.h"

#include "../support/files.h"

namespace morvane {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

size_t Z(int i) { return static_cast<size_t>(i); }

constexpr int kPlants = 6;
constexpr int kThin = 10;
constexpr int kRows = 100;  // the readers want enough samples for inference

// Where each slot puts its QTL when it is in the model: group (0-based) and
// position in cM (on the 0.1 cM grid of the concise layout).
struct Place {
  int group;
  double cm;
};
constexpr Place kPlaces[] = {{0, 10.0}, {0, 30.0}, {1, 15.5}, {0, 25.5}};

// Six plants in two cohorts; two linkage groups with markers at 0, 20, 40 cM
// and at 0, 30 cM (the second group's markers named by nucleotides);
// maximQTL 4 slots.
struct QtlSampleRun {
  morvane::Run run;
  std::ostringstream con;

  QtlSampleRun(int N, int B, int format, const std::string& dir) {
    RunParams& par = run.par;
    run.console_output = &con;
    run.project_dirF = dir;
    par.n_traits = N;
    par.n_individuals = kPlants;
    par.n_founders = kPlants;
    par.n_base_families = B;
    par.n_cohorts = 2;
    run.VARgroup = 1;
    par.maximQTL = 4;
    par.model.indicQTL = 1;
    par.addGENE = 1;
    par.domGENE = 1;
    par.FormatMCMC = format;
    par.writeGTP = "ALL";
    par.n_nuisance = 1;
    par.indiN = {ivector(Z(N), 0)};
    par.nuis_first_level = {0};
    par.nuis_last_level = {0};
    par.nuis_effects = allocmatrix(1, N);
    for (dmatrix* M : {&par.var_err, &par.var_tim, &par.var_qtl, &par.var_fpm, &par.var_tim_dom, &par.varPOA,
                       &par.varPOD, &par.var_phen})
      *M = allocmatrix(N, N);
    par.var_nuis.assign(10, allocmatrix(N, N));
    run.obs.assign(kPlants, IndivRecord{});
    for (int i = 0; i < kPlants; ++i) {
      run.obs[Z(i)].name = "p" + std::to_string(i + 1);
      run.obs[Z(i)].cohort = i < 3 ? 1 : 2;
    }
    // Markers: genome coordinate 100 (group + 1) + Morgan.
    const double cms[] = {0.0, 20.0, 40.0, 0.0, 30.0};
    const int groups[] = {0, 0, 0, 1, 1};
    par.n_markers = 5;
    par.nchrom = 2;
    run.mrkrlcs.assign(5, MarkerLocus{});
    for (int m = 0; m < 5; ++m) {
      MarkerLocus& L = run.mrkrlcs[Z(m)];
      L.name = "m" + std::to_string(m + 1);
      L.group = groups[m];
      L.genome_pos = 100.0 * (groups[m] + 1) + cms[m] / 100.0;
      L.n_alleles = 3;
      L.allele_labels = m < 3 ? ivector{101 + m, 201 + m, 301 + m} : ivector{1, 3, 4};  // A C G T
      L.is_snp = m >= 3;
      L.heho.assign(kPlants, 0);
      L.phase1.assign(kPlants, 1);
      L.phase2.assign(kPlants, 1);
    }
    run.chr.assign(2, ChromRecord{});
    for (int g = 0; g < 2; ++g) {
      ChromRecord& c = run.chr[Z(g)];
      c.included = 1;
      c.first_marker = g == 0 ? 0 : 3;
      c.last_marker = g == 0 ? 2 : 4;
      c.n_loci = c.last_marker - c.first_marker + 1;
      c.first_pos = run.mrkrlcs[Z(c.first_marker)].genome_pos;
      c.last_pos = run.mrkrlcs[Z(c.last_marker)].genome_pos;
    }
    par.merged_loci.assign(Z(par.n_markers + par.maximQTL), ivector{-1, -1});
    par.merged_pos.assign(Z(par.n_markers + par.maximQTL), 0.0);
    InitQTL(run, B, kPlants, kPlants, 0, N, par.n_markers, par.maximQTL);
  }

  // Heterozygous marker genotype (alleles a from the first parent, b from
  // the second) of plant i at marker m.
  void Heterozygous(int m, int i, int a, int b) {
    MarkerLocus& L = run.mrkrlcs[Z(m)];
    L.heho[Z(i)] = 1;
    L.phase1[Z(i)] = static_cast<std::int8_t>(a);
    L.phase2[Z(i)] = static_cast<std::int8_t>(b);
  }

  // Values of slot q in the sample of iteration index r.
  static double Freq(int q, int b, int r) { return 0.1 + 0.2 * q + 0.05 * b + 0.001 * (r % 7); }
  static double Add(int q, int t, int r) { return 0.25 * (q + 1) - 0.5 * t + 0.0125 * (r % 9); }
  static double Dom(int q, int t, int r) { return -0.125 * (q + 1) + 0.25 * t - 0.0025 * (r % 5); }
  static int Genotype(int q, int i, int r) { return (i + q + r) % 4; }
  static double Location(int q) { return 100.0 * (kPlaces[q].group + 1) + kPlaces[q].cm / 100.0; }

  // Puts the slots in `model` into the model with the values of sample r;
  // the other slots are emptied but keep stale values, as a death leaves
  // them.
  void SetSample(const std::vector<int>& model, int r) {
    RunParams& par = run.par;
    par.iteration = (r + 1) * kThin - 1;
    par.n_qtl = static_cast<int>(model.size());
    for (int q = 0; q < par.maximQTL; ++q) {
      GeneRecord& g = run.gene[Z(q)];
      const bool in = std::find(model.begin(), model.end(), q) != model.end();
      g.status = in ? 1 : 0;
      g.chrom = kPlaces[q].group;
      g.pos = Location(q);
      g.interval = FindQtlInterval(run, g.chrom, g.pos);
      for (int b = 0; b < par.n_base_families; ++b) {
        g.allele_freq[Z(b)][0] = Freq(q, b, r);
        g.allele_freq[Z(b)][1] = 1.0 - Freq(q, b, r);
      }
      for (int t = 0; t < par.n_traits; ++t) {
        g.gtp_par[1][Z(t)] = par.addGENE != 0 ? Add(q, t, r) : 0.0;
        g.gtp_par[2][Z(t)] = par.domGENE != 0 ? Dom(q, t, r) : 0.0;
      }
      for (int i = 0; i < kPlants; ++i) g.genotype[Z(i)] = static_cast<std::int8_t>(Genotype(q, i, r));
    }
    for (int t = 0; t < par.n_traits; ++t)
      for (int u = 0; u < par.n_traits; ++u) par.var_qtl[Z(t)][Z(u)] = 0.125 * par.n_qtl + 0.0625 * (t + u);
    create_qtl_order_index(run);
    MergeGpvec(run);
  }
};

// Within-cohort variance (population form) of +a / 0 / -a over plants lo..hi.
double CohortVariance(int q, int t, int r, int lo, int hi) {
  double s = 0.0, ss = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const int g = QtlSampleRun::Genotype(q, i, r);
    const double v = g == 0 ? QtlSampleRun::Add(q, t, r) : g == 3 ? -QtlSampleRun::Add(q, t, r) : 0.0;
    s += v;
    ss += v * v;
  }
  const double n = hi - lo + 1;
  return ss / n - (s / n) * (s / n);
}

TallyraContext ReaderFor(const QtlSampleRun& w, std::ostringstream& con) {
  TallyraContext T;
  T.con = &con;
  T.project_dirP = w.run.project_dirF;
  T.ntraits = w.run.par.n_traits;
  T.maximQTL = w.run.par.maximQTL;
  T.printADD = w.run.par.addGENE;
  T.printDOM = w.run.par.domGENE;
  T.formatMCMC = w.run.par.FormatMCMC;
  T.VARcohort = w.run.VARgroup;
  return T;
}

TEST(QtlSampleFiles, RoundTripThroughTallyraReaders) {
  // Models of the samples, cycled over the chain: slots in the model, with
  // free slots among them.
  const struct {
    const char* name;
    std::vector<std::vector<int>> models;
    int N, B, format, dom, headers;
  } cases[] = {
      {"no QTL, full", {{}}, 1, 1, 0, 1, 1},
      {"no QTL, concise", {{}}, 1, 1, 1, 1, 0},
      {"one QTL in slot 2, full", {{2}}, 1, 1, 0, 1, 0},
      {"one QTL in slot 2, concise", {{2}}, 1, 1, 1, 1, 1},
      {"three QTL, slot 2 free, full, two traits and populations", {{0, 1, 3}}, 2, 2, 0, 1, 1},
      {"three QTL, slot 2 free, concise, two traits and populations", {{0, 1, 3}}, 2, 2, 1, 1, 1},
      {"0, 1 and 3 QTL in turn, concise, no dominance", {{}, {2}, {3, 0, 1}}, 1, 1, 1, 0, 0},
      {"0, 1 and 3 QTL in turn, full, no dominance", {{}, {2}, {3, 0, 1}}, 2, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QtlSampleRun w(c.N, c.B, c.format, TempDir("qtl_samples"));
    w.run.par.domGENE = c.dom;
    w.run.par.headerOUT = c.headers;
    const int N = c.N, B = c.B, M = w.run.par.maximQTL;
    for (int r = 0; r < kRows; ++r) {
      w.SetSample(c.models[Z(r) % c.models.size()], r);
      PrintSamples(w.run);
    }

    std::ostringstream tcon;
    TallyraContext T = ReaderFor(w, tcon);
    ReadGenpar(T);
    ASSERT_EQ(T.genparR, kRows);
    if (c.format != 0)
      ReadiQTL_nwfrmt(T);
    else
      ReadiQTL(T);
    ASSERT_EQ(T.iqtlR, kRows);
    if (c.format != 0)
      ReadgQTL_nwfrmt(T);
    else
      ReadgQTL(T);
    ReadcohQTL(T);
    ASSERT_EQ(T.nparQTL, B + 3 * N + 1);
    const int present_models = static_cast<int>(std::count_if(
        c.models.begin(), c.models.end(), [](const std::vector<int>& m) { return !m.empty(); }));
    // A concise file without any QTL line tells neither the number of
    // populations nor of plants; there is nothing to read then.
    const bool genotypes = c.format == 0 || present_models > 0;
    if (genotypes) {
      EXPECT_EQ(T.nfamilies, B);
      EXPECT_EQ(T.nindQTL, kPlants);
    }
    ASSERT_EQ(T.ncohorts, 2);

    const int tri = N * (N + 1) / 2;
    for (int r = 0; r < kRows; ++r) {
      SCOPED_TRACE(r);
      std::vector<int> model = c.models[Z(r) % c.models.size()];
      std::sort(model.begin(), model.end());
      // genpar.out: number of QTL and their total (co)variance.
      EXPECT_EQ(T.genpar[Z(r)][Z(N + 2 * tri)], static_cast<double>(model.size()));
      EXPECT_NEAR(T.genpar[Z(r)][Z(N + 2 * tri + 1)], 0.125 * static_cast<double>(model.size()), 1e-9);
      // The reader's slot k holds slot q: the same slot in the full layout,
      // the k-th QTL in the model in the concise one.
      for (int k = 0; k < M; ++k) {
        int q = k;
        if (c.format != 0) q = k < static_cast<int>(model.size()) ? model[Z(k)] : -1;
        const bool in = q >= 0 && std::find(model.begin(), model.end(), q) != model.end();
        const double* v = T.iqtl[Z(r)].data() + Z(k * T.nparQTL);
        for (int b = 0; b < B; ++b) EXPECT_NEAR(v[b], in ? QtlSampleRun::Freq(q, b, r) : 0.0, 5e-4);
        for (int t = 0; t < N; ++t) {
          EXPECT_NEAR(v[B + t], in ? QtlSampleRun::Add(q, t, r) : 0.0, 1e-9);
          EXPECT_NEAR(v[B + N + t], in && c.dom ? QtlSampleRun::Dom(q, t, r) : 0.0, 1e-9);
          EXPECT_EQ(v[B + 2 * N + t], 0.0);
        }
        EXPECT_NEAR(v[T.nparQTL - 1], in ? QtlSampleRun::Location(q) : 0.0, 1e-9);
        for (int i = 0; i < kPlants && genotypes; ++i)
          EXPECT_EQ(T.gqtl[Z(r)][Z(k * kPlants + i)], in ? QtlSampleRun::Genotype(q, i, r) : 9);
        for (int t = 0; t < N; ++t)
          for (int co = 0; co < 2; ++co) {
            const double want = in ? CohortVariance(q, t, r, 3 * co, 3 * co + 2) : -1.0;
            EXPECT_NEAR(T.cohqtl[Z(r)][Z((t * M + k) * 2 + co)], want, 5e-4) << "trait " << t << " cohort " << co;
          }
      }
    }
  }
}

// Marker alleles in phase with the QTL: slot 3 sits at 25.5 cM on the first
// group, between m2 (20 cM) and m3 (40 cM); slot 2 at 15.5 cM on the second
// group between m4 (0 cM) and m5 (30 cM).
TEST(MrkrQtlPhases, NearestHeterozygousMarkersOnEitherSide) {
  QtlSampleRun w(1, 1, 0, TempDir("qtl_phases"));
  w.SetSample({3, 2}, 0);
  GeneRecord& g = w.run.gene[3];
  // Plant genotypes at slot 3 (0 QQ, 1 qQ: Q from the first parent, 2 Qq: Q
  // from the second parent, 3 qq).
  const int genotype[kPlants] = {1, 2, 1, 0, 2, 1};
  for (int i = 0; i < kPlants; ++i) g.genotype[Z(i)] = static_cast<std::int8_t>(genotype[i]);
  w.Heterozygous(0, 0, 1, 2);  // p1: m1 and m3; m1 is passed over for m2
  w.Heterozygous(1, 0, 2, 3);
  w.Heterozygous(2, 0, 3, 1);
  w.Heterozygous(0, 1, 1, 2);  // p2 (Q on the second haplotype): m1 only
  w.Heterozygous(3, 2, 1, 2);  // p3: only a marker of the other group
  w.Heterozygous(1, 3, 1, 2);  // p4: homozygous at the QTL
  w.Heterozygous(2, 4, 2, 1);  // p5: m3 only
  const struct {
    int plant;
    ivector row;
  } cases[] = {
      {0, {2, 2, 3, 3, 3, 1}}, {1, {1, 2, 1, -1, -1, -1}}, {2, {-1, -1, -1, -1, -1, -1}},
      {3, {-1, -1, -1, -1, -1, -1}}, {4, {-1, -1, -1, 3, 1, 2}}, {5, {-1, -1, -1, -1, -1, -1}},
  };
  imatrix table;
  MrkrQtlPhases(w.run, 3, table);
  ASSERT_EQ(table.size(), Z(kPlants));
  for (const auto& c : cases) EXPECT_EQ(table[Z(c.plant)], c.row) << "plant " << c.plant + 1;
  // The QTL of the second group sees only that group's markers.
  for (int i = 0; i < kPlants; ++i) w.run.gene[2].genotype[Z(i)] = 1;
  MrkrQtlPhases(w.run, 2, table);
  EXPECT_EQ(table[2], (ivector{4, 1, 2, -1, -1, -1}));
  EXPECT_EQ(table[0], (ivector{-1, -1, -1, -1, -1, -1}));
  // An empty slot phases nothing.
  MrkrQtlPhases(w.run, 0, table);
  for (const ivector& row : table) EXPECT_EQ(row, (ivector{-1, -1, -1, -1, -1, -1}));
}

TEST(PhaseFile, RowsOfHeterozygousPlantsReadBackAsQtlHaplotypes) {
  QtlSampleRun w(1, 1, 0, TempDir("qtl_phase_file"));
  w.run.par.writeGTP = "ALL";
  w.Heterozygous(1, 0, 2, 3);  // p1 at m2 (20 cM) and m5 (other group)
  w.Heterozygous(4, 0, 1, 2);
  w.Heterozygous(2, 1, 3, 1);  // p2 at m3 (40 cM)
  w.Heterozygous(1, 2, 1, 2);  // p3 at m2 and m3
  w.Heterozygous(2, 2, 2, 3);
  const int genotype[kPlants] = {2, 1, 1, 2, 0, 3};  // p4 heterozygous without markers
  for (int r = 0; r < kRows; ++r) {
    w.SetSample({3}, r);
    for (int i = 0; i < kPlants; ++i) w.run.gene[3].genotype[Z(i)] = static_cast<std::int8_t>(genotype[i]);
    PrintSamples(w.run);
  }
  const std::string text = ReadFile(w.run.work_path("phase.out"));
  // First sample: p1 (Q on its second haplotype), p2 and p3 (Q on the first).
  const std::string first =
      "\n       10      1  100.25500  100.20000 302 202    0.000    -1  -1"
      "\n       10      2  100.25500    0.000    -1  -1  100.40000 303 103"
      "\n       10      3  100.25500  100.20000 102 202  100.40000 203 303";
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * kRows);

  // Tallyra's haplotype step reads the rows back for a region around the QTL.
  std::ofstream(w.run.work_path("PhQRegions.inp")) << "100.2 100.3\n";
  std::ostringstream tcon;
  TallyraContext T = ReaderFor(w, tcon);
  T.genparR = kRows;
  for (int i = 0; i < kPlants; ++i) T.namesgtp.push_back(w.run.obs[Z(i)].name);
  T.nnamesgtp = kPlants;
  T.namesgtpI.assign(kPlants, 1);
  ASSERT_EQ(CalcQtlHaplotype(T), 0) << tcon.str();
  const std::string csv = ReadFile(w.run.work_path("Qhaplotypes.csv"));
  for (const char* line : {"\n1,1,20.000,p1,20.000,-,302,-,1.00,100", "\n1,1,20.000,p2,-,40.000,-,303,1.00,100",
                           "\n1,1,20.000,p3,20.000,40.000,102,203,1.00,100"})
    EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;
  EXPECT_EQ(csv.find(",p4,"), std::string::npos);
}

TEST(PhaseFile, NotWrittenForInbredLinesOrWithoutSelection) {
  for (const auto& [inbred, gtp] : {std::pair<int, const char*>{1, "ALL"}, {0, "NONE"}}) {
    QtlSampleRun w(1, 1, 0, TempDir("qtl_phase_none"));
    w.run.par.inbred_population = inbred;
    w.run.par.writeGTP = gtp;
    w.SetSample({3}, 0);
    PrintSamples(w.run);
    EXPECT_FALSE(std::filesystem::exists(w.run.work_path("phase.out"))) << inbred << gtp;
    EXPECT_EQ(std::filesystem::exists(w.run.work_path("gqtl.out")), inbred == 1) << inbred << gtp;
  }
}

// Header comments of the QTL files, line by line.
TEST(QtlSampleFiles, Headers) {
  const std::string R = "; ----------------------", X = "; Explanation of columns";
  const std::string top = "\n; Comments are preceded by semicolon sign\n;";
  const std::string iqtl0 =
      top + "\n" + R + "\n" + X + "\n" + R +
      "\n; 01  maximum number of QTL in analysis\n; 02  number of traits in analysis\n;"
      "\n; 03  allele frequency QTL 1\n; 04  additive effect QTL 1\n; 05  dominance effect QTL 1"
      "\n; 06  imprinted effect QTL 1\n; 07  location of QTL 1\n; 08  allele frequency QTL 2\n; 09  etc."
      "\n; NOTE 1  In case of multiple traits, say N, the number of columns will increase,"
      "\n;         i.e., there will be N columns for every QTL effect"
      "\n; NOTE 2  If multiple founder populations have been assigned, multiple allele "
      "\n;         frequencies are reported"
      "\n; NOTE 3  If a QTL is NOT included in the model, the values for its variables are"
      "\n;         equal to zero";
  const std::string iqtl1 = top + "\n; 20090811-onwards: new format output\n" + R + "\n" + X + "\n" + R +
                            "\n; 01  iteration ID\n; 02  number of QTL included\n; 03  chromosome ID"
                            "\n; 04  chromosomal position\n; 05  allele frequency QTL\n; 06  additive effect QTL"
                            "\n; 07  dominance effect QTL";
  const std::string values =
      "\n; 0  genotype = QQ [ +a ]\n; 1  genotype = qQ [ +d ]\n; 2  genotype = Qq [ +d ]\n; 3  genotype = qq [ -a ]";
  const std::string notes =
      "\n; NOTE 1  The number of individuals for which the genotypes are written to file,"
      "\n;         is user-defined (see input file morVANE.par)"
      "\n; NOTE 2  The genotypes for QTLs fully corresponds to (the order) of QTLs in file\n; \t\t\t   iQTL.out ";
  const std::string gqtl0 = top + "\n" + R + "\n" + X + "\n" + R +
                            "\n; 01  genotype individual 1 for QTL 1\n; 02  genotype individual 2 for QTL 1"
                            "\n; 03  genotype individual 3 for QTL 1\n; 04  genotype individual 4 for QTL 1"
                            "\n; 05  genotype individual 5 for QTL 1\n;\n; 06  genotype individual 1 for QTL 2"
                            "\n; 07  etc.\n" + R + "\n; Explanation of values\n" + R + values +
                            "\n;    \n; 9  genotype = absent (QTL excluded from model)\n\n;\n" + notes;
  const std::string gqtl1 = top + "\n; 20090811-onwards: new format output\n" + R + "\n" + X + "\n" + R +
                            "\n; 01  iteration ID\n; 02  number of QTL included\n; 03  chromosome ID"
                            "\n; 04  chromosomal position\n; 05  genotype individual 1 for QTL"
                            "\n; 06  genotype individual 2 for QTL\n; 07  genotype individual 3 for QTL"
                            "\n; 08  genotype individual 4 for QTL\n; etc. \n" + R + "\n; Explanation of values:\n" +
                            R + "\n" + values + notes;
  const std::string cohqtl_tail = "\n" + R + "\n" + X + "\n" + R +
                                  "\n; 01  QTL variance cohort 1 for QTL 1\n; 02  QTL variance cohort 2 for QTL 1"
                                  "\n; 03  QTL variance cohort 3 for QTL 1\n; 04  QTL variance cohort 4 for QTL 1"
                                  "\n; 05  QTL variance cohort 5 for QTL 1\n;\n; 06  QTL variance cohort 1 for QTL 2"
                                  "\n; 07  etc.\n;    \n; -1  Not Available (QTL excluded from model)\n";
  auto poa = [&](const char* kind) {
    return top + "\n; Variance(s) of Normal HyperPrior on QTL(FPM) " + kind + " effects\n;" +
           "\n; - QTL = Quantitative Trait Loci (Model)\n; - FPM = Finite Polygene Model\n; - FPG = Finite PolyGene\n" +
           R + "\n" + X + "\n" + R +
           "\n; 01  number of traits in analysis\n; 02  maximum number of FPG in analysis"
           "\n; 03  current number of QTL in analysis\n; 04  hyper-variance of QTL effects on trait 1\n; 05  etc.\n;";
  };
  const struct {
    int format;
    const char* file;
    std::string header;
  } cases[] = {{0, "iqtl.out", iqtl0}, {1, "iqtl.out", iqtl1}, {0, "gqtl.out", gqtl0},
               {1, "gqtl.out", gqtl1}, {0, "POA.out", poa("additive")}, {1, "POD.out", poa("dominance")}};
  for (const auto& c : cases) {
    QtlSampleRun w(1, 1, c.format, TempDir("qtl_headers"));
    w.run.par.headerOUT = 1;
    w.run.par.addGENE = 2;
    w.run.par.domGENE = 5;
    w.SetSample({}, 0);
    PrintSamples(w.run);
    const std::string text = ReadFile(w.run.work_path(c.file));
    EXPECT_EQ(text.substr(0, c.header.size()), c.header) << c.file << " " << c.format;
    EXPECT_EQ(text.find(';', c.header.size()), std::string::npos) << c.file << " " << c.format;
  }
  QtlSampleRun w(1, 1, 0, TempDir("qtl_headers"));
  w.run.par.headerOUT = 1;
  w.SetSample({}, 0);
  PrintSamples(w.run);
  const std::string coh = ReadFile(w.run.work_path("cohqtl.out"));
  EXPECT_EQ(coh.find(top + "\n; QTL variance per cohort/family\n; "), 0u);
  EXPECT_NE(coh.find(cohqtl_tail + "\n  "), std::string::npos) << coh;
}

TEST(QtlSampleFiles, RowLayouts) {
  QtlSampleRun w(2, 1, 0, TempDir("qtl_rows"));
  RunParams& par = w.run.par;
  par.maximQTL = 2;
  w.run.gene.resize(2);
  par.maximFPM = 3;
  par.varPOA = {{0.5, 0.25}, {0.25, 2.0}};
  par.var_phen = {{2.0, 0.0}, {0.0, 4.0}};
  w.SetSample({1}, 4);
  std::ostringstream full, concise, gfull, gconcise, coh, poa2, poa5;
  WriteIqtlRow(w.run, full);
  EXPECT_EQ(full.str(),
            "\n  2  2      0         0         0         0         0         0         0          0"
            "  0.304    0.5500    0.0500   -0.2600   -0.0100    0.0000    0.0000   100.3000");
  WriteIqtlRowConcise(w.run, concise);
  EXPECT_EQ(concise.str(), "\n    50   1   1   30.0  0.304    0.5500    0.0500   -0.2600   -0.0100");
  const ivector selected = {2, 5};
  WriteGqtlRow(w.run, selected, gfull);
  EXPECT_EQ(gfull.str(), "\n   9 9   2 1");
  WriteGqtlRowConcise(w.run, selected, gconcise);
  EXPECT_EQ(gconcise.str(), "\n    50   1   1   30.0   2 1");
  // Both cohorts hold the values 0, 0, -a or +a, 0, 0: variance 2a^2/9 with
  // a = 0.55 and 0.05 on the two traits.
  WriteCohQtlRow(w.run, coh);
  EXPECT_EQ(coh.str(), "\n     -1       -1          0.067    0.067\t     -1       -1          0.001    0.001");
  par.addGENE = 2;
  WritePriorVarRow(w.run, 1, poa2);
  EXPECT_EQ(poa2.str(), "\n  2   3   1    0.50000    0.25000    0.25000    2.00000");
  par.addGENE = 5;
  WritePriorVarRow(w.run, 1, poa5);
  EXPECT_EQ(poa5.str(), "\n  2   3   1    0.12500    0.25000");
}

TEST(QtlSampleFiles, WithoutHeadersASecondRunStartsTheQtlFilesAnew) {
  // Two runs in one directory leave the files that the second run alone
  // writes in a fresh one.
  auto run = [](const std::string& dir, int first_sample) {
    QtlSampleRun w(1, 1, 1, dir);
    w.run.par.addGENE = 5;
    for (int i = 0; i < kPlants; ++i) w.Heterozygous(1, i, 1, 2);
    for (int r = first_sample; r < first_sample + 2; ++r) {
      w.SetSample({0, 3}, r);
      PrintSamples(w.run);
    }
  };
  const std::string twice = TempDir("qtl_rerun"), once = TempDir("qtl_once");
  run(twice, 5);
  run(twice, 0);
  run(once, 0);
  for (const char* file : {"iqtl.out", "gqtl.out", "phase.out", "cohqtl.out", "POA.out"}) {
    const std::string text = ReadFile(once + "/" + file);
    EXPECT_EQ(ReadFile(twice + "/" + file), text) << file;
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 1) << file;
  }
}

}  // namespace
}  // namespace morvane
