/*
 * Writes the sample files of a chain: each call to PrintSamples appends one sample to every file
 * the model calls for. On the chain's first call it also starts each such file anew, with its
 * header when headerOUT is set, writes the names of the selected individuals and the run's stamp,
 * then sets run.chain.sample_headers_written. The *Written predicates decide which files exist and
 * are used both when files are started and when rows are appended, so the two paths agree.
 * SelectedIndividuals gives the 1-based individuals whose genotypes and effects are written.
 */
#include "output/samples.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "markers/markers.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"
#include "qtl/qtl_phases.h"

namespace morvane {

namespace {

constexpr const char* kRule = "; ----------------------";
constexpr const char* kColumns = "; Explanation of columns";

// Writes each line after a line feed.
void Lines(std::ostream& os, std::initializer_list<const char*> lines) {
  // Every header line and every row writer puts the line feed before its text, so a sample file
  // starts with a line feed and its last line has none.
  for (const char* line : lines) os << '\n' << line;
}

// A sample file opened anew (written under a temporary name and renamed when
// whole) or for appending. Every write is checked when the stream closes: a
// full disk stops the chain with the file's name and the reason, so that no
// run ends as a success with samples missing.
CheckedOutFile OpenSampleFile(const Run& run, const std::string& name, bool append = false) {
  // With append false the file starts empty, which is how a chain's first call clears the rows of
  // an earlier run.
  return CheckedOutFile(run.work_path(name), append);
}

// Appends one row to a sample file, opening and closing it around the write,
// so that every written sample is on disk (and checked) before the chain goes
// on, and a killed run leaves whole samples behind.
template <typename Writer>
void AppendSample(const Run& run, const std::string& name, Writer write) {
  // write runs on the open stream; the file is closed, and its writes checked, when os leaves
  // scope as this returns.
  CheckedOutFile os = OpenSampleFile(run, name, true);
  write(run, os);
}

// Upper triangle of a trait matrix, row by row.
void WriteTriangle(std::ostream& os, const dmatrix& M, int n) {
  // n traits give n(n+1)/2 values per matrix; for n = 2 the order is M[0][0], M[0][1], M[1][1].
  for (int t = 0; t < n; ++t)
    for (int u = t; u < n; ++u) os << strfmt(" %9.4lf", M[t][u]);
}

// A nuisance variable k counts as in the model when any trait has a non-negative code in indiN[k];
// HasVarComponent asks instead for a code of exactly 1.
bool InModel(const RunParams& par, int k) {
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] >= 0) return true;
  return false;
}

bool HasVarComponent(const RunParams& par, int k) {
  for (int t = 0; t < par.n_traits; ++t)
    if (par.indiN[k][t] == 1) return true;
  return false;
}

// cohtim.out: the infinitesimal model with cohorts, when cohort variances
// are asked for (its header comes with the rows, so that a header-only file
// never poses as a sample file).
bool TimCohortsWritten(const Run& run) {
  // VARgroup 0 turns off cohqtl.out, cohfpm.out and cohtim.out alike, whatever the model.
  return run.par.model.indicTIM > 0 && run.par.n_cohorts > 0 && run.VARgroup != 0;
}

// The QTL files of the model: iqtl.out always, gqtl.out with selected
// individuals, phase.out also only without inbred-line designations,
// cohqtl.out with cohorts when cohort variances are asked for.
bool QtlWritten(const Run& run) { return run.par.model.indicQTL > 0; }
bool QtlGenotypesWritten(const Run& run, int S) { return QtlWritten(run) && S > 0; }
// Phases need the genotype conditions too, so a run without selected individuals never writes
// phase.out.
bool QtlPhasesWritten(const Run& run, int S) {
  return QtlGenotypesWritten(run, S) && run.par.inbred_population == 0;
}
bool QtlCohortsWritten(const Run& run) {
  return QtlWritten(run) && run.par.n_cohorts > 0 && run.VARgroup != 0;
}

// The files of the finite polygenic model: ifpm.out always, gfpm.out with
// selected individuals, cohfpm.out with cohorts when cohort variances are
// asked for, cumgtp.out with a fixed number of fewer than 5 genes (every
// 10000th sweep).
bool FpmWritten(const Run& run) { return run.par.model.indicFPM > 0; }
bool FpmGenotypesWritten(const Run& run, int S) { return FpmWritten(run) && S > 0; }
bool FpmCohortsWritten(const Run& run) { return FpmWritten(run) && run.par.n_cohorts > 0 && run.VARgroup != 0; }
// cumgtp.out needs indicFPM to be exactly 2, not merely positive like the other FPM files.
bool CumGtpFileKept(const Run& run) { return run.par.model.indicFPM == 2 && run.par.maximFPM < 5; }

// Whether FPM slot s holds a gene (the slots beyond those created are empty).
bool FpmSlotHolds(const Run& run, int s) {
  // The bounds test lets maximFPM exceed the genes created: slots past the end of polygene read as
  // empty instead of being indexed.
  return s < static_cast<int>(run.polygene.size()) && run.polygene[static_cast<size_t>(s)].status != 0;
}

