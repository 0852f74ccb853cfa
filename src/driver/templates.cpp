/*
 * Handles a start without a parameter file: writes template parameter, data and map files into the
 * work directory, plus a summary XML that points to them, then stops the run with a framed help
 * text. ParameterFileMissing drives it: CreateTemplateXmlFile and CreateTemplateParameterFile skip
 * files that already exist and report them, and MissingParameterFileText lists those as kept
 * before FatalError is thrown. The parameter templates pair each keyword of a settings table with
 * its explanation in kComments. The data templates come from a small pedigree drawn with
 * fixed-seed generators, so the same files are written on every run.
 */
#include "driver/templates.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "numlib/xml.h"
#include "output/summary.h"

namespace morvane {

namespace {

// One framed line of the help block: 74 characters.
std::string HelpLine(const std::string& text) { return strfmt("| %-70s |\n", text.c_str()); }
// Border of the help box: '+', 72 dashes, '+', the same 74 characters as a HelpLine. Text longer
// than 70 characters pushes its line past the frame, because %-70s pads but never cuts.
std::string HelpRule() { return "+" + std::string(72, '-') + "+\n"; }

// Pairs a parameter keyword with the explanation written above it in the templates.
struct Block {
  const char* keyword;
  const char* comment;  // lines separated by '\n', each written after "; "
};

// Explanations written above the keyword lines of the template parameter files.
const std::vector<Block> kComments = {
    {"datafile", "data file: one line per individual (cohort, name, parents, nuisance\n"
                 "columns, trait columns, two allele scores per marker locus)"},
    {"mapfile", "map file: linkage groups with marker names and positions in cM"},
    {"ncolN", "number of nuisance columns in the data file (may be 0)"},
    {"indiN", "one code per nuisance column:\n"
              " -1 = column not used, 0 = fixed effect, 1 = random effect,\n"
              "  3 = column marks the individuals whose genotypes are written (value 1)"},
    {"namesN", "one name per nuisance column"},
    {"ncolT", "number of trait columns in the data file"},
    {"indiT", "one code per trait column: 1 = analyse the trait, 0 = skip it"},
    {"namesT", "one name per trait column"},
    {"misvalT", "codes of missing trait values besides '-' (leave empty for none)"},
    {"scaleT", "1 = scale the traits to unit variance, 0 = centre them only"},
    {"nchrom", "number of linkage groups in the map file"},
    {"indiC", "one code per linkage group: 1 = in the analysis, 0 = left out"},
    {"nmrkrC", "number of marker loci of each linkage group (in map order)"},
    {"indicQTL", "0 = no QTL, 1 = QTL mapping, 2 = IBD probabilities at fixed positions"},
    {"indicFPM", "finite polygenic model: 0 = none, 1 = variable number of genes,\n"
                 "2 = fixed number of genes (maximFPM)"},
    {"indicTIM", "infinitesimal polygenic model: 0 = none, 1 = included"},
    {"maximQTL", "largest number of QTL in the model"},
    {"maximFPM", "largest number of genes of the finite polygenic model"},
    {"priorQTL", "prior mean of the number of QTL"},
    {"priorFPM", "prior mean of the number of polygenic genes"},
    {"addGENE", "prior of additive QTL effects: 0 = none, 1 = uniform, 2 = normal with\n"
                "random variance, 3 = normal with variance varPOA, 4 = normal with\n"
                "variance from priorh2QTL, 5 = normal with random variance per trait"},
    {"domGENE", "prior of dominance QTL effects, codes as for addGENE; when both are\n"
                "nonzero they must be equal"},
    {"priorh2QTL", "heritability explained by the QTL (0 < value < 1), used by code 4"},
    {"varPOA", "prior (co)variances of additive effects, row by row (code 3)"},
    {"varPOD", "prior (co)variances of dominance effects, row by row (code 3)"},
    {"length", "number of sweeps of the chain; may be changed while the chain runs"},
    {"thinning", "a sample is written every thinning-th sweep"},
    {"ess", "target effective sample size (0 = no convergence check)"},
    {"lengthUDMax", "largest chain length allowed (0 = no maximum)"},
    {"FormatMCMC", "layout of the sample files (0 = standard)"},
    {"markerblock", "marker block setting of the phase sampler"},
    {"skipSampleMarkers", "sample marker phases every sweep (0) or every this many sweeps"},
    {"freqmargin", "allele frequencies of QTL stay within [freqmargin, 1 - freqmargin]"},
    {"distanceQTLs", "smallest distance between two QTL (Morgan)"},
    {"MSegAlpha", "significance level of the marker segregation test (0 = no test)"},
    {"MSegDelta", "segregation test option"},
    {"DeleteDR", "1 = delete scores that make double recombinants"},
    {"DeleteNIPH", "1 = delete non-inherited parental heterozygotes"},
    {"PrbHtzInb", "probability of a heterozygous score in an inbred line"},
    {"writeMSI", "1 = write marker segregation information"},
    {"writeSIP", "1 = write the phase and haplotype reports"},
    {"sibgramV", "pedigree viewer files: 0 = none, 1 = at the end of the chain,\n"
                 "2 = write them and run no chain"},
    {"fixQTLpos", "positions of the IBD mode (MARKERS = at every marker)"},
    {"anchorMarker", "anchor marker of locked phases (0 = none)"},
    {"lockMPhase", "1 = lock marker phases (file lockedphases.dat)"},
    {"writeGTP", "whose genotypes are written: none, all, founders, nuisance\n"
                 "(individuals with value 1 in the indiN-3 column) or a number N\n"
                 "(the first N individuals)"},
    {"writeNRM", "relationship matrices written: 0 = none, 1 or 2"},
    {"maxnwrtNUI", "largest number of nuisance levels written per sample"},
    {"headerOUT", "1 = header lines in the sample files"},
    {"REDprint", "1 = reduced printing on the screen"},
    {"nullalleleP", "score of a putative null allele in the data file"},
    {"nullalleleC", "score of a confirmed null allele in the data file"},
    {"nullalleleHidden", "1 = look for hidden null alleles"},
    {"absorbFP", "1 = absorb final progeny into their parents' matings"},
    {"VARgroup", "1 = variance components per group"},
    {"TprobMQTR", "post-processing: probability threshold of marked QTL regions"},
};

// Linear search of kComments. A keyword without an entry gets an empty comment, so WriteKeyword
// writes only the lone ';' line above it.
std::string CommentOf(const std::string& keyword) {
  for (const Block& b : kComments)
    if (keyword == b.keyword) return b.comment;
  return std::string();
}

void WriteKeyword(std::ostream& os, const std::string& keyword, const std::string& value) {
  // Every keyword is preceded by a lone ';' line, then one '; ' line for each '\n'-separated piece
  // of its comment.
  os << ";\n";
  std::istringstream lines(CommentOf(keyword));
  std::string line;
  while (std::getline(lines, line)) os << "; " << line << '\n';
  // The keyword is padded to 21 columns, then the value follows: 'ncolT' with value '2' gives
  // 'ncolT', 16 spaces and '2'. An empty value, as for misvalT, leaves the padded keyword alone on
  // its line.
  os << strfmt("%-21s%s", keyword.c_str(), value.c_str()) << '\n';
}

void WriteParameterTemplate(std::ostream& os, const char* file, const char* purpose,
                            const std::vector<std::pair<const char*, const char*>>& settings, const char* seed_line) {
  // The keyword lines follow the order of the settings table, so the tables must keep the order
  // this header asks for (ncolT before indiT and namesT, and so on).
  os << "; " << file << " : input parameter file of Morvane, " << purpose << '\n'
     << "; version " << kVersion << ", " << kVersionDate << '\n'
     << ";\n"
     << "; General comments\n"
     << "; - ';' starts a comment that runs to the end of the line\n"
     << "; - keep ncolT before indiT and namesT, ncolN before indiN and namesN,\n"
     << ";   and nchrom before indiC and nmrkrC: the post-processing reads the\n"
     << ";   file in one pass\n"
     << "; - the file is read at the start of the run; the chain length is read\n"
     << ";   again while the chain runs, so it can be changed during a run\n"
     << "; - every run appends a new seed line at the start of the chain and the\n"
     << ";   last seed line of the file is the one used: to repeat a run, remove\n"
     << ";   the seed line that the run added\n";
  for (const auto& [keyword, value] : settings) WriteKeyword(os, keyword, value);
  // The seed line comes last, after a ';' separator; the header explains that the last seed line
  // in the file is the one used.
  os << ";\n" << seed_line << '\n';
}

// Small fixed generator for the example data (the run's generator is not
// involved: the templates are the same on every machine and every run).
class ExampleDraws {
 public:
  // A 64-bit linear congruential step; unsigned overflow wraps modulo 2^64. The top 53 bits plus
  // 0.5, divided by 2^53, give a value strictly inside (0, 1), so log(uniform()) in normal() stays
  // finite.
  double uniform() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
  }
  // Because uniform() < 1, u * 5 truncates to 0..4, so the score is 1 to 5.
  int allele() { return 1 + static_cast<int>(uniform() * 5.0); }
  // Box–Muller transform: two uniforms give one standard normal draw, and the second value of the
  // pair is not formed.
  double normal() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }

