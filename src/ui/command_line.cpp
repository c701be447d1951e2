#include "ui/command_line.h"

#include <string_view>

namespace tembro::ui {

CommandLine ParseCommandLine(std::span<char* const> args) {
  CommandLine line;
  bool options = true;
  for (const char* raw : args) {
    const std::string_view arg = raw == nullptr ? std::string_view() : std::string_view(raw);
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        line.action = CommandLine::Action::Help;
        return line;
      }
      if (arg == "--version") {
        line.action = CommandLine::Action::Version;
        return line;
      }
      line.action = CommandLine::Action::Misuse;
      line.error = "tembro: unknown option: " + std::string(arg);
      line.files.clear();
      return line;
    }
    if (arg.empty()) continue;
    line.files.emplace_back(arg);
  }
  return line;
}

std::string UsageLine() {
  return "usage: tembro [--help] [--version] [FILE...]";
}

std::string HelpText() {
  return UsageLine() +
         "\n"
         "Plays Standard MIDI Files (.mid, .midi, .kar) and RIFF MIDI files (.rmi)\n"
         "through its built-in synthesizer or a MIDI output, and always through its\n"
         "virtual MIDI port \"Tembro\".\n"
         "\n"
         "  FILE...     open the first file and play it\n"
         "  --help      print this help and exit\n"
         "  --version   print the version and exit\n";
}

std::string VersionLine(const std::string& version) {
  return "Tembro " + version;
}

}  // namespace tembro::ui
