// tallyra [-d working_directory] [-p parameter_file]: post-processes the
// sample files that a finished Morvane run left in the working directory.
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "numlib/error.h"
#include "postproc/tallyra.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  try {
    morvane::TallyraProgram(args, std::cout);
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "\nERROR: the console report could not be written (full device or closed output)\n";
      return 1;
    }
  } catch (const morvane::FatalError& e) {
    // Every message ends its line, so the shell prompt starts on a new one.
    const std::string text = e.what();
    (e.to_stderr ? std::cerr : std::cout) << text << (text.empty() || text.back() != '\n' ? "\n" : "") << std::flush;
    return 1;
  } catch (const std::filesystem::filesystem_error& e) {
    // A path that cannot be inspected (a symbolic link that loops, a
    // directory without permission): named, with the system's reason.
    std::cout << "\nERROR: cannot use '" << e.path1().string() << "': " << e.code().message()
              << "\nNow exiting Tallyra(" << morvane::kTallyraVersion << ")\n"
              << std::flush;
    return 1;
  } catch (const std::bad_alloc&) {  // sample files too large for the memory
    std::cout << "\nERROR: not enough memory for these sample files\nNow exiting Tallyra(" << morvane::kTallyraVersion
              << ")" << std::flush;
    return 1;
  } catch (const std::length_error&) {
    std::cout << "\nERROR: not enough memory for these sample files\nNow exiting Tallyra(" << morvane::kTallyraVersion
              << ")" << std::flush;
    return 1;
  }
  return 0;
}