 private:
  // Fixed starting state. ExamplePedigree and WriteDataTemplate each build a fresh ExampleDraws,
  // so every call restarts the same sequence.
  uint64_t state_ = 20060303ULL;
};

// Markers of the example linkage group. WriteMapTemplate writes this many markers, and the nmrkrC
// value 6 in both settings tables matches it.
constexpr int kLoci = 6;

// An example individual: two haplotypes of allele scores and the QTL allele carried on each
// haplotype.
struct ExamplePlant {
  std::string name;
  std::string parent1 = "0", parent2 = "0";  // "0": unknown parent (founders)
  int haplo[2][kLoci] = {};
  int qtl[2] = {0, 0};  // QTL allele (1 = increasing) next to marker003
  bool founder = false;
};

// One gamete: 20 cM between neighbouring markers (Haldane), the QTL travels
// with marker003.
void Gamete(const ExamplePlant& p, ExampleDraws& draws, int out[kLoci], int& qtl) {
  // Haldane map function for 0.2 M: r = 0.5(1 - e^-0.4) ≈ 0.165, the chance of switching haplotype
  // between neighbouring markers.
  const double r = 0.5 * (1.0 - std::exp(-2.0 * 0.2));
  // Starts on a random haplotype; each later marker switches with probability r, so the gamete
  // mixes the two parental haplotypes.
  int h = draws.uniform() < 0.5 ? 0 : 1;
  for (int m = 0; m < kLoci; ++m) {
    if (m > 0 && draws.uniform() < r) h = 1 - h;
    out[m] = p.haplo[h][m];
    // The QTL allele comes from the haplotype in use at index 2 (marker003), so it follows that
    // marker's inheritance.
    if (m == 2) qtl = p.qtl[h];
  }
}

