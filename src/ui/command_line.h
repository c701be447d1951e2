#pragma once

// What the program is asked on its command line:
//   tembro [--help] [--version] [FILE...]
//   tembro --export OUT FILE
// Files open as if chosen in the window (the first plays at once); "--"
// ends the options, so that a file whose name starts with "-" can be given.
// --export takes the next two arguments as they are, and nothing may follow.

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
    Export,   // render files[0] to the sound file `exportTo`, without a window
  };
  Action action = Action::Run;
  std::vector<std::string> files;
  std::string exportTo;
  std::string error;
};

// `args`: the arguments after the program's name.
[[nodiscard]] CommandLine ParseCommandLine(std::span<char* const> args);

[[nodiscard]] std::string UsageLine();
[[nodiscard]] std::string HelpText();
[[nodiscard]] std::string VersionLine(const std::string& version);

}  // namespace tembro::ui