// Prior-variance files of the gene effects: kind 1 POA.out (additive), 2
// POD.out (dominance). The rows follow the prior codes 2 and 5; the header
// goes with codes 2 and above 4.
bool GeneModelOn(const RunParams& par) { return par.model.indicQTL != 0 || par.model.indicFPM != 0; }
// Kind 1 reads the additive codes and any other kind the dominance codes; fpm picks the FPM code
// over the QTL one.
int PriorCode(const RunParams& par, int kind, bool fpm) {
  if (kind == 1) return fpm ? par.addFPM : par.addGENE;
  return fpm ? par.domFPM : par.domGENE;
}
bool PriorRowKind(const RunParams& par, int kind, int code) {
  // A code counts when either the QTL or the FPM gene model uses it.
  return PriorCode(par, kind, false) == code || PriorCode(par, kind, true) == code;
}
bool PriorVarWritten(const RunParams& par, int kind) {
  // Rows need a gene model and code 2 or 5 somewhere; e.g. addGENE 5 with addFPM 0 gives POA.out
  // rows.
  return GeneModelOn(par) && (PriorRowKind(par, kind, 2) || PriorRowKind(par, kind, 5));
}
bool PriorVarHeaderWritten(const RunParams& par, int kind) {
  if (!GeneModelOn(par)) return false;
  for (bool fpm : {false, true}) {
    const int code = PriorCode(par, kind, fpm);
    // Code 5 meets both this test and the row test; codes 3 and 4 meet neither.
    if (code == 2 || code > 4) return true;
  }
  return false;
}
const char* PriorVarFile(int kind) { return kind == 1 ? "POA.out" : "POD.out"; }

// Whether QTL slot q holds a QTL; a slot without a record is empty.
bool SlotHolds(const Run& run, int q) {
  // Same bounds test as FpmSlotHolds, for maximQTL slots against gene.
  return q < static_cast<int>(run.gene.size()) && run.gene[static_cast<size_t>(q)].status != 0;
}

// Linkage group (1-based) and position in cM of a stored QTL location.
int GroupAndCm(double location, double& cm) { return splitdoublevalue(cm, location, 100.0); }

// A nuisance variable whose level effects go to nui2.out.
bool WrittenToNui2(const RunParams& par, int k) {
  // The span last - first of the level numbers must be below maxnwrtNUI: levels 3..10 span 7 and
  // are written when maxnwrtNUI is 8 or more.
  return InModel(par, k) && par.nuis_last_level[k] - par.nuis_first_level[k] < par.maxnwrtNUI;
}

}  // namespace

// Returns 1-based individual numbers; their order is the column order in gqtl.out, gfpm.out and
// tim.out and the line order in wrtgtp.nms.
ivector SelectedIndividuals(const Run& run) {
  const RunParams& par = run.par;
  const std::string& w = par.writeGTP;
  ivector selected;
  if (w.empty() || w == "NONE") return selected;
  if (w == "ALL") {
    for (int i = 1; i <= par.n_individuals; ++i) selected.push_back(i);
  } else if (w == "FOUNDERS") {
    // The stated count is clamped to the list's length and a negative count to zero, so it never
    // reads past the list.
    const size_t count = std::min(par.founder_list.size(), static_cast<size_t>(std::max(par.n_founders, 0)));
    selected.assign(par.founder_list.begin(), par.founder_list.begin() + static_cast<long>(count));
  } else if (w == "NUISANCE") {
    const size_t count = std::min(par.wrtgtp_list.size(), static_cast<size_t>(std::max(par.n_wrtgtp, 0)));
    selected.assign(par.wrtgtp_list.begin(), par.wrtgtp_list.begin() + static_cast<long>(count));
  } else {
    // Any other setting is read as a count of leading individuals: "5" selects 1..5, "0" or "-1"
    // selects nobody, text without leading digits parses as 0, and a count above n_individuals or
    // below -1 stops the run.
    const long value = std::strtol(w.c_str(), nullptr, 10);
    if (value < -1 || value > par.n_individuals) fatal("\nError wrtGTP %ld", value);
    for (int i = 1; i <= value; ++i) selected.push_back(i);
  }
  return selected;
}

// One genpar.out row: the sweep, the log-likelihood, row 0 of nuis_effects, then the upper
// triangles of the residual, TIM, QTL and FPM variances with the QTL and FPM counts between them,
// then one triangle per nuisance variable with a variance component.
void WriteGenparRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int n = par.n_traits;
  os << strfmt("\n %8d", par.iteration + 1);
  os << strfmt(" %12.3lf ", par.loglik);
  for (int t = 0; t < n; ++t) os << strfmt(" %9.4lf", par.nuis_effects[0][t]);
  WriteTriangle(os, par.var_err, n);
  WriteTriangle(os, par.var_tim, n);
  os << strfmt(" %2d", par.n_qtl);
  WriteTriangle(os, par.var_qtl, n);
  os << strfmt(" %3d", par.n_fpm);
  WriteTriangle(os, par.var_fpm, n);
  int r = 0;
  // var_nuis holds only the variables with a variance component, in order, so r advances only for
  // those.
  for (int k = 0; k < par.n_nuisance; ++k)
    if (HasVarComponent(par, k)) WriteTriangle(os, par.var_nuis[r++], n);
  // The single var_tim_dom value is appended only with TIMnumrm 3 and one trait.
  if (run.TIMnumrm == 3 && n == 1) os << strfmt(" %9.4lf", par.var_tim_dom[0][0]);
}

// nui2.out gets a line feed every sweep even when no variable qualifies, so its line count still
// follows the sweeps.
void WriteNui2Row(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  os << '\n';
  // Variable 0 is never written; each written variable adds (last - first + 1) levels times
  // n_traits values, level by level.
  for (int k = 1; k < par.n_nuisance; ++k) {
    if (!WrittenToNui2(par, k)) continue;
    for (int l = par.nuis_first_level[k]; l <= par.nuis_last_level[k]; ++l)
      for (int t = 0; t < par.n_traits; ++t) os << strfmt(" %9.4lf", par.nuis_effects[l][t]);
  }
}

