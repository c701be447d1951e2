#pragma once

#include <string>
#include <string_view>

namespace tembro::i18n {

// Picks the language once from the environment (see detectLang) and makes
// the built-in catalogue "locales/<code>/default.po" the active one when it
// exists. Called once at start-up, before any T; later calls do nothing.
// Never fails visibly: without a catalogue every text stays English.
void Init();

// The translation of `text` in the active catalogue; `text` itself when no
// catalogue is active, the catalogue lacks it, or its translation is empty.
// No formatting is applied.
[[nodiscard]] std::string T(std::string_view text);

// The language code of the active catalogue, "" when none is active.
[[nodiscard]] std::string ActiveLanguage();

// Loads the toolkit's own translations (file and message dialogs) for the
// active catalogue's language where they are installed, so that the dialogs
// speak the window's language. Call once the application object exists.
// Returns whether a translation was installed.
bool InstallToolkitTranslations();

// Used by Init; declared here for its tests. The first of LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG whose value is not empty, "C" or "POSIX", cut before
// its first '.' and then before its first '_' (which may leave ""); "en"
// when all four are skipped. A colon list stays whole ("fr:en").
[[nodiscard]] std::string detectLang();

}  // namespace tembro::i18n
