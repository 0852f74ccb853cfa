/*
 * Prints the model specification and effect priors to the console, writes the starting state and
 * pedigree listing to check.log, and prints the periodic acceptance-rate lines of the running
 * chain. PrintModel checks the gene counts and prior codes and stops through fatal on bad input.
 * It is the one function here that changes run.par, by raising n_fpm for a fixed FPM count.
 * PrintInit opens check.log under the run's work path and passes the stream to PrintInitQTL.
 * MonitorRJSacceptRates turns the numerator and denominator counter pairs in run.acc into rates
 * with Rate.
 */
#include "driver/report_model.h"

#include <algorithm>
#include <fstream>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/text.h"

namespace morvane {

namespace {

void Banner(std::ostream& os, const char* title) {
  fprintdash(os, 1, 79, 1);
  oprintf(os, "%s", title);
}

// A zero denominator gives 0 instead of a division by zero, e.g. Rate(3, 0) = 0 and Rate(3, 12) =
// 0.25.
double Rate(long long num, long long den) { return den != 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }

// Text after "P(add)" for prior codes 1 to 5. Any other code gives nullptr, which PrintEffectPrior
// treats as an ill-defined prior and stops on.
const char* AddLabel(int code) {
  switch (code) {
    case 1: return "= U[]";
    case 2: return "= N(random)";
    case 3: return "= N(known),user-defined";
    case 4: return "= N(known),data-dependent  & dependent on Nq";
    case 5: return "= N(random),data-dependent & dependent on Nq";
    default: return nullptr;
  }
}

// Same codes as AddLabel; only the code 4 text differs, without the dependence on Nq.
const char* DomLabel(int code) {
  switch (code) {
    case 1: return "= U[]";
    case 2: return "= N(random)";
    case 3: return "= N(known),user-defined";
    case 4: return "= N(known),data-dependent";
    case 5: return "= N(random),data-dependent & dependent on Nq";
    default: return nullptr;
  }
}

// "\nP(add)" or "\nP(dom)" with the prior label and, for the normal priors,
// the lower triangle of the prior (co)variance matrix.
void PrintEffectPrior(Run& run, const char* head, int code, const char* label, const char* ill_defined,
                      const dmatrix& P) {
  std::ostream& con = run.con();
  const int n = run.par.n_traits;
  con << head;
  // A code of 0 or below excludes the effect: nothing more is printed and the label is not
  // checked.
  if (code <= 0) {
    oprintf(con, " excluded");
    return;
  }
  // A positive code without a label, i.e. above 5. The console is flushed first so that what was
  // already printed shows before fatal stops the run.
  if (label == nullptr) {
    con.flush();
    fatal("%s", ill_defined);
  }
  con << label;
  // Code 1 (uniform) has no matrix. For codes 2 to 5 the lower triangle of P is printed row by
  // row: with two traits, P[0][0] is on the first line and P[1][0] P[1][1] on the second. A single
  // trait stays on the label's line.
  if (code > 1) {
    for (int t = 0; t < n; ++t) {
      if (n > 1) con << '\n';
      for (int u = 0; u <= t; ++u) con << strfmt("%12.5f", P[t][u]);
    }
    con << (code == 3 || code == 4 ? " (fixed values)" : " (initial values)");
  }
  con.flush();
}

// Birth and death rates of one reversible-jump sampler.
void PrintBirthDeath(std::ostream& os, const char* title, const long long* acc, int cycles) {
  fprintdash(os, 1, 79, 1);
  fprintspace(os, 40);
  oprintf(os, "%s", title);
  fprintspace(os, 40);
  oprintf(os, "Birth       ");
  // acc[3]/acc[2] is the share of birth proposals accepted, and acc[2]/cycles is the share of
  // cycles that proposed a birth. acc[1] and acc[0] play the same roles for deaths. For example,
  // 30 accepted of 120 proposed over 1000 cycles prints 0.25 [0.12].
  oprintf(os, " %.2lf", Rate(acc[3], acc[2]));
  oprintf(os, "  [%.2lf]\n", Rate(acc[2], cycles));
  fprintspace(os, 40);
  oprintf(os, "Death       ");
  oprintf(os, " %.2lf", Rate(acc[1], acc[0]));
  oprintf(os, "  [%.2lf]\n", Rate(acc[0], cycles));
}

void PrintVarianceRates(Run& run) {
  std::ostream& con = run.con();
  const RunParams& par = run.par;
  // pv holds denominator/numerator pairs: [0] and [1] for the additive variance, [2] and [3] for
  // the dominance variance.
  const long long* pv = run.acc.acc_PVqtl;
  // Only prior code 5 gets a variance rate line. The ratio is divided by n_traits: a ratio of 0.9
  // with 3 traits prints 0.30.
  if (par.addGENE == 5) {
    fprintspace(con, 40);
    oprintf(con, "VAR Pr(add) ");
    oprintf(con, " %.2lf\n", Rate(pv[1], pv[0]) / par.n_traits);
  }
  if (par.domGENE == 5) {
    fprintspace(con, 40);
    oprintf(con, "VAR Pr(dom) ");
    oprintf(con, " %.2lf\n", Rate(pv[3], pv[2]) / par.n_traits);
  }
}

// Positive parent codes are 1-based indexes into run.obs. Other codes are matched against kSelfed,
// kDoubledHaploid and kInbred, and anything else, 0 included, prints as "0".
std::string ParentName(const Run& run, int parent) {
  if (parent > 0) return run.obs[parent - 1].name;
  switch (parent) {
    case kSelfed: return "SELFED";
    case kDoubledHaploid: return "DBLHPLD";
    case kInbred: return "INBRED";
    default: return "0";
  }
}

// The initial QTL (the first n_qtl slots): interval, position, genetic model
// and recombination fractions with the markers of its linkage group and with
// the other QTL; then the genotype coding tables.
void PrintInitQTL(const Run& run, std::ostream& os) {
  const RunParams& par = run.par;
  // Slots not (yet) in the model are left out: before the initial model is
  // placed they hold no position.
  const int nq = std::min(par.n_qtl, static_cast<int>(run.gene.size()));
  int placed = 0;
  // Counts the slots with nonzero status. With none placed, the whole QTL section is skipped and
  // only the coding tables follow.
  for (int q = 0; q < nq; ++q) placed += run.gene[static_cast<size_t>(q)].status != 0;
  if (placed > 0) {
    os << "\n\nINITIAL VALUES (QTL-related): ";
    for (int q = 0; q < nq; ++q) {
      const GeneRecord& g = run.gene[static_cast<size_t>(q)];
      if (g.status == 0) continue;
      os << " \n" << strfmt("QTL interval is %d and position is %.4f \n", g.interval, g.pos) << " \n"
         << "Starting genetic model: \n" << strfmt("%d alleles \n", g.allele_model + 2)
         << strfmt("%d genotypes \n", g.n_genotypes) << strfmt("%d parameters that define genotypic effects \n", g.n_gtp_params)
         << "Recombination rates between QTL and markers \n \n";
      for (const ChromRecord& c : run.chr) {
        // A QTL is listed against the markers of each included group whose span [first_pos,
        // last_pos) holds its position. Groups without markers (first_marker < 0) are skipped.
        if (!c.included || c.first_marker < 0 || !(c.first_pos <= g.pos && g.pos < c.last_pos)) continue;
        for (int m = c.first_marker; m < c.last_marker; ++m) {
          // A missing entry counts as 0.5, and rates of 0.49 and above are not printed, so only
          // markers with a smaller recombination rate to the QTL appear.
          const double r = static_cast<size_t>(m) < g.rec_marker.size() ? g.rec_marker[static_cast<size_t>(m)] : 0.5;
          if (r < 0.49) os << strfmt("Marker %d : %.4f  \n", m + 1, r);
        }
      }
      os << " \n \n";
    }
    // Pairs need at least two placed QTL. The pairs run over all slots up to maximQTL, not only
    // the first n_qtl, and skip any slot with status 0; a missing rec_qtl entry prints as 0.5.
    if (placed > 1) {
      os << "Recombination rates between QTLs \n \n";
      const int slots = std::min(par.maximQTL, static_cast<int>(run.gene.size()));
      for (int q = 0; q < slots; ++q)
        for (int p = q + 1; p < slots; ++p) {
          const GeneRecord& a = run.gene[static_cast<size_t>(q)];
          if (a.status == 0 || run.gene[static_cast<size_t>(p)].status == 0) continue;
          const double r = static_cast<size_t>(p) < a.rec_qtl.size() ? a.rec_qtl[static_cast<size_t>(p)] : 0.5;
          os << strfmt("QTL %d - QTL %d : %.4f \n", q + 1, p + 1, r);
        }
    }
  }
  // The two coding tables are literal and are written whether or not any QTL was placed.
  os << "\n\nGENE CODING SYSTEM" << "\ng_al[][][] (genotype=>alleles)"
     << strfmt("\n%d %d   %d %d   %d %d   %d %d \n%d %d   %d %d   %d %d   %d %d", 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 2, 2,
               0, 2, 1)
     << "\nal_g[][][] (alleles=>genotype)"
     << strfmt("\n%d     %d     %d     %d    \n%d     %d     %d     %d ", 0, 1, 2, 3, 3, 4, 5, 6);
}

}  // namespace

void PrintModel(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  Banner(con, "MODEL SPECIFICATION");
  // The count is checked before a fixed-number model (indicFPM 2) raises n_fpm to maximFPM, so
  // only the value from the parameters can fail here.
  if (par.n_fpm > par.maximFPM) fatal("\nToo many genes: par.n_fpm = %d", par.n_fpm);
  if (par.model.indicFPM == 2) par.n_fpm = par.maximFPM;

  oprintf(con, par.model.indicTIM != 0 ? "\nTIM: included" : "\nTIM: excluded");
  // IBD mode (indicQTL 2) is reported with MAX=1. A different maximQTL only adds "Corrected(!)" to
  // the text; this function does not assign maximQTL.
  if (par.model.indicQTL == 2) {
    oprintf(con, "\nQTL: included for IBD probability estimation, MAX=1");
    if (par.maximQTL != 1) oprintf(con, "Corrected(!)");
  } else if (par.model.indicQTL == 1) {
    oprintf(con, "\nQTL: included\tMAX=%-3d\tE(prior)=%-4.0f", par.maximQTL, par.priorQTL);
  } else {
    oprintf(con, "\nQTL: excluded");
  }
  if (par.model.indicFPM == 1)
    oprintf(con, "\nFPM: included\tMAX=%-3d\tE(prior)=%-4.0f", par.maximFPM, par.priorFPM);
  else if (par.model.indicFPM == 2)
    oprintf(con, "\nFPM: included\tMAX=%-3d (fixed#)", par.maximFPM);
  else
    oprintf(con, "\nFPM: excluded");
  if (par.n_qtl != 0) oprintf(con, "\n(initial)# QTLs : %9d", par.n_qtl);

  // Effect priors are shown only for QTL mapping (indicQTL 1) or any FPM model, and the run stops
  // when the add, dom and imp settings are all 0.
  if (par.model.indicQTL == 1 || par.model.indicFPM != 0) {
    Banner(con, "PRIOR DISTRIBUTION OF GENE EFFECTS (QTL/FPM MODELS)");
    if (par.addGENE == 0 && par.domGENE == 0 && par.imp_effects == 0)
      fatal("\n ERROR: no effects (add/dom/imp) defined");
    // varPOA and varPOD are the (co)variance matrices printed for codes above 1.
    PrintEffectPrior(run, "\nP(add)", par.addGENE, AddLabel(par.addGENE), "\nIll-defined prior", par.varPOA);
    PrintEffectPrior(run, "\nP(dom)", par.domGENE, DomLabel(par.domGENE), "\t\tIll-defined prior", par.varPOD);
  }

  Banner(con, "PRIOR DISTRIBUTION OF ALLELE FREQ (QTL/FPM MODELS)");
  // The allele frequency bounds come from run.boundary, not from par.
  oprintf(con, "\nP(allele) ~ U[%4.2lf,%4.2lf]", run.boundary.freq_lower, run.boundary.freq_upper);
  if (par.absorbFP != 0) oprintf(con, "\n\nAbsorption of Final Progeny");
}

void PrintInit(Run& run) {
  // Reduced printing writes no check.log at all.
  if (run.REDprint == 1) return;
  const RunParams& par = run.par;
  const std::string path = run.work_path("check.log");
  CheckedOutFile os(path, true);

  // 1. Putative QTL locations per included linkage group.
  if (par.nchrom > 0 && par.model.indicQTL == 1) {
    fprintdash(os, 1, 79, 0);
    os << "PUTATIVE QTL LOCATIONS";
    os << "\nchrom      LowLim(M)   UppLim(M)     fMrkr     lMrkr";
    for (size_t g = 0; g < run.chr.size(); ++g) {
      const ChromRecord& c = run.chr[g];
      if (!c.included) continue;
      // A group without markers prints empty marker names.
      const std::string first = c.first_marker >= 0 ? run.mrkrlcs[c.first_marker].name : "";
      const std::string last = c.last_marker >= 0 ? run.mrkrlcs[c.last_marker].name : "";
      os << strfmt(" \n%8d", static_cast<int>(g) + 1) << strfmt("%12.3f %-12.3f", c.first_pos, c.last_pos)
         << strfmt("%25s %-25s", first.c_str(), last.c_str());
    }
  }

  // 2. Starting QTL state and the gene coding tables.
  if (par.model.indicQTL == 1) PrintInitQTL(run, os);

  // 3. Pedigree, phenotypes and nuisance classes of every individual.
  fprintdash(os, 1, 79, 0);
  os << "INDIVIDUAL's INFO ON ITS PEDIGREE & PHENOTYPES";
  os << "\nExplanation of abbreviations:" << "\n ind = individual" << "\n fat = father (1st parent)"
     << "\n mot = mother (2nd parent)" << "\n pfP = paternal First Progeny" << "\n mfP = maternal First Progeny"
     << "\n pSb = paternal Sib" << "\n mSb = maternal Sib" << "\n trt = trait phenotype"
     << "\n nui = nuisance class\n\n";
  // A nuisance column gets a listing column, in column order, when its first indiN code is 0 or
  // more and there is at least one trait.
  ivector listed;
  for (int k = 0; k < par.n_nuisance; ++k)
    if (par.n_traits > 0 && par.indiN[k][0] >= 0) listed.push_back(k);
  os << strfmt("%6s%12s%12s%12s", "", "ind", "fat", "mot");
  os << strfmt("%8s%8s%8s%8s%8s,", "pfP", "mfP", "pSb", "mSb", "fpM");
  for (int t = 0; t < par.n_traits; ++t) os << strfmt("%8s%-2d", "trt", t + 1);
  for (int k : listed) os << strfmt("%4s%-2d", "nui", k + 1);
  for (size_t i = 0; i < run.obs.size(); ++i) {
    const IndivRecord& ind = run.obs[i];
    // Rows are numbered from 1 in run.obs order, which is the same numbering that positive parent
    // codes use.
    os << strfmt("\n%6d%12s", static_cast<int>(i) + 1, ind.name.c_str());
    os << strfmt("%12s%12s", ParentName(run, ind.parent1).c_str(), ParentName(run, ind.parent2).c_str());
    // The first-child and next-sib links are printed as stored, without translation into names.
    os << strfmt("%8d%8d", ind.first_child_p1, ind.first_child_p2);
    os << strfmt("%8d%8d", ind.next_sib_p1, ind.next_sib_p2);
    os << strfmt("%8d", ind.mating);
    for (int t = 0; t < par.n_traits; ++t) os << strfmt("%10.3f", ind.y[t]);
    for (int k : listed) {
      // X_nuis holds a 1-based level within column k, mapped through nuis_first_level[k] + x - 1
      // into the flat nuis_level_code table. For example, first level 4 and x = 2 read entry 5.
      // Values below 1 get blank padding instead of a code.
      const int x = ind.X_nuis[k];
      os << strfmt("%6d", x);
      const std::string code =
          x >= 1 ? strfmt(" [%d]", par.nuis_level_code[par.nuis_first_level[k] + x - 1]) : std::string("  ");
      os << strfmt("%-6s", code.c_str());
    }
  }
}

void MonitorRJSacceptRates(Run& run) {
  const RunParams& par = run.par;
  std::ostream& con = run.con();
  // cycles = iteration + 1 is both the printed cycle number and the denominator of the bracketed
  // proposal shares.
  const int cycles = par.iteration + 1;
  oprintf(con, "\ncycle %-7d LogL %-8.1f   ", cycles, par.loglik);
  oprintf(con, "%s", GetTimeDateString().c_str());

  if (par.model.indicQTL == 1) {
    PrintBirthDeath(con, "Accepted RJS_QTL (%proposed)\n", run.acc.acc_RJqtl, cycles);
    fprintspace(con, 40);
    oprintf(con, "Accepted QTL moves (to other interval)\n");
    static const char* const kMoves[] = {"[0] Loc      ", "[1] LocGtp   ", "[2] LocGtpF  ",
                                         "[3] ShRange  ", "[4] LoRange  ", "[6] P-Link   "};
    // The P-Link row is shown only when npos > 0. Each row prints a[1]/a[0] and, in brackets,
    // a[3]/a[2] for its move.
    const int rows = par.npos > 0 ? 6 : 5;
    for (int m = 0; m < rows; ++m) {
      const long long* a = run.acc.acc_pos[m];
      fprintspace(con, 40);
      oprintf(con, "%s%8.3lf    (%8.3lf)\n", kMoves[m], Rate(a[1], a[0]), Rate(a[3], a[2]));
    }
    // With QTL in the model the variance rates are printed in the QTL block. The FPM block prints
    // them only without QTL, so they never appear twice.
    PrintVarianceRates(run);
  }
  if (par.model.indicFPM == 1) {
    PrintBirthDeath(con, "Accepted RJS_FPM (%proposed)\n", run.acc.acc_RJfpm, cycles);
    if (par.model.indicQTL == 0) PrintVarianceRates(run);
  }
  con.flush();
}

}  // namespace morvane