void WriteTimRow(const Run& run, const ivector& selected, std::ostream& os) {
  os << '\n';
  // selected holds 1-based numbers, hence i - 1 into obs; all of one individual's tim_effect
  // values come before the next individual's.
  for (int i : selected)
    for (double u : run.obs[static_cast<size_t>(i - 1)].tim_effect) os << strfmt(" %9.4f", u);
}

// One cohtim.out row: per trait, the within-cohort variance of tim_effect for cohorts 1..C.
void WriteCohTimRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int C = par.n_cohorts;
  // C + 1 slots let cohort c index slot c; slot 0 stays unused, and a negative C still gives one
  // slot and writes no values.
  dvector sum(static_cast<size_t>(std::max(C, 0)) + 1), sq(sum.size());
  ivector count(sum.size());
  for (int t = 0; t < par.n_traits; ++t) {
    // Trait blocks after the first are set apart by a blank and a tab.
    os << (t == 0 ? "\n" : " \t");
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(sq.begin(), sq.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    for (const IndivRecord& o : run.obs) {
      // Individuals outside cohorts 1..C add nothing.
      if (o.cohort < 1 || o.cohort > C) continue;
      const double u = o.tim_effect[static_cast<size_t>(t)];
      sum[static_cast<size_t>(o.cohort)] += u;
      sq[static_cast<size_t>(o.cohort)] += u * u;
      ++count[static_cast<size_t>(o.cohort)];
    }
    for (int c = 1; c <= C; ++c) {
      // The variance divides by n, not n - 1: values 1 and 3 give 10 / 2 - 2 * 2 = 1; an empty
      // cohort divides by 1 and prints 0.
      const double n = std::max(count[static_cast<size_t>(c)], 1);
      const double mean = sum[static_cast<size_t>(c)] / n;
      os << strfmt(" %8.3lf", sq[static_cast<size_t>(c)] / n - mean * mean);
    }
  }
}

// One fixed-width iqtl.out row: maximQTL and the trait count, then per slot B allele frequencies,
// 3N effects and the position.
void WriteIqtlRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int N = par.n_traits, B = par.n_base_families;
  os << strfmt("\n %2d %2d", par.maximQTL, N);
  for (int q = 0; q < par.maximQTL; ++q) {
    // Empty slots write zeros in place of every value, so every row has B + 3N + 1 columns per
    // slot.
    if (!SlotHolds(run, q)) {
      for (int b = 0; b < B; ++b) os << strfmt(" %6d", 0);
      for (int k = 0; k < 3 * N; ++k) os << strfmt(" %9d", 0);
      os << strfmt(" %10d", 0);
      continue;
    }
    const GeneRecord& g = run.gene[static_cast<size_t>(q)];
    for (int b = 0; b < B; ++b) os << strfmt(" %6.3lf", g.allele_freq[static_cast<size_t>(b)][0]);
    // Rows 1 to 3 of gtp_par are written, N values each; row 0 is never written.
    for (int row = 1; row <= 3; ++row)
      for (int t = 0; t < N; ++t) os << strfmt(" %9.4lf", g.gtp_par[static_cast<size_t>(row)][static_cast<size_t>(t)]);
    os << strfmt(" %10.4lf", g.pos);
  }
}

// One line per occupied QTL slot, each carrying the sweep, n_qtl, linkage group and cM; a sweep
// with no QTL writes nothing.
void WriteIqtlRowConcise(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int N = par.n_traits, B = par.n_base_families;
  // on[e] switches gtp_par row e + 1: addGENE row 1, domGENE row 2, imp_effects row 3.
  const bool on[3] = {par.addGENE != 0, par.domGENE != 0, par.imp_effects != 0};
  for (int q = 0; q < par.maximQTL; ++q) {
    if (!SlotHolds(run, q)) continue;
    const GeneRecord& g = run.gene[static_cast<size_t>(q)];
    double cm = 0.0;
    const int c = GroupAndCm(g.pos, cm);
    os << strfmt("\n%6d %3d", par.iteration + 1, par.n_qtl) << strfmt(" %3d", c) << strfmt(" %6.1lf", cm);
    for (int b = 0; b < B; ++b) os << strfmt(" %6.3lf", g.allele_freq[static_cast<size_t>(b)][0]);
    // Example: with only addGENE on, B = 1 and N = 2, one frequency and two effects follow the
    // position.
    for (int e = 0; e < 3; ++e) {
      if (!on[e]) continue;
      for (int t = 0; t < N; ++t)
        os << strfmt(" %9.4lf", g.gtp_par[static_cast<size_t>(e + 1)][static_cast<size_t>(t)]);
    }
  }
}

// One gqtl.out row: per slot two blanks and one genotype code per selected individual.
void WriteGqtlRow(const Run& run, const ivector& selected, std::ostream& os) {
  os << '\n';
  for (int q = 0; q < run.par.maximQTL; ++q) {
    // Empty slots still write 9 for every selected individual, keeping the columns fixed.
    const bool holds = SlotHolds(run, q);
    os << "  ";
    for (int i : selected)
      os << strfmt(" %d", holds ? static_cast<int>(run.gene[static_cast<size_t>(q)].genotype[static_cast<size_t>(i - 1)]) : 9);
  }
}

// Concise form: only occupied slots, each on its own line with its location and no 9 placeholders.
void WriteGqtlRowConcise(const Run& run, const ivector& selected, std::ostream& os) {
  const RunParams& par = run.par;
  for (int q = 0; q < par.maximQTL; ++q) {
    if (!SlotHolds(run, q)) continue;
    const GeneRecord& g = run.gene[static_cast<size_t>(q)];
    double cm = 0.0;
    const int c = GroupAndCm(g.pos, cm);
    os << strfmt("\n%6d %3d", par.iteration + 1, par.n_qtl) << strfmt(" %3d", c) << strfmt(" %6.1lf  ", cm);
    for (int i : selected) os << strfmt(" %d", static_cast<int>(g.genotype[static_cast<size_t>(i - 1)]));
  }
}

