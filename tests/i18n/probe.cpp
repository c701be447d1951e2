// Prints, one per line: "lang\t<active language>", then "<text>\t<T(text)>"
// for each argument, after Init with the inherited environment.
#include <cstdio>
#include <string>

#include "i18n/i18n.h"

int main(int argc, char** argv) {
  tembro::i18n::Init();
  std::printf("lang\t%s\n", tembro::i18n::ActiveLanguage().c_str());
  for (int i = 1; i < argc; ++i) {
    std::printf("%s\t%s\n", argv[i], tembro::i18n::T(argv[i]).c_str());
  }
  return 0;
}
