/*
 * Chooses one language from the environment, loads its catalogue from the program's Qt resources
 * and serves translations from it. Init must run first: it fills `active` and `activeLanguage`
 * together, or leaves both empty, and the other functions take the empty state to mean
 * untranslated text.
 */
#include "i18n/i18n.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

#include "i18n/catalogue.h"

namespace tembro::i18n {
namespace {

// Set at most once, by Init; only read afterwards.
bool initialised = false;
std::optional<Catalogue> active;
std::string activeLanguage;

// A relative slash-separated path whose every element is a real name: no
// empty element and no "." or "..".
bool validPath(std::string_view path) {
  if (path.empty()) return false;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string detectLang() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    const std::string_view value = raw ? raw : "";
    if (value.empty() || value == "C" || value == "POSIX") continue;
    // "de_DE.UTF-8" becomes "de_DE" here and "de" on the next line.
    std::string_view code = value.substr(0, value.find('.'));
    code = code.substr(0, code.find('_'));
    return std::string(code);
  }
  return "en";
}

void Init() {
  if (initialised) return;
  // Set before the work, so a failed attempt is not repeated.
  initialised = true;

  const std::string code = detectLang();
  const std::string path = "locales/" + code + "/default.po";
  // An empty code gives "locales//default.po", whose empty element is refused here; an active
  // language therefore never has an empty code.
  if (!validPath(path)) return;
  QFile file(QStringLiteral(":/") + QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();

  // Only once the file is open, so that a missing catalogue leaves `active` empty.
  active.emplace();
  activeLanguage = code;
  active->Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::string T(std::string_view text) {
  if (!active) return std::string(text);
  std::string found = active->Get(text);
  if (found.empty()) return std::string(text);
  return found;
}

std::string ActiveLanguage() {
  return activeLanguage;
}

bool InstallToolkitTranslations() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr || activeLanguage.empty()) return false;
  // The application is the parent and deletes the translator at exit; until the release below, the
  // unique_ptr deletes it if loading fails.
  auto translator = std::make_unique<QTranslator>(app);
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(activeLanguage), dir)) {
    return false;
  }
  // installTranslator takes no ownership, so the released object stays with its parent.
  QCoreApplication::installTranslator(translator.release());
  return true;
}

}  // namespace tembro::i18n