// Lines of phase.out for each occupied QTL slot and each selected individual that passes the flank
// test, with the two flanking markers' positions and alleles.
void WritePhaseRows(const Run& run, const ivector& selected, std::ostream& os) {
  const RunParams& par = run.par;
  imatrix table;
  for (int q = 0; q < par.maximQTL; ++q) {
    if (!SlotHolds(run, q)) continue;
    const GeneRecord& g = run.gene[static_cast<size_t>(q)];
    // The code reads table as one row per individual: entries 0 and 3 are 1-based flanking marker
    // numbers, entries 1-2 and 4-5 the allele codes passed to StringMarkerAllele.
    MrkrQtlPhases(run, q, table);
    for (size_t k = 0; k < selected.size(); ++k) {
      const ivector& row = table[static_cast<size_t>(selected[k] - 1)];
      // The test skips a row when entries 0 and 3 sum below -1, e.g. both -1.
      if (row[0] + row[3] < -1) continue;  // no heterozygous flanking marker
      // The second column is the individual's place k + 1 in selected, not its own number.
      os << strfmt("\n %8d %6d", par.iteration + 1, static_cast<int>(k) + 1) << strfmt(" %10.5lf", g.pos);
      for (int j = 0; j < 2; ++j) {
        const int m = row[static_cast<size_t>(3 * j)];
        // A flank without a marker writes position 0 and -1 -1 for its alleles, so every line
        // keeps both flanks.
        if (m < 1) {
          os << strfmt(" %8.3lf   %3d %3d", 0.0, -1, -1);
          continue;
        }
        os << strfmt(" %10.5lf", run.mrkrlcs[static_cast<size_t>(m - 1)].genome_pos);
        for (int h = 1; h <= 2; ++h)
          os << strfmt(" %3s", StringMarkerAllele(run, m - 1, row[static_cast<size_t>(3 * j + h)]).c_str());
      }
    }
  }
}

namespace {

// Within-cohort variance, for trait t, of a gene's additive values (a for
// genotype 0, -a for 3, 0 otherwise) in cohorts 1..C, into var[1..C]; sum, sq
// and count are scratch of the same size.
void CohortGeneVariances(const Run& run, const GeneRecord& g, int t, int C, dvector& sum, dvector& sq, ivector& count,
                         dvector& var) {
  // Only gtp_par row 1 enters, so dominance and imprinting effects count as 0 here.
  const double a = g.gtp_par[1][static_cast<size_t>(t)];
  std::fill(sum.begin(), sum.end(), 0.0);
  std::fill(sq.begin(), sq.end(), 0.0);
  std::fill(count.begin(), count.end(), 0);
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const int c = run.obs[i].cohort;
    if (c < 1 || c > C) continue;
    // genotype is indexed by position in obs, the same index the writers above reach as individual
    // number minus one.
    const int genotype = g.genotype[i];
    const double v = genotype == 0 ? a : genotype == 3 ? -a : 0.0;
    sum[static_cast<size_t>(c)] += v;
    sq[static_cast<size_t>(c)] += v * v;
    ++count[static_cast<size_t>(c)];
  }
  for (int c = 1; c <= C; ++c) {
    const double n = std::max(count[static_cast<size_t>(c)], 1);
    const double mean = sum[static_cast<size_t>(c)] / n;
    // Example: a = 2 and one cohort with genotypes 0 and 3: values 2 and -2, sum 0, sq 8, n 2,
    // variance 8 / 2 - 0 = 4.
    var[static_cast<size_t>(c)] = sq[static_cast<size_t>(c)] / n - mean * mean;
  }
}

}  // namespace

// One cohqtl.out row: per trait and per QTL slot, the within-cohort variances of cohorts 1..C.
void WriteCohQtlRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int C = par.n_cohorts;
  // Scratch is sized once for all traits and slots; CohortGeneVariances clears it for each gene.
  dvector sum(static_cast<size_t>(std::max(C, 0)) + 1), sq(sum.size()), var(sum.size());
  ivector count(sum.size());
  for (int t = 0; t < par.n_traits; ++t) {
    // Trait blocks are separated by a tab; each slot's block starts with two blanks.
    os << (t == 0 ? "\n" : "\t");
    for (int q = 0; q < par.maximQTL; ++q) {
      os << "  ";
      if (!SlotHolds(run, q)) {
        // An empty slot writes -1 per cohort, the header's Not Available code.
        for (int c = 1; c <= C; ++c) os << strfmt(" %4d    ", -1);
        continue;
      }
      CohortGeneVariances(run, run.gene[static_cast<size_t>(q)], t, C, sum, sq, count, var);
      for (int c = 1; c <= C; ++c) os << strfmt(" %8.3lf", var[static_cast<size_t>(c)]);
    }
  }
}

// One ifpm.out row laid out like the fixed-width iqtl.out row without a position column: B + 3N
// values per slot, zeros for empty slots.
void WriteIfpmRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int N = par.n_traits, B = par.n_base_families;
  // A blank between the two head items, so that 100 genes or more do not run
  // into the number of traits.
  os << strfmt("\n%3d %3d", par.maximFPM, N);
  for (int s = 0; s < par.maximFPM; ++s) {
    if (!FpmSlotHolds(run, s)) {
      for (int b = 0; b < B; ++b) os << strfmt(" %6d", 0);
      for (int k = 0; k < 3 * N; ++k) os << strfmt(" %9d", 0);
      continue;
    }
    const GeneRecord& g = run.polygene[static_cast<size_t>(s)];
    for (int b = 0; b < B; ++b) os << strfmt(" %6.3lf", g.allele_freq[static_cast<size_t>(b)][0]);
    for (int row = 1; row <= 3; ++row)
      for (int t = 0; t < N; ++t) os << strfmt(" %9.4lf", g.gtp_par[static_cast<size_t>(row)][static_cast<size_t>(t)]);
  }
}

