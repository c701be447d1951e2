#pragma once

// What the program is asked on its command line:
//   tembro [--help] [--version] [FILE...]
// Files open as if chosen in the window (the first plays at once); "--"
// ends the options, so that a file whose name starts with "-" can be given.

#include <span>
#include <string>
#include <vector>

namespace tembro::ui {

struct CommandLine {
  enum class Action {
    Run,      // start the window, with `files` if any
    Help,     // print HelpText() on standard output, exit 0
    Version,  // print VersionLine() on standard output, exit 0
    Misuse,   // print `error` and UsageLine() on standard error, exit 2
  };
  Action action = Action::Run;
  std::vector<std::string> files;
  std::string error;
};

// `args`: the arguments after the program's name.
[[nodiscard]] CommandLine ParseCommandLine(std::span<char* const> args);

[[nodiscard]] std::string UsageLine();
[[nodiscard]] std::string HelpText();
[[nodiscard]] std::string VersionLine(const std::string& version);

}  // namespace tembro::ui
