// Template input files written when the parameter file is missing: two
// parameter files (QTL mapping and IBD mode), two matching data files and one
// map file, ready to run after renaming.
#pragma once

#include <string>

#include "records/run.h"

namespace morvane {

inline constexpr const char* kTemplateParQTL = "morvane_templateQTL.par";
inline constexpr const char* kTemplateParIBD = "morvane_templateIBD.par";
inline constexpr const char* kTemplateDatQTL = "morvane_templateQTL.dat";
inline constexpr const char* kTemplateDatIBD = "morvane_templateIBD.dat";
inline constexpr const char* kTemplateMap = "morvane_template.map";

// The help text printed when the parameter file cannot be found.
std::string MissingParameterFileText(const std::string& dir, const std::string& file);

// Writes the five template files into the working directory (replacing older
// ones). Like the rest of the help, it does not stop on a file it cannot write.
void CreateTemplateParameterFile(const Run& run);

// Parameter file missing: writes the templates and stops with the help text.
[[noreturn]] void ParameterFileMissing(const Run& run);

}  // namespace morvane
