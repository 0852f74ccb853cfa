// report.html: one self-contained page (no network, no script) with the run's
// inputs and settings, the warnings, the number-of-QTL table, the genome-wide
// figure, the QTL table, the per-group panels, the traces, the convergence
// table and links to every file it summarises. Its tables are the CSV files
// the stage wrote, read back, so the two never differ.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "postproc/internal.h"
#include "postproc/results.h"

namespace morvane {

namespace {

// Escapes the four characters that carry meaning in HTML text and in double-quoted attributes.
// Every attribute on this page is double-quoted.
std::string Esc(const std::string& s) {
  std::string o;
  for (char ch : s) {
    switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += ch;
    }
  }
  return o;
}

// Reads the whole file as bytes. A file that cannot be opened gives "", which the callers treat as
// absent.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A CSV file of the stage as an HTML table (first line the head); empty when
// the file is missing.
std::string CsvTable(const TallyraContext& T, const std::string& name, const std::string& id) {
  const std::string text = ReadText(postproc::InDir(T.project_dirP, name));
  // An empty file is treated like a missing one: the page gets no table for it.
  if (text.empty()) return "";
  std::istringstream in(text);
  std::string line, html = "<table id=\"" + id + "\" data-source=\"" + Esc(name) + "\">\n";
  bool head = true;
  // The first non-empty line becomes the header row. Blank lines are skipped without using up the
  // header.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const char* cell = head ? "th" : "td";
    html += "<tr>";
    for (const std::string& f : SplitCsvLine(line)) html += std::string("<") + cell + ">" + Esc(f) + "</" + cell + ">";
    html += "</tr>\n";
    head = false;
  }
  // The link uses the bare name, which resolves because report.html is written into the same
  // directory as the file.
  return html + "</table>\n<p class=\"src\">Table of <a href=\"" + Esc(name) + "\">" + Esc(name) + "</a></p>\n";
}

// An SVG file inlined (its XML declaration dropped); empty when missing.
std::string InlineSvg(const TallyraContext& T, const std::string& name) {
  std::string svg = ReadText(postproc::InDir(T.project_dirP, name));
  // Everything before the first "<svg", such as an XML declaration, is dropped, because it cannot
  // stand inside an HTML body. A file without "<svg", or a missing file, gives "", so no figure
  // appears.
  const size_t at = svg.find("<svg");
  if (at == std::string::npos) return "";
  return "<div class=\"fig\">" + svg.substr(at) + "</div>\n<p class=\"src\">Figure <a href=\"" + Esc(name) + "\">" +
         Esc(name) + "</a></p>\n";
}

}  // namespace