// One gfpm.out row, like gqtl.out: every FPM slot, with 9 for empty slots.
void WriteGfpmRow(const Run& run, const ivector& selected, std::ostream& os) {
  os << '\n';
  for (int s = 0; s < run.par.maximFPM; ++s) {
    const bool holds = FpmSlotHolds(run, s);
    os << "  ";
    for (int i : selected)
      os << strfmt(" %d", holds ? static_cast<int>(run.polygene[static_cast<size_t>(s)].genotype[static_cast<size_t>(i - 1)]) : 9);
  }
}

// One cohfpm.out row: per trait and per cohort, the sum of the variances of all genes.
void WriteCohFpmRow(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  const int C = par.n_cohorts;
  const size_t n = static_cast<size_t>(std::max(C, 0)) + 1;
  dvector total(n), sum(n), sq(n), var(n);
  ivector count(n);
  for (int t = 0; t < par.n_traits; ++t) {
    os << (t == 0 ? "\n" : " \t");
    std::fill(total.begin(), total.end(), 0.0);
    // Loops over all of polygene rather than maximFPM slots and skips status 0; summing per-gene
    // variances leaves covariances between genes out.
    for (const GeneRecord& g : run.polygene) {
      if (g.status == 0) continue;
      CohortGeneVariances(run, g, t, C, sum, sq, count, var);
      for (int c = 1; c <= C; ++c) total[static_cast<size_t>(c)] += var[static_cast<size_t>(c)];
    }
    for (int c = 1; c <= C; ++c) os << strfmt(" %8.3lf", total[static_cast<size_t>(c)]);
  }
}

// One line per individual in obs: its name, then three counts per FPM slot.
void WriteCumGtpRows(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  // Without FPM state every count prints as 0.
  const std::vector<ivector>* cum = run.fpm ? &run.fpm->cum_genotype : nullptr;
  for (size_t k = 0; k < run.obs.size(); ++k) {
    os << strfmt("\n%12s  ", run.obs[k].name.c_str());
    for (int s = 0; s < par.maximFPM; ++s) {
      os << "  ";
      const ivector* c = cum && static_cast<size_t>(s) < cum->size() ? &(*cum)[static_cast<size_t>(s)] : nullptr;
      // The counts of individual k for a slot sit at 3k..3k+2 of that slot's vector; a missing
      // slot or a short vector prints 0.
      for (size_t x = 0; x < 3; ++x) os << strfmt(" %6d", c && c->size() > 3 * k + x ? (*c)[3 * k + x] : 0);
    }
  }
}

// One or two POA.out or POD.out lines, each starting with the trait count, maximFPM and n_qtl.
void WritePriorVarRow(const Run& run, int kind, std::ostream& os) {
  const RunParams& par = run.par;
  const int N = par.n_traits;
  const dmatrix& V = kind == 1 ? par.varPOA : par.varPOD;
  // Code 2 writes the full N by N matrix row by row.
  if (PriorRowKind(par, kind, 2)) {
    os << strfmt("\n%3d %3d %3d", N, par.maximFPM, par.n_qtl);
    for (int t = 0; t < N; ++t)
      for (int u = 0; u < N; ++u) os << strfmt(" %10.5lf", V[t][u]);
  }
  // Code 5 writes each diagonal over twice the trait's var_phen: V 0.5 with var_phen 1 gives 0.25.
  // If one gene model uses code 2 and the other code 5, both lines go into one sample.
  if (PriorRowKind(par, kind, 5)) {
    os << strfmt("\n%3d %3d %3d", N, par.maximFPM, par.n_qtl);
    for (int t = 0; t < N; ++t) os << strfmt(" %10.5lf", V[t][t] / (2.0 * par.var_phen[t][t]));
  }
}

void WriteIqtlHeader(std::ostream& os, int format) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";"});
  // FormatMCMC 0 keys the fixed-width rows of WriteIqtlRow, any other value the concise rows;
  // PrintSamples picks the row writer by the same test.
  if (format == 0) {
    Lines(os, {kRule, kColumns, kRule, "; 01  maximum number of QTL in analysis", "; 02  number of traits in analysis",
               ";", "; 03  allele frequency QTL 1", "; 04  additive effect QTL 1", "; 05  dominance effect QTL 1",
               "; 06  imprinted effect QTL 1", "; 07  location of QTL 1", "; 08  allele frequency QTL 2",
               "; 09  etc.", "; NOTE 1  In case of multiple traits, say N, the number of columns will increase,",
               ";         i.e., there will be N columns for every QTL effect",
               "; NOTE 2  If multiple founder populations have been assigned, multiple allele ",
               ";         frequencies are reported",
               "; NOTE 3  If a QTL is NOT included in the model, the values for its variables are",
               ";         equal to zero"});
  } else {
    Lines(os, {"; 20090811-onwards: new format output", kRule, kColumns, kRule, "; 01  iteration ID",
               "; 02  number of QTL included", "; 03  chromosome ID", "; 04  chromosomal position",
               "; 05  allele frequency QTL", "; 06  additive effect QTL", "; 07  dominance effect QTL"});
  }
}

