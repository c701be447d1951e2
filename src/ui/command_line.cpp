/*
 * Turns the argument list into one CommandLine in a single pass from left to right, and supplies
 * the texts printed for it. Plain arguments gather as files, while the first --help, --version or
 * error ends the pass at once, so what follows it is not looked at. A valid --export fills both of
 * its paths in one step, and any further argument, even an empty one, is an error. Nothing is
 * printed or opened here; the caller acts on the result.
 */
#include "ui/command_line.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace tembro::ui {

CommandLine ParseCommandLine(std::span<char* const> args) {
  CommandLine line;
  // Drops whatever was gathered before the error, so a caller never finds files or an export
  // target beside Misuse.
  const auto misuse = [&line](std::string error) {
    line.action = CommandLine::Action::Misuse;
    line.error = std::move(error);
    line.files.clear();
    line.exportTo.clear();
    return line;
  };
  const auto argAt = [&args](std::size_t i) {
    return args[i] == nullptr ? std::string_view() : std::string_view(args[i]);
  };
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = argAt(i);
    if (line.action == CommandLine::Action::Export) {
      return misuse("tembro: --export takes one sound file and one MIDI file");
    }
    if (options && arg == "--export") {
      // Since i is below args.size(), the subtraction cannot wrap; with three arguments and i at 0
      // it gives 3, just enough for the option, OUT and FILE.
      if (!line.files.empty() || args.size() - i < 3 || argAt(i + 1).empty() ||
          argAt(i + 2).empty()) {
        return misuse("tembro: --export takes one sound file and one MIDI file");
      }
      line.action = CommandLine::Action::Export;
      line.exportTo = argAt(i + 1);
      line.files = {std::string(argAt(i + 2))};
      i += 2;
      continue;
    }
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // A lone "-" is one byte long and so counts as a file name.
    if (options && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        line.action = CommandLine::Action::Help;
        return line;
      }
      if (arg == "--version") {
        line.action = CommandLine::Action::Version;
        return line;
      }
      return misuse("tembro: unknown option: " + std::string(arg));
    }
    if (arg.empty()) continue;
    line.files.emplace_back(arg);
  }
  return line;
}

std::string UsageLine() {
  return "usage: tembro [--help] [--version] [FILE...] | --export OUT FILE";
}

std::string HelpText() {
  return UsageLine() +
         "\n"
         "Plays Standard MIDI Files (.mid, .midi, .kar) and RIFF MIDI files (.rmi)\n"
         "through its built-in synthesizer or a MIDI output, and always through its\n"
         "virtual MIDI port \"Tembro\".\n"
         "\n"
         "  FILE...            open the first file and play it\n"
         "  --export OUT FILE  render FILE with the built-in synthesizer into the sound\n"
         "                     file OUT and exit, without a window; the format follows\n"
         "                     OUT's extension: .wav (16-bit), .flac or .ogg (Ogg Vorbis)\n"
         "  --help             print this help and exit\n"
         "  --version          print the version and exit\n"
         "\n"
         "In a desktop session one Tembro runs: a second start hands its files to\n"
         "the running window, which comes to the front and plays them, and exits.\n"
         "TEMBRO_SINGLE_INSTANCE=0 turns this off; =1 turns it on also on the\n"
         "offscreen and minimal platforms (it needs XDG_RUNTIME_DIR).\n";
}

std::string VersionLine(const std::string& version) {
  return "Tembro " + version;
}

}  // namespace tembro::ui