// Parents always precede their children in the vector, so the data file lists every parent before
// its offspring.
std::vector<ExamplePlant> ExamplePedigree(bool with_offspring) {
  ExampleDraws draws;
  std::vector<ExamplePlant> plants;
  // Five founders with random scores 1 to 5 at every marker; fnd03 carries the increasing QTL
  // allele on haplotype 1, and fnd04 and fnd05 carry none.
  for (int f = 1; f <= 5; ++f) {
    ExamplePlant p;
    p.name = strfmt("fnd%02d", f);
    p.founder = true;
    for (int h = 0; h < 2; ++h)
      for (int m = 0; m < kLoci; ++m) p.haplo[h][m] = draws.allele();
    p.qtl[0] = f <= 2 ? 1 : 0;  // the first two founders carry the increasing allele
    p.qtl[1] = f == 3 ? 1 : 0;
    plants.push_back(p);
  }
  // cross appends a child of plants[a] as first parent and plants[b] as second. The indexes follow
  // vector order: 0–4 are the founders and 5 onward the crosses as made, so ind11 is the child of
  // ind06 (5) and ind07 (6). The child is complete before push_back, so the parents are read
  // first.
  auto cross = [&](const std::string& name, int a, int b) {
    ExamplePlant c;
    c.name = name;
    c.parent1 = plants[static_cast<size_t>(a)].name;
    c.parent2 = plants[static_cast<size_t>(b)].name;
    Gamete(plants[static_cast<size_t>(a)], draws, c.haplo[0], c.qtl[0]);
    Gamete(plants[static_cast<size_t>(b)], draws, c.haplo[1], c.qtl[1]);
    plants.push_back(c);
  };
  cross("ind06", 0, 1);
  cross("ind07", 2, 3);
  cross("ind08", 4, 0);
  cross("ind09", 1, 2);
  cross("ind10", 3, 4);
  cross("ind11", 5, 6);
  // With offspring, 40 children are made for each of five pairs among ind06–ind11, named off001 to
  // off200. Without offspring the pedigree has 11 plants.
  if (with_offspring) {
    const int pairs[5][2] = {{5, 6}, {7, 8}, {9, 10}, {5, 8}, {6, 9}};
    int n = 0;
    for (const auto& pair : pairs)
      for (int k = 0; k < 40; ++k) cross(strfmt("off%03d", ++n), pair[0], pair[1]);
  }
  return plants;
}