// The page is built in one string, h, and written at the end. Its tables and figures are read back
// from files that earlier steps of the stage wrote, so any file written after this call is neither
// shown nor linked.
void WriteHtmlReport(TallyraContext& T) {
  const std::vector<std::string> traits = TraitNames(T);
  std::string traits_text;
  for (const std::string& t : traits) traits_text += (traits_text.empty() ? "" : ", ") + t;
  // The QTL sections are included only when the QTL model is on and QTL samples were read.
  // Otherwise the sections are left out entirely, while the navigation still lists them.
  const bool qtl = T.Igenmod[0] != 0 && !T.iqtl.empty();
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>QTL run report: " + Esc(traits_text) + "</title>\n<style>\n"
       "body{font-family:sans-serif;margin:1.5em auto;max-width:1000px;color:#222;background:#fff}\n"
       "h1{font-size:1.5em}h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:1.6em}\n"
       "table{border-collapse:collapse;margin:0.5em 0;font-size:0.85em}\n"
       "td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}th{background:#eef}\n"
       "td:first-child,th:first-child{text-align:left}\n"
       ".warn{background:#fff3e0;border-left:4px solid #e65100;padding:0.4em 0.8em;margin:0.4em 0}\n"
       ".ok{background:#e8f5e9;border-left:4px solid #2e7d32;padding:0.4em 0.8em}\n"
       ".fig svg{max-width:100%;height:auto}.src{font-size:0.8em;color:#555}\n"
       "</style>\n</head>\n<body>\n";
  h += "<h1>QTL run report: " + Esc(traits_text) + "</h1>\n";
  h += "<nav><a href=\"#settings\">Inputs</a> | <a href=\"#warnings\">Warnings</a> | <a href=\"#nqtl\">Number of "
       "QTL</a> | <a href=\"#genome\">Genome</a> | <a href=\"#qtl\">QTL table</a> | <a href=\"#groups\">Groups</a> | "
       "<a href=\"#traces\">Traces</a> | <a href=\"#convergence\">Convergence</a> | <a href=\"#files\">Files</a>"
       "</nav>\n";

  // Inputs and settings.
  h += "<section id=\"settings\">\n<h2>Inputs and settings</h2>\n<table>\n";
  // Both the label and the value are escaped, because file and trait names come from user input.
  auto row = [&](const std::string& k, const std::string& v) {
    h += "<tr><th>" + Esc(k) + "</th><td>" + Esc(v) + "</td></tr>\n";
  };
  // Names without the directory: a run gives the same page wherever it lies.
  row("Parameter file", std::filesystem::path(T.parfile_path).filename().string());
  row("Data file", T.datafile);
  row("Map file", T.mapfile);
  row("Traits", traits_text);
  // A negative design marks a data file that was not read, so the page states which variance
  // formulas were used instead.
  row("Design of the phenotyped plants (variance scale)",
      T.design < 0 ? "unknown (data file not read): outbred formulas" : DesignScaleText(T.design));
  row("Models", strfmt("QTL %d, FPM %d, polygenic %d", T.Igenmod[0], T.Igenmod[1], T.Igenmod[2]));
  if (T.Igenmod[0] != 0) row("QTL prior", strfmt("maximQTL %d, priorQTL %g", T.maximQTL, T.priorQTL));
  row("Chain", strfmt("length %d, thinning %d", T.length, T.thinning_par));
  row("Samples", strfmt("%d written, burn-in %d, %d retained", T.genparR, T.frstrow, T.effrows));
  h += "</table>\n</section>\n";

  // Warnings.
  h += "<section id=\"warnings\">\n<h2>Warnings</h2>\n";
  // An explicit "None" paragraph makes it clear that the checks ran and found nothing, rather than
  // the section being left empty.
  if (T.warnings.empty())
    h += "<p class=\"ok\">None: the checks of the trait's shape and of the fit found nothing to report.</p>\n";
  for (const std::string& w : T.warnings) h += "<p class=\"warn\">" + Esc(w) + "</p>\n";
  h += "</section>\n";

  if (qtl) {
    h += "<section id=\"nqtl\">\n<h2>Number of QTL</h2>\n<p>Posterior probability of each number of QTL (row 0: "
         "genome; other rows: linkage groups by number) and 2 ln BF of n against n-1 QTL (0-2 hardly any, 2-5 "
         "positive, 5-10 strong, above 10 decisive evidence).</p>\n";
    // A missing CSV gives an empty string, so the section keeps only its explanatory paragraph.
    h += CsvTable(T, "NQTL_PostProb.csv", "table-postprob");
    h += CsvTable(T, "NQTL_BayesFac.csv", "table-bayesfac");
    h += InlineSvg(T, "NQTL.svg");
    h += "</section>\n";
    h += "<section id=\"genome\">\n<h2>QTL intensity over the genome</h2>\n" + InlineSvg(T, "QTLgenome.svg") +
         "</section>\n";
    h += "<section id=\"qtl\">\n<h2>QTL table</h2>\n<p>One row per marked region and trait: positions in cM on the "
         "group, the expected number of QTL in the region, the group's 2 ln BF (1 against 0 QTL), effects with "
         "their 90 % interval, and the QTL variance on the design's scale with its share of the phenotypic "
         "variance.</p>\n" +
         CsvTable(T, "QTLresults.csv", "table-qtl") + "</section>\n";
    h += "<section id=\"groups\">\n<h2>Linkage groups</h2>\n" + InlineSvg(T, "QTLintensity.svg") + "</section>\n";
  }
  h += "<section id=\"traces\">\n<h2>Traces</h2>\n" + InlineSvg(T, "traces.svg") + "</section>\n";
  h += "<section id=\"convergence\">\n<h2>Posterior summary and convergence</h2>\n<p>Mean, SD, quantiles, Monte "
       "Carlo error and effective sample size (ESS) of every parameter over the retained samples; an ESS below "
       "100 asks for a longer chain.</p>\n" +
       CsvTable(T, "summary.csv", "table-summary") + "</section>\n";

  h += "<section id=\"files\">\n<h2>Files</h2>\n<ul>\n";
  // The list follows the order in which files were registered. The page skips its own name.
  for (const std::string& f : T.written)
    if (f != "report.html") h += "<li><a href=\"" + Esc(f) + "\">" + Esc(f) + "</a></li>\n";
  h += "</ul>\n</section>\n</body>\n</html>\n";
  {
    CheckedOutFile f = postproc::OpenWrite(postproc::InDir(T.project_dirP, "report.html"));
    f << h;
  }
  postproc::Wrote(T, "report.html");
  oprintf(T.out(), "\n\nreport.html : the results on one page (open it in a web browser): %s",
          postproc::InDir(T.project_dirP, "report.html").c_str());
}

}  // namespace morvane
