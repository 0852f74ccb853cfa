// Template input files written when the parameter file is missing: two
// parameter files (QTL mapping and IBD mode), two matching data files and one
// map file, ready to run after renaming.
#pragma once

#include <string>
#include <vector>

#include "records/run.h"

namespace morvane {

inline constexpr const char* kTemplateParQTL = "morvane_templateQTL.par";
inline constexpr const char* kTemplateParIBD = "morvane_templateIBD.par";
inline constexpr const char* kTemplateDatQTL = "morvane_templateQTL.dat";
inline constexpr const char* kTemplateDatIBD = "morvane_templateIBD.dat";
inline constexpr const char* kTemplateMap = "morvane_template.map";

// The help text printed when the parameter file cannot be found; kept lists
// the files that were already present and left as they are.
std::string MissingParameterFileText(const std::string& dir, const std::string& file,
                                     const std::vector<std::string>& kept = {});

// Writes those of the five template files that are absent from the working
// directory (a template the user edited is kept) and returns the names of the
// ones kept. Like the rest of the help, it does not stop on a file it cannot
// write.
std::vector<std::string> CreateTemplateParameterFile(const Run& run);

// Writes the template run summary "morVANE.xml" (version, and the template
// input files to start from) unless a run summary exists there already, which
// is kept; returns whether it was written.
bool CreateTemplateXmlFile(const Run& run);

// Parameter file missing: writes the templates and stops with the help text.
[[noreturn]] void ParameterFileMissing(const Run& run);

}  // namespace morvane