// The column layout matches both settings tables: one nuisance column, then two trait columns
// (ncolN 1, ncolT 2).
void WriteDataTemplate(std::ostream& os, const char* file, const char* purpose, bool with_offspring) {
  os << "; " << file << " : data file of Morvane, " << purpose << '\n'
     << "; version " << kVersion << ", " << kVersionDate << '\n'
     << ";\n"
     << "; columns: 01 cohort, 02 name, 03 first parent, 04 second parent,\n"
     << ";          05 nuisance value, 06 and 07 trait values,\n"
     << ";          then two allele scores for every marker locus\n"
     << "; notes:\n"
     << ";  1. nuisance columns come before the trait columns\n"
     << ";  2. at least one trait column is needed\n"
     << ";  3. both alleles of every marker are given ('-' when not scored)\n"
     << ";  4. the markers follow the order of the map file\n"
     << ";  5. the nuisance column marks (value 1) the individuals whose genotypes\n"
     << ";     are written\n";
  // Its own fixed-seed generator, so the trait values are the same on every call.
  ExampleDraws noise;
  for (const ExamplePlant& p : ExamplePedigree(with_offspring)) {
    // The cohort is always 1. The nuisance column is 0 for the "off" offspring and 1 for the
    // others, which marks the individuals whose genotypes the QTL template (indiN 3, writeGTP
    // nuisance) writes.
    os << strfmt("1 %-7s %-6s %-6s %d", p.name.c_str(), p.parent1.c_str(), p.parent2.c_str(),
                 p.name.compare(0, 3, "off") == 0 ? 0 : 1);
    // Founders get '-' (missing) for both traits.
    if (p.founder) {
      os << "       -       -";
    } else {
      // Trait 1 is 10, plus 1.5 per increasing QTL allele (0, 1 or 2), plus unit normal noise: two
      // alleles and noise 0.3 give 13.30. Trait 2 depends on trait 1 with slope 0.4, so the two
      // are correlated.
      const double t1 = 10.0 + 1.5 * (p.qtl[0] + p.qtl[1]) + noise.normal();
      const double t2 = 5.0 + 0.4 * t1 + 0.8 * noise.normal();
      os << strfmt(" %7.2f %7.2f", t1, t2);
    }
    // Two scores per marker, haplotype 0 then haplotype 1, for each marker in map order.
    for (int m = 0; m < kLoci; ++m) os << strfmt("  %d %d", p.haplo[0][m], p.haplo[1][m]);
    os << '\n';
  }
}

void WriteMapTemplate(std::ostream& os) {
  os << "; " << kTemplateMap << " : map file of Morvane\n"
     << "; version " << kVersion << ", " << kVersionDate << '\n'
     << "; a linkage group starts with its group keyword and name, followed by\n"
     << "; one line per marker: name and position in cM\n"
     << "\ngroup 1\n";
  // Six markers 20 cM apart, from 0 to 100 cM, matching the 0.2 M spacing that Gamete uses.
  for (int m = 0; m < kLoci; ++m) os << strfmt("marker%03d  %6.1f\n", m + 1, 20.0 * m);
}

// IBD template: indicQTL 2 with fixQTLpos MARKERS, one QTL slot and no gene effects; the nuisance
// column is not used (indiN -1).
const std::vector<std::pair<const char*, const char*>> kIbdSettings = {
    {"datafile", "morvane.dat"}, {"mapfile", "morvane.map"},   {"ncolN", "1"},          {"indiN", "-1"},
    {"namesN", "GtpWrite"},      {"ncolT", "2"},               {"indiT", "1 0"},        {"namesT", "trtnorm1 trtnorm2"},
    {"misvalT", ""},             {"scaleT", "0"},              {"nchrom", "1"},         {"indiC", "1"},
    {"nmrkrC", "6"},             {"indicQTL", "2"},            {"indicFPM", "0"},       {"indicTIM", "0"},
    {"maximQTL", "1"},           {"maximFPM", "0"},            {"priorQTL", "0"},       {"priorFPM", "0"},
    {"addGENE", "0"},            {"domGENE", "0"},             {"varPOA", "0.0"},       {"varPOD", "0.0"},
    {"length", "10000"},         {"thinning", "10000"},        {"ess", "0"},            {"lengthUDMax", "0"},
    {"FormatMCMC", "0"},         {"markerblock", "2"},         {"freqmargin", "0.03"},  {"distanceQTLs", "0"},
    {"MSegAlpha", "0.01"},       {"MSegDelta", "0"},           {"DeleteDR", "0"},       {"DeleteNIPH", "0"},
    {"PrbHtzInb", "0.00"},       {"writeMSI", "1"},            {"writeSIP", "1"},       {"sibgramV", "1"},
    {"fixQTLpos", "MARKERS"},    {"anchorMarker", "0"},        {"lockMPhase", "1"},     {"writeGTP", "none"},
    {"writeNRM", "0"},           {"maxnwrtNUI", "0"},          {"headerOUT", "0"},      {"nullalleleP", "$"},
    {"nullalleleC", "$$"},       {"nullalleleHidden", "0"},    {"absorbFP", "0"},
};

