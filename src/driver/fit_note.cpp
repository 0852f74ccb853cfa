/*
 * Builds the notes on a doubtful fit and the checks that follow the reading of the data file.
 * DegenerateFitNote looks at the current variance matrices and the QTL birth and death acceptance
 * counts, and in QTL mode (indicQTL 1) it also reads the samples written so far through
 * SampleNote. CheckTraitsAndMeioses warns about each observed trait's shape, then in QTL mode
 * counts the plants that have a first parent listed, and either stops the run or, with fewMeioses
 * 1, only warns.
 */
#include "driver/fit_note.h"

#include <filesystem>
#include <vector>

#include "numlib/error.h"
#include "numlib/format.h"
#include "postproc/results.h"

namespace morvane {

namespace {

// The signs in the samples written so far, with the burn-in estimate and the
// rules of the post-processing stage: a burn-in of half the samples or more,
// a number of QTL that never changes or drifts after it.
std::string SampleNote(const Run& run) {
  // No sample file yet, as before the first sample is written, means no note.
  if (!std::filesystem::exists(run.work_path("genpar.out"))) return "";
  ChainSamples c;
  try {
    c = ReadChainSamples(run.par.n_traits, run.project_dirF);
  } catch (const FatalError&) {
    return "";  // a note never ends a chain; the post-processing stage reports an unreadable file
  }
  std::string note;
  if (LongBurnIn(c.burnin, c.rows))
    note += strfmt("\n  burn-in estimate %d of %d samples: half the chain or more", c.burnin, c.rows);
  const NumberOfQtlSigns q = CheckNumberOfQtl(c.n_qtl);
  if (q.never_changes)
    note += strfmt("\n  number of QTL changed in %d of %d consecutive samples after the burn-in", q.changes, q.pairs);
  if (q.drifts)
    note += strfmt("\n  number of QTL drifts: mean %.2f in the first third of the samples after the burn-in, %.2f in "
                   "the last",
                   q.first_third, q.last_third);
  return note;
}

}  // namespace

std::string DegenerateFitNote(const Run& run) {
  const RunParams& par = run.par;
  std::string note;
  for (int t = 0; t < par.n_traits; ++t) {
    const size_t u = static_cast<size_t>(t);
    // A trait is skipped when its diagonal entry of var_phen is missing, or when that entry is
    // zero, negative or NaN, since NaN fails the test vp > 0.0.
    if (par.var_phen.size() <= u || par.var_phen[u].size() <= u) continue;
    const double vp = par.var_phen[u][u];
    if (!(vp > 0.0)) continue;
    if (par.model.indicQTL == 1 && par.var_qtl.size() > u && par.var_qtl[u][u] > vp)
      note += strfmt("\n  trait %d: QTL variance %.4g above the phenotypic variance %.4g", t + 1, par.var_qtl[u][u], vp);
    // With vp 2.0, the note appears once the residual variance falls below 0.1.
    if (par.var_err.size() > u && par.var_err[u][u] < 0.05 * vp)
      note += strfmt("\n  trait %d: residual variance %.4g below 5 %% of the phenotypic variance %.4g", t + 1,
                     par.var_err[u][u], vp);
  }
  // As the messages show, a[0] and a[1] count death proposals and accepted deaths, and a[2] and
  // a[3] count birth proposals and accepted births.
  const long long* a = run.acc.acc_RJqtl;
  if (par.model.indicQTL == 1) {
    // The note needs at least 1000 proposals and fewer than 1 in 200 accepted. With 1000
    // proposals, 4 accepted gives 800 < 1000, so it is noted; 5 accepted gives 1000, so it is not.
    if (a[0] >= 1000 && a[1] * 200 < a[0])
      note += strfmt("\n  deaths of QTL accepted in %lld of %lld proposals", a[1], a[0]);
    if (a[2] >= 1000 && a[3] * 200 < a[2])
      note += strfmt("\n  births of QTL accepted in %lld of %lld proposals", a[3], a[2]);
    note += SampleNote(run);
  }
  return note;
}

}  // namespace morvane

namespace morvane {

void CheckTraitsAndMeioses(Run& run) {
  RunParams& par = run.par;
  std::ostream& con = run.con();
  for (int t = 0; t < par.n_traits; ++t) {
    std::vector<double> values;
    // Only the values marked observed (y_status 1) enter the shape check.
    for (const IndivRecord& o : run.obs)
      if (o.y_status.size() > static_cast<size_t>(t) && o.y_status[static_cast<size_t>(t)] == 1)
        values.push_back(o.y[static_cast<size_t>(t)]);
    const std::string name = static_cast<size_t>(t) < par.namesT.size() ? par.namesT[static_cast<size_t>(t)]
                                                                        : strfmt("trait%d", t + 1);
    const std::string w = TraitShapeWarning(name, ShapeOf(values));
    if (!w.empty()) oprintf(con, "\n\nWARNING: %s", w.c_str());
  }
  if (par.model.indicQTL != 1) return;
  int with_parents = 0;
  for (const IndivRecord& o : run.obs) with_parents += o.parent1 > 0;
  // The check passes only when parents are listed for at least one plant in ten. With 200 plants,
  // 20 pass (200 >= 200) and 19 fail (190). The term with_parents > 0 makes empty data fail too.
  if (with_parents > 0 && with_parents * 10 >= static_cast<int>(run.obs.size())) return;
  const std::string why = strfmt(
      "only %d of %d plants in the data file have a parent listed. QTL are mapped by following alleles from "
      "parents to offspring; without meioses every result would be the prior (Bayes factors near 0 on every "
      "group, whatever the data). Lines written as founders ('0 0' or '0 INBRED') without their parental cross "
      "give no meioses. Write the design: the parent lines as '0 INBRED', their F1 as 'F1 P1 P2', and every line "
      "with its parents ('F1 SELFED' for RILs, 'F1 DBHPLD' for doubled haploids, 'F1 P1' for a backcross, 'F1 F1' "
      "for an F2; see experimental-crosses.md, or let 'morvane import rqtl' write it).",
      with_parents, static_cast<int>(run.obs.size()));
  if (par.fewMeioses == 1) {
    oprintf(con, "\n\nWARNING: %s\nfewMeioses 1: the analysis goes on.", why.c_str());
    return;
  }
  fatal("\n\nERROR: %s\nTo run anyway, set 'fewMeioses 1' in the parameter file.\nAborting Morvane (%s,%s)",
        why.c_str(), kVersion, kVersionDate);
}

}  // namespace morvane