void WriteGqtlHeader(std::ostream& os, int format) {
  static const std::initializer_list<const char*> kValues = {
      "; 0  genotype = QQ [ +a ]", "; 1  genotype = qQ [ +d ]", "; 2  genotype = Qq [ +d ]",
      "; 3  genotype = qq [ -a ]"};
  static const std::initializer_list<const char*> kNotes = {
      "; NOTE 1  The number of individuals for which the genotypes are written to file,",
      ";         is user-defined (see input file morVANE.par)",
      "; NOTE 2  The genotypes for QTLs fully corresponds to (the order) of QTLs in file", "; \t\t\t   iQTL.out "};
  Lines(os, {"; Comments are preceded by semicolon sign", ";"});
  // The same split as in WriteIqtlHeader: 0 keys the fixed-width rows with 9 for empty slots, any
  // other value the one-line-per-QTL rows.
  if (format == 0) {
    Lines(os, {kRule, kColumns, kRule, "; 01  genotype individual 1 for QTL 1", "; 02  genotype individual 2 for QTL 1",
               "; 03  genotype individual 3 for QTL 1", "; 04  genotype individual 4 for QTL 1",
               "; 05  genotype individual 5 for QTL 1", ";", "; 06  genotype individual 1 for QTL 2", "; 07  etc.",
               kRule, "; Explanation of values", kRule});
    Lines(os, kValues);
    Lines(os, {";    ", "; 9  genotype = absent (QTL excluded from model)", "", ";", ""});
  } else {
    Lines(os, {"; 20090811-onwards: new format output", kRule, kColumns, kRule, "; 01  iteration ID",
               "; 02  number of QTL included", "; 03  chromosome ID", "; 04  chromosomal position",
               "; 05  genotype individual 1 for QTL", "; 06  genotype individual 2 for QTL",
               "; 07  genotype individual 3 for QTL", "; 08  genotype individual 4 for QTL", "; etc. ", kRule,
               "; Explanation of values:", kRule, ""});
    Lines(os, kValues);
  }
  // The notes close both forms.
  Lines(os, kNotes);
}

void WriteCohQtlHeader(std::ostream& os) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";", "; QTL variance per cohort/family",
             "; Variance of the additive QTL values among the members of each cohort",
             ";   (within-cohort variance of genetic values, after a published method)", kRule, kColumns, kRule,
             "; 01  QTL variance cohort 1 for QTL 1", "; 02  QTL variance cohort 2 for QTL 1",
             "; 03  QTL variance cohort 3 for QTL 1", "; 04  QTL variance cohort 4 for QTL 1",
             "; 05  QTL variance cohort 5 for QTL 1", ";", "; 06  QTL variance cohort 1 for QTL 2", "; 07  etc.",
             ";    ", "; -1  Not Available (QTL excluded from model)", ""});
}

// Only the title line depends on kind.
void WritePriorVarHeader(std::ostream& os, int kind) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";",
             kind == 1 ? "; Variance(s) of Normal HyperPrior on QTL(FPM) additive effects"
                       : "; Variance(s) of Normal HyperPrior on QTL(FPM) dominance effects",
             ";", "; - QTL = Quantitative Trait Loci (Model)", "; - FPM = Finite Polygene Model",
             "; - FPG = Finite PolyGene", kRule, kColumns, kRule, "; 01  number of traits in analysis",
             "; 02  maximum number of FPG in analysis", "; 03  current number of QTL in analysis",
             "; 04  hyper-variance of QTL effects on trait 1", "; 05  etc.", ";"});
}

void WriteIfpmHeader(std::ostream& os) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";", "; - FPM = Finite Polygene Model",
             "; - FPG = Finite PolyGene", kRule, kColumns, kRule, "; 01  maximum number of fpm in analysis",
             "; 02  number of traits in analysis", ";", "; 03  allele frequency FPG 1", "; 04  additive effect FPG 1",
             "; 05  dominance effect FPG 1", "; 06  imprinted effect FPG 1", "; 07  location of FPG 1",
             "; 08  allele frequency FPG 2", "; 09  etc.",
             "; NOTE 1  In case of multiple traits, say N, the number of columns will increase,",
             ";         i.e., there will be N columns for every FPG effect",
             "; NOTE 2  If multiple founder populations have been assigned, multiple allele ",
             ";         frequencies are reported",
             "; NOTE 3  If a FPG is NOT included in the model, the values for its variables are",
             ";         equal to zero"});
}

void WriteGfpmHeader(std::ostream& os) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";", "; - FPM = Finite Polygene Model",
             "; - FPG = Finite PolyGene", kRule, kColumns, kRule, "; 01  genotype individual 1 for FPG 1",
             "; 02  genotype individual 2 for FPG 1", "; 03  genotype individual 3 for FPG 1",
             "; 04  genotype individual 4 for FPG 1", "; 05  genotype individual 5 for FPG 1", ";",
             "; 06  genotype individual 1 for FPG 2", "; 07  etc.", "", "; Explanation of values", "",
             "; 0  genotype = qq [ +a ]", "; 1  genotype = qQ [ +d ]", "; 2  genotype = Qq [ +d ]",
             "; 3  genotype = QQ [ -a ]", ";    ", "; 9  genotype = absent (FPG excluded from model)", "", ";", "",
             "; NOTE 1  The number of individuals for which the genotypes are written to file,",
             ";         is user-defined (see input file morvFPG.par)",
             "; NOTE 2  The genotypes for FPGs fully corresponds to (the order) of FPGs in file", "; \t\t\t   iFPG.out "});
}

void WriteCohFpmHeader(std::ostream& os) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";", "; FPM variance per cohort/family",
             "; Variance of the additive values of all genes of the finite polygenic model among the members of",
             ";   each cohort (within-cohort variance of genetic values, after a published method)", kRule, kColumns,
             kRule, "; 01  FPM variance cohort 1 for all genes jointly", "; 02  FPM variance cohort 2 for all genes jointly",
             "; 03  FPM variance cohort 3 for all genes jointly", "; 04  FPM variance cohort 4 for all genes jointly",
             "; 05  FPM variance cohort 5 for all genes jointly", "; 06  etc.", ";    ", "; -1  Not Available ", ""});
}