// QTL template: up to 3 QTL with prior mean 1 and additive effects under code 5, with trait 1
// analysed and trait 2 skipped. indiN 3 with writeGTP nuisance writes the genotypes of the
// individuals whose nuisance value is 1.
const std::vector<std::pair<const char*, const char*>> kQtlSettings = {
    {"datafile", "morvane.dat"}, {"mapfile", "morvane.map"},   {"ncolN", "1"},          {"indiN", "3"},
    {"namesN", "Gwrite"},        {"ncolT", "2"},               {"indiT", "1 0"},        {"namesT", "trtnorm1 trtnorm2"},
    {"misvalT", ""},             {"scaleT", "0"},              {"nchrom", "1"},         {"indiC", "1"},
    {"nmrkrC", "6"},             {"indicQTL", "1"},            {"indicFPM", "0"},       {"indicTIM", "0"},
    {"maximQTL", "3"},           {"maximFPM", "0"},            {"priorQTL", "1"},       {"priorFPM", "0"},
    {"addGENE", "5"},            {"domGENE", "0"},             {"priorh2QTL", ""},      {"varPOA", ""},
    {"varPOD", ""},              {"length", "10000"},          {"thinning", "20"},      {"ess", "0"},
    {"lengthUDMax", "0"},        {"FormatMCMC", "0"},          {"markerblock", "2"},    {"skipSampleMarkers", "0"},
    {"freqmargin", "0.03"},      {"distanceQTLs", "0.0"},      {"MSegAlpha", "0.005"},  {"MSegDelta", "0"},
    {"DeleteDR", "0"},           {"DeleteNIPH", "0"},          {"PrbHtzInb", "0.00"},   {"writeMSI", "0"},
    {"writeSIP", "0"},           {"sibgramV", "0"},            {"fixQTLpos", ""},       {"anchorMarker", "0"},
    {"lockMPhase", "0"},         {"writeGTP", "nuisance"},     {"writeNRM", "0"},       {"maxnwrtNUI", "0"},
    {"headerOUT", "1"},          {"REDprint", "0"},            {"nullalleleP", "$"},    {"nullalleleC", "$$"},
    {"nullalleleHidden", "0"},   {"absorbFP", "0"},            {"VARgroup", "0"},       {"TprobMQTR", "0.05"},
};

}  // namespace

std::string MissingParameterFileText(const std::string& dir, const std::string& file,
                                    const std::vector<std::string>& kept) {
  // The text is returned, not printed; ParameterFileMissing throws it as the FatalError message.
  std::string s = strfmt("\nERROR! Cannot find parameter file!\n  dir: %s\n file: %s\n", dir.c_str(), file.c_str());
  s += "\n";
  s += HelpRule();
  s += HelpLine("Now creating:");
  s += HelpLine(strfmt("   %-25s template parameter file, QTL mapping", kTemplateParQTL));
  s += HelpLine(strfmt("   %-25s template parameter file, IBD mode", kTemplateParIBD));
  s += HelpLine(strfmt("   %-25s data file matching the QTL template", kTemplateDatQTL));
  s += HelpLine(strfmt("   %-25s data file matching the IBD template", kTemplateDatIBD));
  s += HelpLine(strfmt("   %-25s map file for both templates", kTemplateMap));
  s += HelpLine("");
  // The kept block appears only when some file already existed and was left unchanged.
  if (!kept.empty()) {
    s += HelpLine("Kept as they are (already present, not replaced):");
    for (const std::string& name : kept) s += HelpLine("   " + name);
    s += HelpLine("");
  }
  s += HelpLine("Option 1: Only parameter file is missing:");
  s += HelpLine(" 1.a find a template parameter file (QTL or IBD) in this directory");
  s += HelpLine(" 1.b rename it to morvane.par");
  s += HelpLine(" 1.c adjust its variables to your data and map files");
  s += HelpLine(" 1.d adjust its variables to the analysis you want");
  s += HelpLine("");
  s += HelpLine("Option 2: Novel user of Morvane!");
  s += HelpLine(" 2.a take a template parameter file (QTL or IBD)");
  s += HelpLine(" 2.b take the matching template data file (both QTL or both IBD)");
  s += HelpLine(" 2.c rename the parameter file to morvane.par");
  s += HelpLine(" 2.d rename the data file to morvane.dat");
  s += HelpLine(" 2.e rename the map template to morvane.map");
  s += HelpLine(" 2.f run Morvane again to test the example");
  s += HelpLine(" 2.g put your own data and map files in place of the examples");
  s += HelpLine(" 2.h adjust the variables of morvane.par to your files and analysis");
  s += HelpRule();
  s += "\n";
  s += strfmt("\nNow exiting Morvane (%s)\n", kVersion);
  return s;
}

