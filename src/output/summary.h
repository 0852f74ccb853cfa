// The run summary "morVANE.xml": a report of the run for a report viewer
// (version, computation time, input files, pedigree, nuisance, trait and
// marker summaries, model and chain settings, effective chain sizes) with
// links to the files this run wrote. Built as one document and written whole.
#pragma once

#include <string>
#include <vector>

#include "numlib/xml.h"
#include "records/run.h"

namespace morvane {

inline constexpr const char* kRunSummaryFile = "morVANE.xml";

// "General information": "Version information" and, when start is not empty,
// "Computation Time" (start and now). Shared with the template summary.
xml::Element& XmlGeneralInformation(xml::Element& report, const std::string& start);

// True when the file in the working directory was written by this run: it
// exists and is not older than the start of the run (run.started_ns; when
// that is not set, than the parameter file).
bool WrittenThisRun(const Run& run, const std::string& name);

// Builds the run summary from the records (after the chain, before they are
// released) and writes morVANE.xml in the working directory. start is the
// run's start time text; monitor_interval the number of sweeps between the
// chain monitor's reports. Returns the document so that the links to the
// post-processing results can be added once they exist.
xml::Element XmlGenerateSummary(Run& run, const std::string& start, long long monitor_interval);

// Adds the post-processing results to the summary (the trace charts and
// figures next to the effective chain sizes; an "Output summary" section
// linking the result files) and writes morVANE.xml again. written lists the
// files the post-processing wrote in dir, by name.
void XmlSummaryAddResults(const std::string& dir, xml::Element& summary, const std::vector<std::string>& written);

}  // namespace morvane
