/*
 * Builds the run's XML summary report from the run parameters and writes it to kRunSummaryFile in
 * the work directory, then lets the post-processing stage add its results to the same report.
 * XmlGenerateSummary assembles general information, an input summary (pedigree, nuisance, trait,
 * marker, model and MCMC sections), the effective chain sizes and a list of run files.
 * WrittenThisRun decides which files are listed by comparing their modification times with the
 * start of the run. XmlSummaryAddResults takes a report carrying the section titles
 * XmlGenerateSummary writes, inserts trace and output sections by looking those titles up, and
 * rewrites the file.
 */
#include "output/summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "numlib/format.h"
#include "numlib/text.h"

namespace morvane {

namespace {

using xml::Row;

// "Sun, 13 Dec 2026, 11:27:40" as the cells day, date, time.
Row TimeRow(const std::string& key, const std::string& when) {
  Row r = xml::SplitCells(when);
  // Strips the leading spaces left after each separator; a cell made only of spaces becomes empty
  // rather than staying blank.
  for (std::string& c : r) {
    const size_t b = c.find_first_not_of(' ');
    c = b == std::string::npos ? std::string() : c.substr(b);
  }
  // The key goes first so the row lines up with the header {"key", "day", "date", "time"}.
  r.insert(r.begin(), key);
  return r;
}

// Formats through %lld, so int and long long values print alike after the implicit widening.
std::string Int(long long v) { return strfmt("%lld", v); }

// The key cell followed by one decimal cell per value, in order.
Row IntRow(const std::string& key, const ivector& values) {
  Row r{key};
  for (int v : values) r.push_back(Int(v));
  return r;
}

// Searches only the direct children and returns the first Section with that Title, or null, so a
// nested section of the same title is never found.
xml::Element* FindSection(xml::Element& parent, const std::string& title) {
  for (xml::Element& c : parent.children)
    if (c.name == "Section" && c.Attribute("Title") == title) return &c;
  return nullptr;
}

// Codes 1 to 6 get their labels; zero or negative means the effect is left out of the model, and
// any code above 6 is reported as ill-defined.
std::string EffectPrior(int code) {
  switch (code) {
    case 1:
      return "Uniform []";
    case 2:
      return "Normal (random)";
    case 3:
      return "Normal (known) - user-defined";
    case 4:
      return "Normal (known) - data-dependent and dependent on number of QTL in model";
    case 5:
      return "Normal (random) - data-dependent and dependent on number of QTL in model";
    case 6:
      return "Normal (random) - data-dependent";
    default:
      return code <= 0 ? "excluded" : "Ill-defined prior";
  }
}

void PedigreeSection(const Run& run, xml::Element& input) {
  const RunParams& par = run.par;
  xml::Element& s = xml::Section(input, "Pedigreed population");
  xml::Paragraph(s, "plain", "General statistics");
  xml::Dictionary(s, {{"Number of individuals", Int(par.n_individuals)},
                      {"Number of founders", Int(par.n_founders)},
                      {"Number of base families", Int(par.n_base_families)},
                      {"Max generation coeff.", strfmt("%.2f", par.max_generation)},
                      // The summed length of the descendant lists: one entry
                      // per ancestor and descendant.
                      {"Number of ancestor-descendant pairs", Int(par.n_desc)}});
  xml::Paragraph(s, "plain", "Individuals per generation");
  // G truncates max_generation toward zero: 2.5 gives G 2, discrete columns 0 .. 4 and intervals
  // 0-1 .. 3-4; at and between are sized to match those column counts.
  const int G = static_cast<int>(par.max_generation);
  Row discrete{"discrete"}, interval{"interval"};
  ivector at(static_cast<size_t>(G) + 3, 0), between(static_cast<size_t>(G) + 2, 0);
  for (int k = 0; k <= G + 2; ++k) discrete.push_back(Int(k));
  for (int n = 0; n <= G + 1; ++n) interval.push_back(strfmt("%d-%d", n, n + 1));
  // An individual counts in at only when its generation is exactly an integer k, and in between
  // only when strictly inside (n, n+1); generation 1.5 counts under "1-2", and generations above
  // G+2 or below 0 are counted nowhere.
  for (const IndivRecord& o : run.obs) {
    for (int k = 0; k <= G + 2; ++k)
      if (o.generation == k) ++at[static_cast<size_t>(k)];
    for (int n = 0; n <= G + 1; ++n)
      if (o.generation > n && o.generation < n + 1) ++between[static_cast<size_t>(n)];
  }
  // Without individuals each table gets its header row only.
  const bool any = !run.obs.empty();
  xml::Table(s, discrete, any ? std::vector<Row>{IntRow("counts", at)} : std::vector<Row>{});
  xml::Table(s, interval, any ? std::vector<Row>{IntRow("counts", between)} : std::vector<Row>{});
}

void NuisanceSection(const Run& run, xml::Element& input) {
  const RunParams& par = run.par;
  xml::Element& s = xml::Section(input, "Nuisance data");
  xml::Paragraph(s, "plain", "Nuisance (=non-genetic) variables in dataset");
  Row column{"Nuisance column"}, indicator{"Indicator"}, name{"Name"};
  // One column per nuisance variable; the indicator is the first entry of indiN[k], and a missing
  // indiN or namesN entry leaves an empty cell instead of reading out of range.
  for (int k = 0; k < par.n_nuisance; ++k) {
    const size_t z = static_cast<size_t>(k);
    column.push_back(Int(k + 1));
    indicator.push_back(z < par.indiN.size() && !par.indiN[z].empty() ? Int(par.indiN[z][0]) : "");
    name.push_back(z < par.namesN.size() ? par.namesN[z] : "");
  }
  xml::Table(s, column, {indicator, name});
  xml::Paragraph(s, "plain", "Interpretation of Nuisance 'Indicator' values:");
  xml::Table(s, {"value", "result"},
             {{"-1", "variable excluded from model"},
              {"0", "variable included into model with prior being Uniform"},
              {"1", "variable included into model with prior being Normal"},
              {"3", "variable used to identify individuals whose genotypes to be written to file"}});
}

void TraitSection(const Run& run, xml::Element& input) {
  const RunParams& par = run.par;
  xml::Element& s = xml::Section(input, "Trait data");
  xml::Paragraph(s, "plain", "Traits in dataset");
  Row column{"Trait column"}, indicator{"Indicator"}, name{"Name"};
  // One column per trait column of the dataset, with the same empty-cell guard for missing
  // indicators or names.
  for (int k = 0; k < par.ncolT; ++k) {
    const size_t z = static_cast<size_t>(k);
    column.push_back(Int(k + 1));
    indicator.push_back(z < par.indiT.size() ? Int(par.indiT[z]) : "");
    name.push_back(z < par.namesT.size() ? par.namesT[z] : "");
  }
  xml::Table(s, column, {indicator, name});
  // One summary per analysed trait (the first alone in a single-trait run).
  for (size_t t = 0; t < par.trait_stats.size() && t < static_cast<size_t>(par.n_traits); ++t) {
    const dvector& st = par.trait_stats[t];
    // The four statistics are read as mean, variance, minimum, maximum; a trait with fewer entries
    // gets no summary.
    if (st.size() < 4) continue;
    xml::Paragraph(s, "plain",
                   par.n_traits > 1 ? strfmt("Phenotypes population: summary, trait %d", static_cast<int>(t) + 1)
                                    : std::string("Phenotypes population: summary"));
    xml::Dictionary(s, {{"mean", strfmt("%.3f", st[0])},
                        {"variance", strfmt("%.3f", st[1])},
                        {"minimum", strfmt("%.3f", st[2])},
                        {"maximum", strfmt("%.3f", st[3])}});
  }
}

void MarkerSection(const Run& run, xml::Element& input) {
  const RunParams& par = run.par;
  xml::Element& s = xml::Section(input, "Marker data");
  xml::Paragraph(s, "plain", "chromosome information");
  Row ids{"Chromosome IDs"}, included{"Inclusion indicator"}, markers{"Number of markers"}, prior{"Prior probability"};
  // One column per chromosome, numbered from 1 in the order of run.chr.
  for (size_t g = 0; g < run.chr.size(); ++g) {
    ids.push_back(Int(static_cast<long long>(g) + 1));
    included.push_back(Int(run.chr[g].included));
    markers.push_back(Int(run.chr[g].n_loci));
    prior.push_back(strfmt("%.2lf", run.chr[g].prior_mass));
  }
  xml::Table(s, ids, {included, markers, prior});
  xml::Dictionary(s, {{"Total length of genome", strfmt("%.2f Morgan", par.genome_length)}});
  // Only files modified since the run started are linked, so leftovers from an earlier run stay
  // out; with none, the paragraph is omitted too.
  std::vector<std::pair<std::string, std::string>> links;
  if (WrittenThisRun(run, "mconsistency.csv"))
    links.emplace_back("Consistency segregation parent-offspring", "mconsistency.csv");
  if (WrittenThisRun(run, "genomeIM.csv")) links.emplace_back("Meioses information along genome", "genomeIM.csv");
  if (WrittenThisRun(run, "mhaplotypes.csv")) links.emplace_back("Marker haplotypes", "mhaplotypes.csv");
  if (WrittenThisRun(run, "marker.log")) links.emplace_back("Marker checks (log)", "marker.log");
  if (!links.empty()) {
    xml::Paragraph(s, "plain", "genome meioses analyses");
    xml::Dictionary(s, links, "linkedDictionary");
  }
}

void ModelSection(const Run& run, xml::Element& input) {
  const RunParams& par = run.par;
  const ModelIndicators& m = par.model;
  xml::Element& s = xml::Section(input, "Model settings");
  xml::Paragraph(s, "plain", "Explanation of genetic effects that can be fitted");
  xml::Table(s, {"key", "model", "remarks"},
             {{"QTL", "Quantitative Trait Locus (Model)",
               "genomic locus effects accounting for pedigree and marker information"},
              {"FPM", "Finite Polygenic Model", "'anonymous' locus effects accounting for pedigree information (no markers)"},
              {"TIM", "The Infinitesimal Model", "polygenic effects accounting for pedigree-based Relationship Matrix"}});
  xml::Paragraph(s, "plain", "Parameter specification of genetic effects");
  std::vector<Row> rows;
  // indicQTL 2 is a fixed single-QTL mode; when maximQTL is not 1 the cell records the value
  // replaced, e.g. maximQTL 3 shows "1 (corrected from 3)".
  if (m.indicQTL == 2)
    rows.push_back({"QTL", "IBD!", "fixed",
                    par.maximQTL == 1 ? std::string("1") : strfmt("1 (corrected from %d)", par.maximQTL)});
  else if (m.indicQTL == 1)
    rows.push_back({"QTL", "included", strfmt("%.1f", par.priorQTL), Int(par.maximQTL)});
  else
    rows.push_back({"QTL", "excluded"});
  // A fixed number of genes (indicFPM 2) is the largest number.
  const int n_fpm = m.indicFPM == 2 ? par.maximFPM : par.n_fpm;
  if (m.indicFPM == 1)
    rows.push_back({"FPM", "included", strfmt("%.1f", par.priorFPM), Int(par.maximFPM)});
  else if (m.indicFPM == 2)
    rows.push_back({"FPM", "included", "fixed", Int(n_fpm)});
  else
    rows.push_back({"FPM", "excluded"});
  // Any nonzero indicTIM counts as included.
  rows.push_back({"TIM", m.indicTIM != 0 ? "included" : "excluded"});
  xml::Table(s, {"key", "Inclusion", "a priori number", "maximum number"}, rows);
  // Effect priors appear when the QTL number is sampled (indicQTL 1) or FPM is included; indicQTL
  // 2 on its own shows none.
  if (m.indicQTL == 1 || m.indicFPM != 0) {
    xml::Paragraph(s, "plain", "Prior distribution of QTL effects");
    // The effect table appears only when the additive or dominance effect is included; the
    // frequency bounds are shown either way.
    if (par.addGENE > 0 || par.domGENE > 0)
      xml::Table(s, {"effect", "included", "prior"},
                 {{"additive", Int(par.addGENE), EffectPrior(par.addGENE)},
                  {"dominance", Int(par.domGENE), EffectPrior(par.domGENE)}});
    xml::Paragraph(s, "plain", "QTL allele frequency");
    xml::Table(s, {"prior", "lowerbound", "upperbound"},
               {{"Uniform", strfmt("%.2lf", run.boundary.freq_lower), strfmt("%.2lf", run.boundary.freq_upper)}});
  }
}

void McmcSection(const Run& run, xml::Element& input, long long monitor_interval) {
  const RunParams& par = run.par;
  xml::Element& s = xml::Section(input, "MCMC parameters");
  // The third row's label depends on REDprint, and monitor_interval comes from the caller rather
  // than the run parameters.
  std::vector<Row> rows{{"MCMC sweeps", Int(par.length), "length of the Markov chain"},
                        {"MCMC thinning", Int(par.thinning), "interval between writing samples to file"},
                        {run.REDprint == 1 ? "Thin stdout" : "Thin screen", Int(monitor_interval),
                         "interval for printing info to screen"},
                        {"Skip markers", Int(par.skipSampleMarkers),
                         par.skipSampleMarkers > 0
                             ? "not updating every MCMC sweep to save time in case of many markers"
                             : "updating every MCMC sweep can be time-consuming in case of many markers"}};
  // The effective-sample-size stopping rows appear only when an ESS minimum is set.
  if (par.ess > 0) {
    rows.push_back({"ESS minimum", Int(par.ess)});
    rows.push_back({"Max length", Int(par.lengthUDMax)});
  }
  xml::Table(s, {"key", "value", "remarks"}, rows);
}

}  // namespace

// Returns the general section so callers can add to it; the timing table appears only when a start
// string is given, and the completion time is taken at the moment of this call.
xml::Element& XmlGeneralInformation(xml::Element& report, const std::string& start) {
  xml::Element& general = xml::Section(report, "General information");
  xml::Dictionary(xml::Section(general, "Version information"),
                  {{"Morvane version number", kVersion}, {"Morvane version date", kVersionDate}});
  if (!start.empty())
    xml::Table(xml::Section(general, "Computation Time"), {"key", "day", "date", "time"},
               {TimeRow("Starting time", start), TimeRow("Completion time", GetTimeDateString())});
  return general;
}

bool WrittenThisRun(const Run& run, const std::string& name) {
  // With a recorded start time the file's modification time is turned into nanoseconds (seconds *
  // 1000000000 + nanoseconds); started_ns 5000000000 and a file modified at 5 s 1 ns counts as
  // written, and a file that cannot be stat'ed does not.
  if (run.started_ns > 0) {
    struct stat st {};
    if (::stat(run.work_path(name).c_str(), &st) != 0) return false;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec >= run.started_ns;
  }
  // Without a start time the parameter file's modification time is the reference; ec is reset by
  // the second call, and when that time cannot be read any existing file counts as written.
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(run.work_path(name), ec);
  if (ec) return false;
  const auto started = std::filesystem::last_write_time(run.parameter_path(), ec);
  return ec || written >= started;
}

xml::Element XmlGenerateSummary(Run& run, const std::string& start, long long monitor_interval) {
  RunParams& par = run.par;
  // Changes the run itself: with a fixed number of genes n_fpm is set to maximFPM before any
  // section reads it.
  if (par.model.indicFPM == 2) par.n_fpm = par.maximFPM;
  xml::Element report = xml::Report("Morvane Output Summary");
  XmlGeneralInformation(report, start);

  xml::Element& input = xml::Section(report, "Input summary");
  std::string parameter_file = run.project_parF;
  xml::Dictionary(xml::Section(input, "Input files"),
                  {{"Input parameters file", parameter_file}, {"Data file", par.datafile}, {"Map file", par.mapfile}},
                  "linkedDictionary");
  PedigreeSection(run, input);
  NuisanceSection(run, input);
  TraitSection(run, input);
  // The marker section appears only when the data has chromosomes.
  if (par.nchrom > 0) MarkerSection(run, input);
  ModelSection(run, input);
  McmcSection(run, input, monitor_interval);

  xml::Element& convergence = xml::Section(report, "Convergence quality");
  xml::Element& ess = xml::Section(convergence, "Effective chain size", "HELP_Effective_Chain_Size");
  std::vector<std::pair<std::string, std::string>> sizes;
  // Bounded by ECCount and by both vectors, so a count larger than the stored names or sizes
  // cannot read past them.
  for (int k = 0; k < run.ECCount && k < static_cast<int>(run.ECNames.size()) && k < static_cast<int>(run.ECSizes.size());
       ++k)
    sizes.emplace_back(run.ECNames[static_cast<size_t>(k)], Int(run.ECSizes[static_cast<size_t>(k)]));
  if (sizes.empty())
    xml::Dictionary(ess, {{"Not Available", "Check number of samples!"}});
  else
    xml::Dictionary(ess, sizes);
  xml::Paragraph(ess, "plain", "Recommendation: Values of Chain Size should be 100 or higher");
  xml::Paragraph(ess, "plain",
                 "For low values: Increase length of simulation chain OR verify quality of data to fit the model");

  std::vector<std::pair<std::string, std::string>> outputs;
  // Each of these files is listed, as a link to itself, only if written during this run; with none
  // the section is left out.
  for (const char* name : {"genpar.out", "prediction.csv", "wrtgtp.nms", "sibgram.ped"})
    if (WrittenThisRun(run, name)) outputs.emplace_back(name, name);
  if (!outputs.empty()) xml::Dictionary(xml::Section(report, "Run output files"), outputs, "linkedDictionary");

  // The report is written before being returned, so the file exists even if no results are added
  // later.
  xml::WriteDocument(run.work_path(kRunSummaryFile), report);
  return report;
}

void XmlSummaryAddResults(const std::string& dir, xml::Element& summary, const std::vector<std::string>& written) {
  // Membership is an exact name match against the files the post-processing stage produced.
  auto wrote = [&](const char* name) { return std::find(written.begin(), written.end(), name) != written.end(); };
  xml::Element* convergence = FindSection(summary, "Convergence quality");
  // Without a "Convergence quality" section at the top level, both trace entries are skipped
  // silently.
  if (convergence && (wrote("VC.gch") || wrote("traces.svg"))) {
    xml::Element trace{"Section", {{"Title", "Trace Variance components"}, {"HelpTag", "HELP_Variance_Component"}}, {}, {}};
    if (wrote("VC.gch")) xml::Paragraph(trace, "link", "VC.gch");
    if (wrote("traces.svg")) {
      xml::Paragraph(trace, "plain", "Traces of the number of QTL and of the residual variances");
      xml::Paragraph(trace, "image", "traces.svg");
    }
    // Inserted as the first child so the variance-component traces come before the effective chain
    // sizes.
    convergence->children.insert(convergence->children.begin(), std::move(trace));
  }
  if (convergence && wrote("genomet.gch")) {
    // The QTL position traces are appended after the existing children of the convergence section.
    xml::Element& positions = xml::Section(*convergence, "Trace samples QTL positions", "HELP_TracePlots");
    xml::Paragraph(positions, "link", "genomet.gch");
    xml::Paragraph(positions, "plain", "Trace of samples of QTL positions");
  }
  // Built detached and inserted only if at least one subsection was added, so no empty output
  // section appears.
  xml::Element output{"Section", {{"Title", "Output summary"}}, {}, {}};
  if (wrote("summary.csv")) {
    xml::Element& s = xml::Section(output, "Posterior summaries");
    xml::Paragraph(s, "plain", "Posterior mean, standard deviation, quantiles and effective sample size per parameter");
    xml::Paragraph(s, "link", "summary.csv");
    if (wrote("samples.csv")) xml::Paragraph(s, "link", "samples.csv");
  }
  if (wrote("QTLintensity.svg") || wrote("NQTL.svg")) {
    xml::Element& s = xml::Section(output, "Posterior positions");
    if (wrote("QTLintensity.svg")) {
      xml::Paragraph(s, "plain", "QTL intensity along every included linkage group, with marked regions");
      xml::Paragraph(s, "image", "QTLintensity.svg");
    }
    if (wrote("NQTL.svg")) {
      xml::Paragraph(s, "plain", "Prior and posterior of the number of QTL");
      xml::Paragraph(s, "image", "NQTL.svg");
    }
  }
  if (wrote("talLYRA.xml")) xml::Dictionary(xml::Section(output, "Post-processing report"),
                                            {{"Tallyra report", "talLYRA.xml"}}, "linkedDictionary");
  if (!output.children.empty()) {
    // The output summary comes before the list of the run's own files.
    auto at = summary.children.end();
    // Only the last child is checked; if the run file list is not last, the output summary goes at
    // the end of the report.
    if (!summary.children.empty() && summary.children.back().Attribute("Title") == "Run output files") --at;
    summary.children.insert(at, std::move(output));
  }
  // An empty dir writes the file in the current directory; otherwise the name is joined to dir
  // with a slash.
  xml::WriteDocument(dir.empty() ? kRunSummaryFile : dir + "/" + kRunSummaryFile, summary);
}

}  // namespace morvane