// Returns the names of the templates that already existed and were left unchanged.
std::vector<std::string> CreateTemplateParameterFile(const Run& run) {
  std::vector<std::string> kept;
  // A template the user may have edited is never replaced.
  auto write = [&](const char* name, auto&& body) {
    std::error_code ec;
    // exists with an error_code does not throw; on an error it returns false, and the file is then
    // written.
    if (std::filesystem::exists(run.work_path(name), ec)) {
      kept.emplace_back(name);
      return;
    }
    CheckedOutFile os(run.work_path(name));
    body(os);
  };
  // Five files in a fixed order: the IBD and QTL parameter templates, their data files (IBD
  // without offspring, QTL with 200 offspring) and the shared map.
  write(kTemplateParIBD, [](std::ostream& os) {
    WriteParameterTemplate(os, kTemplateParIBD, "IBD probabilities at fixed positions", kIbdSettings,
                           "seed                 56103125      ; generated: Fri, 03 Mar 2006, 00:00:01");
  });
  write(kTemplateParQTL, [](std::ostream& os) {
    WriteParameterTemplate(os, kTemplateParQTL, "QTL mapping", kQtlSettings,
                           "seed                 5610315    ; generated: Fri, 03 Mar 2006, 00:00:01");
  });
  write(kTemplateDatIBD,
        [](std::ostream& os) { WriteDataTemplate(os, kTemplateDatIBD, "example for the IBD template", false); });
  write(kTemplateDatQTL,
        [](std::ostream& os) { WriteDataTemplate(os, kTemplateDatQTL, "example for the QTL template", true); });
  write(kTemplateMap, [](std::ostream& os) { WriteMapTemplate(os); });
  return kept;
}

bool CreateTemplateXmlFile(const Run& run) {
  // The summary of a finished run in this directory stays: a mistyped -p
  // must not replace it.
  std::error_code ec;
  if (std::filesystem::exists(run.work_path(kRunSummaryFile), ec)) return false;
  xml::Element report = xml::Report("Morvane Output Summary");
  XmlGeneralInformation(report, "");
  xml::Element& input = xml::Section(report, "Input files", "HELP_Template_Files");
  xml::Paragraph(input, "plain", "WARNING: The default parameter file 'morvane.par' is missing");
  xml::Paragraph(input, "plain", "WARNING: Morvane created Template files that can be modified by user");
  // The dictionary names the QTL templates as the files to start from.
  xml::Dictionary(input,
                  {{"Input parameters file", kTemplateParQTL}, {"Data file", kTemplateDatQTL}, {"Map file", kTemplateMap}},
                  "linkedDictionary");
  xml::WriteDocument(run.work_path(kRunSummaryFile), report);
  return true;
}

void ParameterFileMissing(const Run& run) {
  std::vector<std::string> kept;
  // An existing summary file counts as kept, and its name comes first in the kept list.
  if (!CreateTemplateXmlFile(run)) kept.emplace_back(kRunSummaryFile);
  for (std::string& name : CreateTemplateParameterFile(run)) kept.push_back(std::move(name));
  // Always ends by throwing, after every template has been written or skipped.
  throw FatalError(MissingParameterFileText(run.project_dirF, run.project_parF, kept));
}

}  // namespace morvane
