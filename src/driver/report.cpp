/*
 * Writes the console sections printed before the data are read: the program header with version,
 * date, project directory and parameter file, the disclaimer, and the data file, map and MCMC
 * settings. Each printer takes its stream from run.con() and its values from run.par or run.chr.
 * None of them assigns to run. PrintBanner opens each settings section with the same dashed rule,
 * so the report splits into titled blocks.
 */
#include "driver/report.h"

#include "driver/chain.h"

#include "numlib/format.h"
#include "numlib/text.h"

namespace morvane {

void PrintBanner(std::ostream& os, const char* title) {
  fprintdash(os, 1, 79, 1);
  oprintf(os, "%s", title);
}

void PrintHeaderMorvane(Run& run, const char* version, const char* date) {
  std::ostream& con = run.con();
  fprintstar(con, 0, 79, 0);
  oprintf(con, "\nMorvane");
  oprintf(con, "\n  Quantitative Genetics on Pedigreed Populations");
  oprintf(con, "\n\n  Version %-20s", version);
  oprintf(con, "\n  Date    %-20s", date);
  oprintf(con, "\n\nProject directory");
  oprintf(con, "\n  %s \n", run.project_dirF.c_str());
  oprintf(con, "\n\nParameter file");
  oprintf(con, "\n  %s \n", run.project_parF.c_str());
}

void PrintDisclaimerMorvane(Run& run) {
  std::ostream& con = run.con();
  fprintstar(con, 1, 78, 0);
  oprintf(con, "\n Disclaimer Morvane\n");
  oprintf(con,
          " This software is provided \"as is\", without warranty of any kind,\n"
          " express or implied, including but not limited to warranties of\n"
          " safety, merchantability or fitness for a particular purpose.\n"
          " The user alone is responsible for checking that the software is\n"
          " compatible with his or her equipment and for making backups of\n"
          " data and programs before using it.\n"
          " The provider shall not be liable for any damage, direct or\n"
          " indirect, arising from the use, modification or distribution of\n"
          " this software, even when advised of the possibility of such\n"
          " damage. Use of the software implies acceptance of these terms.\n");
  fprintstar(con, 0, 78, 0);
}

void PrintDataFiles(Run& run) {
  std::ostream& con = run.con();
  const RunParams& par = run.par;
  PrintBanner(con, "DATA FILE");
  oprintf(con, "\n%s", par.datafile.c_str());
  oprintf(con, "\n  IndicTraits   : ");
  // One three-wide column per trait column code, in file order.
  for (int v : par.indiT) oprintf(con, "%3d", v);
  oprintf(con, "\n  IndicNuisances: ");
  // Only the first code of each nuisance row is shown; an empty row prints as 0.
  for (const ivector& row : par.indiN) oprintf(con, "%3d", row.empty() ? 0 : row[0]);
}

void PrintChrom(Run& run) {
  std::ostream& con = run.con();
  PrintBanner(con, "MAP FILE - LINKAGE GROUPS");
  oprintf(con, "\n%s\n", run.par.mapfile.c_str());
  oprintf(con, "\nchromosomes: ");
  // Numbers the groups 1..nchrom. The two rows below come from run.chr, so they line up under
  // these numbers only when run.chr has nchrom entries.
  for (int g = 1; g <= run.par.nchrom; ++g) oprintf(con, "%3d", g);
  oprintf(con, "\nin analysis: ");
  // The inclusion flag and the marker count of each linkage record fill the same 3-wide columns as
  // the header row.
  for (const ChromRecord& c : run.chr) oprintf(con, "%3d", c.included);
  oprintf(con, "\n # markers : ");
  for (const ChromRecord& c : run.chr) oprintf(con, "%3d", c.n_loci);
}

void PrintMcmc(Run& run) {
  std::ostream& con = run.con();
  const RunParams& par = run.par;
  PrintBanner(con, "MCMC PARAMETERS");
  oprintf(con, "\nMCMC sweeps  :%10d", par.length);
  oprintf(con, "\nMCMC thinning:%10d", par.thinning);
  // The interval the chain monitor reports at (computed wide: a very large
  // thinning must not overflow).
  if (run.REDprint == 1)
    oprintf(con, "\nThin stdout  :%10lld", MonitorInterval(run));
  else
    oprintf(con, "\nThin screen  :%10lld", MonitorInterval(run));
  oprintf(con, "\nSkip markers :%10d", par.skipSampleMarkers);
  // A positive skip count means marker phases are not sampled on every sweep; 0 or a negative
  // value is reported as every sweep.
  if (par.skipSampleMarkers > 0)
    oprintf(con, "\t\t (updating not every MCMC sweep)");
  else
    oprintf(con, "\t\t (updating every MCMC sweep");
  // The convergence settings appear only when a target effective sample size is set; ess 0 means
  // no check.
  if (par.ess > 0) {
    oprintf(con, "\nESS minimum  :%10d", par.ess);
    oprintf(con, "\nMax length   :%10d", par.lengthUDMax);
  }
}

}  // namespace morvane
