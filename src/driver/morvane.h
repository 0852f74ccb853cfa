// The morvane program: command line, run sequence and seed renewal.
#pragma once

#include <ostream>
#include <string>

#include "records/run.h"

namespace morvane {

// Reads `morvane [-d working_directory] [-p parameter_file]` into
// run.project_dirF and run.project_parF (defaults: the environment variable
// PWD and "morvane.par"). Throws FatalError with the usage line.
void ParseCommandLine(int argc, const char* const* argv, Run& run);

// The text of morvane --help: usage, options, files read and written, and
// where the documentation is.
std::string MorvaneHelp(const std::string& program);

// Prints the help (-h, --help) or the version (--version) when the command
// line asks for it, and returns true: the program then ends with status 0.
bool HelpOrVersion(int argc, const char* const* argv, std::ostream& con);

// Moves into the working directory; a relative directory is replaced by the
// absolute path so that every file name built from it stays valid.
void EnterWorkingDirectory(Run& run);

// Reads the parameter file, pre-scans the data file and creates every record
// of the run, in this order.
void InitGlobalVariables(Run& run);

// Seeds the run's generator from the seed of the parameter file and draws
// the seed for the next run into run.iseed (reported, not yet written).
void NewSeed(Run& run);

// Appends the seed for the next run (run.iseed) to the parameter file and
// reports it. Called when the chain starts, so that a run stopped by an
// input error leaves the parameter file byte for byte as it was.
void AppendNextSeed(Run& run);

// Appends one complete line to an existing file: the line is written whole or
// not at all (a short write is undone), and starts on a line of its own.
// Throws FatalError when the file cannot be written.
void AppendLineToFile(const std::string& path, const std::string& line);

// The time stamp (ns since the epoch) a file written now in the working
// directory gets; files of this run are not older than this.
long long FileSystemNow(const Run& run);

// The whole run on a prepared context (working directory and parameter file
// set). Returns the exit status 0; every error throws FatalError.
int RunMorvane(Run& run);

// main(): command line, working directory, run; prints a fatal message on the
// console (or on err when the message belongs there) and returns 1 for it.
int MorvaneMain(int argc, const char* const* argv, std::ostream& con, std::ostream& err);

}  // namespace morvane