void WriteCohTimHeader(std::ostream& os) {
  Lines(os, {"; Comments are preceded by semicolon sign", ";", "; TIM variance per cohort/family",
             "; Variance of the genetic values among the members of each cohort",
             ";   (within-cohort variance of polygenic values, after a published method)", kRule, kColumns, kRule,
             "; 01  TIM variance cohort 1", "; 02  TIM variance cohort 2", "; 03  TIM variance cohort 3",
             "; 04  TIM variance cohort 4", "; 05  TIM variance cohort 5", "; 06  etc.", ""});
}

void WriteGenparHeader(std::ostream& os) {
  Lines(os, {";Comments are preceded by semicolon sign", kRule, kColumns, kRule,
             "; 01  iteration cycle of Markov chain", "; 02  log Likelihood", "; 03  overall mean",
             "; 04  residual variance", "; 05  polygenic variance", "; 06  number of QTL included in model",
             "; 07  QTL variance (total)", "; 06  number of Major Genes included in model",
             "; 07  Major Genes variance (total)",
             "; NOTE 1  In case of multiple traits, say N, the number of columns will ",
             ";         increase, i.e., there will be N columns for overall mean, and ",
             ";         N*(N+1)/2 for every variance component",
             "; NOTE 2  If nuisance variables are assumed to be Normally distributed, ",
             ";         the variance component(s) will be added at the end"});
}

void WriteNui2Header(std::ostream& os) {
  Lines(os, {";Comments are preceded by semicolon sign", kRule, kColumns, kRule,
             "; 01  1st nuisance variable, 1st level", "; 02  1st nuisance variable, 2st level", "; 03  etc.",
             "; NOTE 1  In case of multiple traits, say N, the number of columns will ",
             ";         increase, i.e., there will be N columns for each variable-level",
             "; NOTE 2  Only nuisance variables with less than 12 levels are included!"});
}

// Starts every sample file the model calls for with its header, each opened anew so no row of an
// earlier run stays; genpar.out and nui2.out always, the others on the same tests PrintSamples
// uses for rows.
void PrintHeaderOutputFiles(Run& run, int S) {
  const RunParams& par = run.par;
  {
    CheckedOutFile os = OpenSampleFile(run, "genpar.out");
    WriteGenparHeader(os);
  }
  // Variables from 1 on are checked, as in WriteNui2Row.
  bool small_variable = false;
  for (int k = 1; k < par.n_nuisance; ++k)
    small_variable = small_variable || par.nuis_last_level[k] - par.nuis_first_level[k] < 12;
  {
    // nui2.out starts anew even without its header, so that no rows of an
    // earlier run stay in front of this run's rows.
    CheckedOutFile os = OpenSampleFile(run, "nui2.out");
    // The header needs some variable spanning fewer than 12 level numbers.
    if (small_variable) WriteNui2Header(os);
  }
  if (QtlWritten(run)) {
    CheckedOutFile os = OpenSampleFile(run, "iqtl.out");
    // The format chosen here must match the row writer chosen in PrintSamples, or the column key
    // would describe the other layout.
    WriteIqtlHeader(os, par.FormatMCMC);
  }
  if (QtlGenotypesWritten(run, S)) {
    CheckedOutFile os = OpenSampleFile(run, "gqtl.out");
    WriteGqtlHeader(os, par.FormatMCMC);
  }
  if (QtlCohortsWritten(run)) {
    CheckedOutFile os = OpenSampleFile(run, "cohqtl.out");
    WriteCohQtlHeader(os);
  }
  if (FpmWritten(run)) {
    CheckedOutFile os = OpenSampleFile(run, "ifpm.out");
    WriteIfpmHeader(os);
  }
  if (FpmGenotypesWritten(run, S)) {
    CheckedOutFile os = OpenSampleFile(run, "gfpm.out");
    WriteGfpmHeader(os);
  }
  if (FpmCohortsWritten(run)) {
    CheckedOutFile os = OpenSampleFile(run, "cohfpm.out");
    WriteCohFpmHeader(os);
  }
  // A prior-variance file whose header test fails is started empty in PrintSamples instead.
  for (int kind : {1, 2})
    if (PriorVarHeaderWritten(par, kind)) {
      CheckedOutFile os = OpenSampleFile(run, PriorVarFile(kind));
      WritePriorVarHeader(os, kind);
    }
  if (TimCohortsWritten(run)) {
    CheckedOutFile os = OpenSampleFile(run, "cohtim.out");
    WriteCohTimHeader(os);
  }
}

void PrintNamesWrtGtp(Run& run, const ivector& selected) {
  // One name per selected individual, in the column order of the genotype and tim.out rows.
  CheckedOutFile os = OpenSampleFile(run, "wrtgtp.nms");
  Lines(os, {"; Names of individuals on which either/and/or", ";   - genotypes in QTL model, see file 'gqtl.out'",
             ";   - genotypes in FPM model, see file 'gfpm.out'",
             ";   - polygenic effects in TIM model, see file 'tim.out'", "; were written to file"});
  for (int i : selected) os << strfmt("\n%s", run.obs[i - 1].name.c_str());
}

