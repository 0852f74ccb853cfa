// The post-processing report "talLYRA.xml": version and computation time, the
// inference on the number of QTL (the tables of the CSV files, from the same
// lines), and links to the region, breeding-value and haplotype files this
// run of the stage wrote, with instructions for the user-edited input files.
#include <algorithm>
#include <filesystem>

#include "numlib/xml.h"
#include "postproc/internal.h"
#include "postproc/pool.h"

namespace morvane {

namespace {

using postproc::InDir;
using xml::Row;

// True only for a regular file in the project directory; any filesystem error is swallowed through
// the error code and reads as absent, so a file on disk from an earlier run also counts.
bool Exists(const TallyraContext& T, const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(InDir(T.project_dirP, name), ec);
}

// Exact-name linear search of the list of files this run recorded as written, unlike Exists, which
// looks at the disk.
bool Wrote(const TallyraContext& T, const std::string& name) {
  return std::find(T.written.begin(), T.written.end(), name) != T.written.end();
}

// A file of the sampler's run: present and not older than the parameter
// file, to which every sampler run appends its new seed when it starts.
bool FromSamplerRun(const TallyraContext& T, const std::string& name) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(InDir(T.project_dirP, name), ec);
  // A file whose time cannot be read (missing or inaccessible) is not from the sampler run.
  if (ec) return false;
  const auto started = std::filesystem::last_write_time(T.parfile_path, ec);
  // If the parameter file's time cannot be read, the file counts as from the run; equal times
  // count too, so `>=` and not `>`.
  return ec || written >= started;
}

// Splits the time string into cells, strips the leading spaces of each and puts the key first; the
// table below has four columns, so a time string that splits into three cells fills one row.
Row TimeRow(const std::string& key, const std::string& when) {
  Row r = xml::SplitCells(when);
  // For an all-space cell find_first_not_of gives npos; the min with size() turns that into
  // erasing the whole cell instead of passing npos as a count.
  for (std::string& c : r) c.erase(0, std::min(c.find_first_not_of(' '), c.size()));
  r.insert(r.begin(), key);
  return r;
}

// The first line gives the header and every later line a row: three lines give a header and two
// rows, one line gives a header with no rows, and no lines add nothing.
void TableOfLines(xml::Element& parent, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::vector<Row> rows;
  for (size_t k = 1; k < lines.size(); ++k) rows.push_back(xml::SplitCells(lines[k]));
  xml::Table(parent, xml::SplitCells(lines[0]), rows);
}

// The pair table and the Bayes-factor scale are fixed text; only the two chromosome-level tables
// depend on the run's data.
void XmlSummarizeInferenceNumberQTL(const TallyraContext& T, xml::Element& info) {
  const NQTLTables tables = MakeNQTLTables(T, "/");
  xml::Element& s = xml::Section(info, "Inference Number of QTL");
  xml::Paragraph(s, "plain", "PAIRWISE comparison of models with subsequent numbers of QTL");
  // The "etc." row has one cell while the others have three.
  xml::Table(s, {"pair", "H1", "H0"}, {{"1/0", "1-QTL model", "0-QTL model"}, {"2/1", "2-QTL model", "1-QTL model"}, {"etc."}});
  xml::Paragraph(s, "plain", "Interpretation of Bayes Factors");
  xml::Table(s, {"2ln(BF)", "Evidence against H0"},
             {{"0 to 2", "hardly any"}, {"2 to 5", "positive"}, {"5 to 10", "strong"}, {"> 10", "decisive"},
              {"NA", "Not Available"}});
  // Only the Bayes-factor CSV is checked, yet both links are added, so the posterior-probability
  // link relies on both files being written together.
  if (Wrote(T, "NQTL_BayesFac.csv")) {
    xml::Paragraph(s, "plain", "Link to CSV files with same info as below");
    xml::Dictionary(s, {{"Pairwise Bayes Factors", "NQTL_BayesFac.csv"}, {"Posterior Probabilities", "NQTL_PostProb.csv"}},
                    "linkedDictionary");
  }
  xml::Paragraph(s, "plain", "Bayes Factors on chromosome level");
  TableOfLines(s, tables.bayes);
  xml::Paragraph(s, "plain", "posterior probability on chromosome level");
  TableOfLines(s, tables.posterior);
}

void XmlSubSetIndividualsUserDefined(const TallyraContext& T, xml::Element& info) {
  // Without the default names file no section is made at all, even if a user file exists.
  if (!Exists(T, "wrtgtp.nms")) return;
  xml::Element& s = xml::Section(info, "Select subset of individuals", "HELP_SelectIndividuals");
  std::vector<std::pair<std::string, std::string>> links{{"Set of Individuals (as default by Morvane)", "wrtgtp.nms"}};
  // The user file decides both the extra link and which instructions follow: a short edit note if
  // it exists, the steps to create it if not.
  const bool user = Exists(T, "wrtgtp.inp");
  if (user) links.emplace_back("Subset Individuals (as defined by user)", "wrtgtp.inp");
  xml::Dictionary(s, links, "linkedDictionary");
  if (user)
    xml::Paragraph(s, "plain", "\nSuggestion to Select SubSet of Individuals: Edit file 'wrtgtp.inp' (and save!)");
  else
    xml::Paragraph(s, "plain",
                   "\nSuggestion to Select SubSet of Individuals: "
                   "\n1. Open the default file 'wrtgtp.nms' and save as 'wrtgtp.inp'"
                   "\n2. Create a (new) second column: , subset indicator (Values given below) "
                   "\n3. NOTE: Keep total and order of individuals identical to file 'wrtgtp.nms'! ");
  // The values the user puts in the second column of 'wrtgtp.inp'.
  xml::Dictionary(s, {{"Value for INcluded individual", "1"}, {"Value for EXcluded individual", "0"}});
}

void XmlMQTRegions(const TallyraContext& T, xml::Element& info) {
  // The default file must have been written by this run, while the user file only has to exist on
  // disk, possibly from an earlier run.
  if (!Wrote(T, "MQTRegions.new")) return;
  std::vector<std::pair<std::string, std::string>> links{{"Marked QTL Regions (as default by Morvane)", "MQTRegions.new"}};
  if (Exists(T, "MQTRegions.inp")) links.emplace_back("Marked QTL Regions (as defined by user)", "MQTRegions.inp");
  xml::Dictionary(xml::Section(info, "Marked QTL Regions", "HELP_MQTRegions"), links, "linkedDictionary");
}

void XmlMQTRegionsIndividualsInfo(const TallyraContext& T, xml::Element& info) {
  std::vector<std::pair<std::string, std::string>> links;
  // Trait 1 uses MQTRegionsEBV.csv and trait t uses MQTRegionsEBVTt.csv; with ntraits 3 the names
  // are MQTRegionsEBV.csv, MQTRegionsEBVT2.csv and MQTRegionsEBVT3.csv, and labels carry the trait
  // number only when there is more than one trait.
  for (int t = 0; t < T.ntraits; ++t) {
    const std::string csv = t == 0 ? std::string("MQTRegionsEBV.csv") : strfmt("MQTRegionsEBVT%d.csv", t + 1);
    if (Wrote(T, csv))
      links.emplace_back(T.ntraits > 1 ? strfmt("Individuals' Estimated Breeding Values (trait %d):", t + 1)
                                       : std::string("Individuals' Estimated Breeding Values:"),
                         csv);
  }
  // The genotype-probability link alone does not open the section; it only joins existing EBV
  // links, after them.
  if (links.empty()) return;
  if (Wrote(T, "MQTRegionsGTP.csv")) links.emplace_back("Individuals' Genotype Probabilities:", "MQTRegionsGTP.csv");
  xml::Element& s = xml::Section(info, "Marked QTL Regions Individuals' Info");
  xml::Paragraph(s, "plain", "The Marked QTL Regions are given in previous tab!)");
  xml::Dictionary(s, links, "linkedDictionary");
}

void XmlPhQRegionsUserDefined(const TallyraContext& T, xml::Element& info) {
  const bool regions = Wrote(T, "MQTRegions.new");
  // Uses the same condition as XmlMQTRegions, since the suggested starting point is the default
  // region file.
  if (!regions) return;
  xml::Element& s = xml::Section(info, "Phased QTL Regions", "HELP_PhQRegions");
  std::vector<std::pair<std::string, std::string>> links{{"Marked QTL Regions (as default by Morvane)", "MQTRegions.new"}};
  const bool user = Exists(T, "PhQRegions.inp");
  if (user) links.emplace_back("Phased QTL Regions (as defined by user)", "PhQRegions.inp");
  xml::Dictionary(s, links, "linkedDictionary");
  if (user)
    xml::Paragraph(s, "plain", "\nSuggestion to Re-Define Phased QTL Regions: Edit file 'PhQRegions.inp' (and save!)");
  else
    xml::Paragraph(s, "plain",
                   "\nSuggestion to Define Phased QTL Regions:"
                   "\n1. Open the default file 'MQTRegions.new' and save as 'PhQRegions.inp' "
                   "\n2. Delete all regions to be EXCLUDED! "
                   "\n3. Edit those regions to be INCLUDED! "
                   "\n4. NOTE: These regions should NOT enclose marker positions!");
}

void XmlPhQRegionsIndividualsInfo(const TallyraContext& T, xml::Element& info) {
  // Qhaplotypes.csv is written only when the haplotype step got past its
  // checks of the regions, so its record also says the region rows are set.
  if (!Wrote(T, "Qhaplotypes.csv")) return;
  xml::Element& s = xml::Section(info, "Phased QTL Regions Individuals' Info");
  xml::Paragraph(s, "plain",
                 "\n\nPhase Haplotypes QTL Regions"
                 "\n1. Two Informative Flanking Markers (maybe different loci for different individuals)"
                 "\n2. Information only available for individuals with HETEROzygous QTL genotype");
  xml::Dictionary(s, {{"QTL phase information", "Qhaplotypes.csv"}}, "linkedDictionary");

  // The extended section needs regions to list and a full-haplotype file not older than the
  // parameter file; a stale file from an earlier sampler run is not linked.
  if (T.nQRegions2XML <= 0 || !FromSamplerRun(T, "mhaplotypes.csv")) return;
  xml::Element& xl = xml::Section(info, "Phased QTL Regions Individuals' InfoXL");
  xml::Dictionary(xl, {{"Input file with QTL flanking markers", "Qhaplotypes.csv"},
                       {"Input file with full marker haplotypes", "mhaplotypes.csv"}},
                  "linkedDictionary");
  xml::Paragraph(xl, "plain", "\n\n\nThe rows of each specified QTL region are in 'Qhaplotypes.csv' (column region)\n");
  std::vector<Row> rows;
  // Bounded by both the count and the stored lines, so a count above the stored lines gives only
  // the stored rows.
  for (int m = 0; m < T.nQRegions2XML && m < static_cast<int>(T.QRegions2XML.size()); ++m)
    rows.push_back(xml::SplitCells(T.QRegions2XML[static_cast<size_t>(m)]));
  xml::Table(xl, {"Region", "Start chromosome", "Start position (cM)", "End chromosome", "End  position (cM)", "count"},
             rows);
}

}  // namespace