// The stamp of the run that writes the sample files: Tallyra compares it with
// its parameter file and refuses samples of another run's traits or model.
void WriteSampleStamp(const Run& run) {
  const RunParams& par = run.par;
  std::string text =
      "; The run that wrote the sample files of this directory. Tallyra compares it\n"
      "; with its parameter file, so that samples are never reported under the traits\n"
      "; or model of another run.\nstarted " +
      GetTimeDateString() + "\ntraits";
  // Trait names come from columns whose indiT is 1, bounded by ncolT and by the lengths of both
  // vectors.
  for (int c = 0; c < par.ncolT && c < static_cast<int>(par.indiT.size()); ++c)
    if (par.indiT[static_cast<size_t>(c)] == 1 && c < static_cast<int>(par.namesT.size()))
      text += " " + par.namesT[static_cast<size_t>(c)];
  text += strfmt("\nindicQTL %d\nindicFPM %d\nindicTIM %d\nFormatMCMC %d\n", par.model.indicQTL, par.model.indicFPM,
                 par.model.indicTIM, par.FormatMCMC);
  // Written whole through the atomic writer, so the stamp is either the old one or the complete
  // new one.
  write_file_atomic(run.work_path(kSampleStampFile), text);
}

// Writes one sample of the current sweep; the first call of a chain also starts the files, and
// later calls only append.
void PrintSamples(Run& run) {
  const ivector selected = SelectedIndividuals(run);
  const int S = static_cast<int>(selected.size());
  if (!run.chain.sample_headers_written) {
    // Every run starts its sample files anew: rows of an earlier run in the
    // same directory would otherwise be pooled with this chain's samples and
    // enter its convergence check and post-processing.
    if (run.par.headerOUT != 0)
      PrintHeaderOutputFiles(run, S);
    else
      for (const char* name : {"genpar.out", "nui2.out"}) OpenSampleFile(run, name);
    if (run.par.headerOUT == 0) {
      if (TimCohortsWritten(run)) OpenSampleFile(run, "cohtim.out");
      if (QtlWritten(run)) OpenSampleFile(run, "iqtl.out");
      if (QtlGenotypesWritten(run, S)) OpenSampleFile(run, "gqtl.out");
      if (QtlCohortsWritten(run)) OpenSampleFile(run, "cohqtl.out");
      if (FpmWritten(run)) OpenSampleFile(run, "ifpm.out");
      if (FpmGenotypesWritten(run, S)) OpenSampleFile(run, "gfpm.out");
      if (FpmCohortsWritten(run)) OpenSampleFile(run, "cohfpm.out");
    }
    // cumgtp.out has no header; a new run starts it anew.
    if (CumGtpFileKept(run)) OpenSampleFile(run, "cumgtp.out");
    // Files whose header does not come with every run still start anew.
    for (int kind : {1, 2})
      if (PriorVarWritten(run.par, kind) && (run.par.headerOUT == 0 || !PriorVarHeaderWritten(run.par, kind)))
        OpenSampleFile(run, PriorVarFile(kind));
    if (QtlPhasesWritten(run, S)) OpenSampleFile(run, "phase.out");
    // tim.out has no header; it starts anew like the others.
    if (run.par.model.indicTIM > 0 && S > 0) OpenSampleFile(run, "tim.out");
    // Names are written when someone is selected or n_wrtgtp is nonzero, even if the selection
    // turns out empty.
    if (S != 0 || run.par.n_wrtgtp != 0) PrintNamesWrtGtp(run, selected);
    WriteSampleStamp(run);
    // With the flag set, later calls of this chain skip straight to appending.
    run.chain.sample_headers_written = true;
  }
  AppendSample(run, "genpar.out", WriteGenparRow);
  AppendSample(run, "nui2.out", WriteNui2Row);
  if (QtlWritten(run)) {
    // Concise rows go with a nonzero FormatMCMC, matching the header written in
    // PrintHeaderOutputFiles.
    const bool concise = run.par.FormatMCMC != 0;
    AppendSample(run, "iqtl.out", concise ? WriteIqtlRowConcise : WriteIqtlRow);
    if (QtlGenotypesWritten(run, S))
      AppendSample(run, "gqtl.out", [&](const Run& r, std::ostream& os) {
        concise ? WriteGqtlRowConcise(r, selected, os) : WriteGqtlRow(r, selected, os);
      });
    if (QtlPhasesWritten(run, S))
      AppendSample(run, "phase.out", [&](const Run& r, std::ostream& os) { WritePhaseRows(r, selected, os); });
    if (QtlCohortsWritten(run)) AppendSample(run, "cohqtl.out", WriteCohQtlRow);
  }
  if (FpmWritten(run)) {
    AppendSample(run, "ifpm.out", WriteIfpmRow);
    if (FpmGenotypesWritten(run, S))
      AppendSample(run, "gfpm.out", [&](const Run& r, std::ostream& os) { WriteGfpmRow(r, selected, os); });
    if (FpmCohortsWritten(run)) AppendSample(run, "cohfpm.out", WriteCohFpmRow);
    // Rows are added only every 10000th sweep counted from 1, i.e. at iteration 9999, 19999 and so
    // on.
    if (CumGtpFileKept(run) && (run.par.iteration + 1) % 10000 == 0) AppendSample(run, "cumgtp.out", WriteCumGtpRows);
  }
  for (int kind : {1, 2})
    if (PriorVarWritten(run.par, kind))
      AppendSample(run, PriorVarFile(kind), [kind](const Run& r, std::ostream& os) { WritePriorVarRow(r, kind, os); });
  if (run.par.model.indicTIM > 0) {
    // tim.out needs at least one selected individual, while cohtim.out depends only on the cohort
    // test.
    if (S > 0)
      AppendSample(run, "tim.out", [&](const Run& r, std::ostream& os) { WriteTimRow(r, selected, os); });
    if (TimCohortsWritten(run)) AppendSample(run, "cohtim.out", WriteCohTimRow);
  }
}

}  // namespace morvane