void XmlSummarizeTallyraOutput(TallyraContext& T, const std::string& start) {
  // The report is built in memory as a tree; `info` is the section every helper below adds to, in
  // call order.
  xml::Element report = xml::Report("Tallyra Output Summary");
  xml::Element& info = xml::Section(report, "Tallyra information");
  xml::Dictionary(xml::Section(info, "Version Tallyra"),
                  {{"Tallyra version number", kTallyraVersion}, {"Tallyra version date", kTallyraDate}});
  // The start string comes from the caller; the completion time is read here, while the report is
  // built.
  xml::Table(xml::Section(info, "Computation Time Tallyra"), {"key", "day", "date", "time"},
             {TimeRow("Starting time", start), TimeRow("Completion time", GetTimeDateString())});
  // Without the QTL inference there are no tables on the number of QTL.
  if (!T.postprob.empty()) XmlSummarizeInferenceNumberQTL(T, info);
  XmlConvergenceAcrossChains(T, info);
  // Each helper decides for itself whether its section appears, so these calls can run in any
  // state of the output files.
  XmlSubSetIndividualsUserDefined(T, info);
  XmlMQTRegions(T, info);
  XmlMQTRegionsIndividualsInfo(T, info);
  XmlPhQRegionsUserDefined(T, info);
  XmlPhQRegionsIndividualsInfo(T, info);
  // Written into the project directory under the fixed report name, then recorded as written only
  // after the document is on disk.
  xml::WriteDocument(InDir(T.project_dirP, kTallyraReportFile), report);
  postproc::Wrote(T, kTallyraReportFile);
}

}  // namespace morvane
