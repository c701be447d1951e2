/*
 * Checks how a language is picked from the locale variables and how texts come out in it. One
 * table of environments feeds two suites: DetectLang calls detectLang in this process under a
 * temporary environment, while InitAndT starts the probe program for each case, so that Init runs
 * in a child process and leaves no active language here. One table of words supplies both the
 * texts expected from T and, written out as PO entries, the exact bytes of the catalogues in the
 * Qt resources. A changed word, or a changed order of the table, therefore has to be matched in
 * the catalogues.
 */
#include "i18n/i18n.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace tembro::i18n {
namespace {

// ScopedLocaleEnv and probe both clear these before they set a case's own values, so the locale of
// the machine that runs the tests cannot change a result. A case should name variables from this
// list only: ScopedLocaleEnv would set any other one and not take it away again.
const char* const kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

using Env = std::map<std::string, std::string>;

// Sets exactly the given locale variables for the life of the object.
class ScopedLocaleEnv {
 public:
  explicit ScopedLocaleEnv(const Env& env) {
    for (const char* name : kVars) {
      // The value is copied into a string before unsetenv, because the pointer from getenv need
      // not stay valid once the environment changes. A variable set to the empty string is saved
      // too; one that is not set gets no entry.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    // Has to follow the clearing loop, which would otherwise remove the case's own values.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedLocaleEnv() {
    // Clearing comes first for the sake of variables that were unset before the test: saved_ has
    // no entry for them, so the restoring loop alone would leave the case's value behind.
    for (const char* name : kVars) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A copy would restore the environment a second time at its own end, possibly while another
  // scope is active.
  ScopedLocaleEnv(const ScopedLocaleEnv&) = delete;
  ScopedLocaleEnv& operator=(const ScopedLocaleEnv&) = delete;

 private:
  // Values found at construction; a missing key means that the variable was unset, which is not
  // the same as set and empty.
  Env saved_;
};

// The window's vocabulary: msgid, then the English, Spanish and French texts.
struct Word {
  // Also the key under which the probe reports the translation. It must hold no tab or newline,
  // which would break the probe's line format, and must not be "lang", the key of the active
  // language.
  const char* msgid;
  // Has to equal msgid: InitAndT also expects this text in the cases without a catalogue, where T
  // gives back what it was asked.
  const char* en;
  const char* es;
  const char* fr;
};
// expectedCatalogue writes the rows in this order and compares bytes, so the order is that of the
// .po files. The texts go in without escaping: a double quote or a backslash in a row would give a
// wrong PO entry.
const Word kWords[] = {
    {"No file loaded", "No file loaded", "Ningún archivo cargado", "Aucun fichier chargé"},
    {"Open MIDI file...", "Open MIDI file...", "Abrir archivo MIDI...", "Ouvrir fichier MIDI..."},
    {"Loop", "Loop", "Bucle", "Boucle"},
    {"Play", "Play", "Reproducir", "Lecture"},
    {"Pause", "Pause", "Pausa", "Pause"},
    {"Stop", "Stop", "Detener", "Stop"},
    {"Resume", "Resume", "Reanudar", "Reprendre"},
    {"MIDI output stopped responding", "MIDI output stopped responding",
     "La salida MIDI dejó de responder", "La sortie MIDI ne répond plus"},
    {"MIDI output reconnected", "MIDI output reconnected", "Salida MIDI reconectada",
     "Sortie MIDI reconnectée"},
    {"The Tembro port stopped responding; the music goes on",
     "The Tembro port stopped responding; the music goes on",
     "El puerto Tembro dejó de responder; la música sigue",
     "Le port Tembro ne répond plus ; la musique continue"},
    {"Output:", "Output:", "Salida:", "Sortie :"},
    {"Built-in synthesizer", "Built-in synthesizer", "Sintetizador integrado",
     "Synthétiseur intégré"},
    {"Built-in synthesizer (starting...)", "Built-in synthesizer (starting...)",
     "Sintetizador integrado (iniciando...)", "Synthétiseur intégré (démarrage...)"},
    {"Built-in synthesizer (cannot play: no SoundFont)",
     "Built-in synthesizer (cannot play: no SoundFont)",
     "Sintetizador integrado (no puede sonar: no hay SoundFont)",
     "Synthétiseur intégré (ne peut pas jouer : aucune SoundFont)"},
    {"Built-in synthesizer (cannot play: no audio device)",
     "Built-in synthesizer (cannot play: no audio device)",
     "Sintetizador integrado (no puede sonar: no hay dispositivo de audio)",
     "Synthétiseur intégré (ne peut pas jouer : aucun périphérique audio)"},
    {"Built-in synthesizer (stopped: the audio device went away)",
     "Built-in synthesizer (stopped: the audio device went away)",
     "Sintetizador integrado (detenido: el dispositivo de audio desapareció)",
     "Synthétiseur intégré (arrêté : le périphérique audio a disparu)"},
    {"Only the Tembro port", "Only the Tembro port", "Solo el puerto Tembro",
     "Seulement le port Tembro"},
    {"The built-in synthesizer stopped: the audio device went away.",
     "The built-in synthesizer stopped: the audio device went away.",
     "El sintetizador integrado se detuvo: el dispositivo de audio desapareció.",
     "Le synthétiseur intégré s'est arrêté : le périphérique audio a disparu."},
    {"The built-in synthesizer is back", "The built-in synthesizer is back",
     "El sintetizador integrado ha vuelto", "Le synthétiseur intégré est de retour"},
    {"Cannot play through this output: %1", "Cannot play through this output: %1",
     "No se puede sonar por esta salida: %1", "Impossible de jouer par cette sortie : %1"},
    {"Open a MIDI file (Ctrl+O)", "Open a MIDI file (Ctrl+O)", "Abrir un archivo MIDI (Ctrl+O)",
     "Ouvrir un fichier MIDI (Ctrl+O)"},
    {"Play or resume (Space)", "Play or resume (Space)", "Reproducir o reanudar (Espacio)",
     "Lire ou reprendre (Espace)"},
    {"Pause (Space)", "Pause (Space)", "Pausa (Espacio)", "Pause (Espace)"},
    {"Stop and go back to the start (S)", "Stop and go back to the start (S)",
     "Detener y volver al principio (S)", "Arrêter et revenir au début (S)"},
    {"Start again at the end (L)", "Start again at the end (L)", "Volver a empezar al terminar (L)",
     "Recommencer à la fin (L)"},
    {"Click or drag to move; Left and Right: 5 s back or ahead; Home: the start",
     "Click or drag to move; Left and Right: 5 s back or ahead; Home: the start",
     "Haga clic o arrastre para moverse; Izquierda y Derecha: 5 s atrás o adelante; Inicio: el "
     "principio",
     "Cliquez ou faites glisser pour vous déplacer ; Gauche et Droite : 5 s en arrière ou en "
     "avant ; Début : le commencement"},
    {"Only .mid and .midi files can be opened: %s", "Only .mid and .midi files can be opened: %s",
     "Solo se pueden abrir archivos .mid y .midi: %s",
     "Seuls les fichiers .mid et .midi peuvent être ouverts : %s"},
    {"Drop one file at a time.", "Drop one file at a time.", "Suelte un solo archivo cada vez.",
     "Déposez un seul fichier à la fois."},
    {"Channels...", "Channels...", "Canales...", "Canaux..."},
    {"Mute or solo the file's channels (C)", "Mute or solo the file's channels (C)",
     "Silenciar o dejar solos los canales del archivo (C)",
     "Couper ou isoler les canaux du fichier (C)"},
    {"Channels", "Channels", "Canales", "Canaux"},
    {"Mute", "Mute", "Silenciar", "Muet"},
    {"Solo", "Solo", "Solo", "Solo"},
    {"Drums", "Drums", "Batería", "Batterie"},
    {"Transpose", "Transpose", "Transponer", "Transposer"},
    {"Semitones up or down; drums stay as they are", "Semitones up or down; drums stay as they are",
     "Semitonos arriba o abajo; la batería no cambia",
     "Demi-tons vers le haut ou le bas ; la batterie ne change pas"},
    {"Tempo", "Tempo", "Tempo", "Tempo"},
    {"Speed of the music, in percent", "Speed of the music, in percent",
     "Velocidad de la música, en porcentaje", "Vitesse de la musique, en pourcentage"},
    {"Reset", "Reset", "Restablecer", "Réinitialiser"},
    {"Back to the file's own speed", "Back to the file's own speed",
     "Volver a la velocidad propia del archivo", "Revenir à la vitesse propre du fichier"},
    {"Previous", "Previous", "Anterior", "Précédent"},
    {"Next", "Next", "Siguiente", "Suivant"},
    {"The previous piece, or this one from its start (P)",
     "The previous piece, or this one from its start (P)",
     "La pieza anterior, o esta desde su inicio (P)",
     "Le morceau précédent, ou celui-ci depuis son début (P)"},
    {"The next piece in the queue (N)", "The next piece in the queue (N)",
     "La siguiente pieza de la cola (N)", "Le morceau suivant de la file (N)"},
    {"Repeat one", "Repeat one", "Repetir una", "Répéter un"},
    {"Play this piece again instead of the next one",
     "Play this piece again instead of the next one",
     "Volver a tocar esta pieza en lugar de la siguiente", "Rejouer ce morceau au lieu du suivant"},
    {"Then the rest of the folder", "Then the rest of the folder",
     "Después, el resto de la carpeta", "Puis le reste du dossier"},
    {"A single file that is opened is followed by the files after it",
     "A single file that is opened is followed by the files after it",
     "Un archivo abierto solo va seguido de los archivos que vienen después",
     "Un fichier ouvert seul est suivi des fichiers qui viennent après lui"},
    {"Drag to change the order; double-click to play; Delete to remove",
     "Drag to change the order; double-click to play; Delete to remove",
     "Arrastre para cambiar el orden; doble clic para reproducir; Supr para quitar",
     "Glissez pour changer l'ordre ; double-clic pour lire ; Suppr pour retirer"},
    {"SoundFont...", "SoundFont...", "SoundFont...", "SoundFont..."},
    {"Choose the sounds of the built-in synthesizer (.sf2, .sf3)",
     "Choose the sounds of the built-in synthesizer (.sf2, .sf3)",
     "Elegir los sonidos del sintetizador integrado (.sf2, .sf3)",
     "Choisir les sons du synthétiseur intégré (.sf2, .sf3)"},
    {"Volume", "Volume", "Volumen", "Volume"},
    {"Loudness of the built-in synthesizer", "Loudness of the built-in synthesizer",
     "Volumen del sintetizador integrado", "Volume du synthétiseur intégré"},
    {"Reverb", "Reverb", "Reverb.", "Réverb."},
    {"Chorus", "Chorus", "Coro", "Chorus"},
    {"General MIDI", "General MIDI", "General MIDI", "General MIDI"},
    {"Cannot load the SoundFont %s: ", "Cannot load the SoundFont %s: ",
     "No se puede cargar el SoundFont %s: ", "Impossible de charger la SoundFont %s : "},
    {"Export...", "Export...", "Exportar...", "Exporter..."},
    {"Save the piece as you hear it to a sound file",
     "Save the piece as you hear it to a sound file",
     "Guardar la pieza tal como se oye en un archivo de sonido",
     "Enregistrer le morceau tel que vous l'entendez dans un fichier son"},
    {"Export", "Export", "Exportar", "Exporter"},
    {"WAV, 16-bit (*.wav)", "WAV, 16-bit (*.wav)", "WAV, 16 bits (*.wav)", "WAV, 16 bits (*.wav)"},
    {"WAV, 32-bit float (*.wav)", "WAV, 32-bit float (*.wav)",
     "WAV, 32 bits en coma flotante (*.wav)", "WAV, 32 bits à virgule flottante (*.wav)"},
    {"FLAC (*.flac)", "FLAC (*.flac)", "FLAC (*.flac)", "FLAC (*.flac)"},
    {"Ogg Vorbis (*.ogg)", "Ogg Vorbis (*.ogg)", "Ogg Vorbis (*.ogg)", "Ogg Vorbis (*.ogg)"},
    {"Cancel", "Cancel", "Cancelar", "Annuler"},
    {"Cancelling...", "Cancelling...", "Cancelando...", "Annulation..."},
    {"Starting the export...", "Starting the export...", "Iniciando la exportación...",
     "Démarrage de l'exportation..."},
    {"Exporting: %1 of %2", "Exporting: %1 of %2", "Exportando: %1 de %2",
     "Exportation : %1 sur %2"},
    {"Exported to %1", "Exported to %1", "Exportado a %1", "Exporté vers %1"},
    {"Export cancelled", "Export cancelled", "Exportación cancelada", "Exportation annulée"},
    {"Export failed", "Export failed", "La exportación ha fallado", "L'exportation a échoué"},
    {"Could not export to %1.", "Could not export to %1.", "No se pudo exportar a %1.",
     "Impossible d'exporter vers %1."},
    {"The sound file cannot replace the MIDI file it is made from.",
     "The sound file cannot replace the MIDI file it is made from.",
     "El archivo de sonido no puede reemplazar al archivo MIDI del que se hace.",
     "Le fichier son ne peut pas remplacer le fichier MIDI dont il est issu."},
    {"Show or hide the channels (C)", "Show or hide the channels (C)",
     "Mostrar u ocultar los canales (C)", "Afficher ou masquer les canaux (C)"},
    {"bank %s", "bank %s", "banco %s", "banque %s"},
    {"Format %1", "Format %1", "Formato %1", "Format %1"},
    {"1 track", "1 track", "1 pista", "1 piste"},
    {"%1 tracks", "%1 tracks", "%1 pistas", "%1 pistes"},
    {"%1 BPM", "%1 BPM", "%1 ppm", "%1 BPM"},
    {"%1 major", "%1 major", "%1 mayor", "%1 majeur"},
    {"%1 minor", "%1 minor", "%1 menor", "%1 mineur"},
    {"C", "C", "Do", "Do"},
    {"D", "D", "Re", "Ré"},
    {"E", "E", "Mi", "Mi"},
    {"F", "F", "Fa", "Fa"},
    {"G", "G", "Sol", "Sol"},
    {"A", "A", "La", "La"},
    {"B", "B", "Si", "Si"},
};

// One environment with two expected answers, since a detected code need not have a catalogue: "de"
// is detected as "de", but no language is active after Init.
struct LangCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  Env env;
  std::string code;     // what detectLang answers
  std::string catalog;  // the active catalogue after Init: en, es, fr or "" for none
};

// The expected codes are the text before the first "_" or ".", taken from the first variable that
// is not empty, "C" or "POSIX". So "fr_FR:en" gives "fr", but "fr:en" has nothing to cut at and
// stays whole, which matches no catalogue. "C.UTF-8" is not exactly "C", so it is not skipped and
// gives "C". "../locales/fr" starts with a full stop and gives the empty code. When every variable
// is skipped the answer is "en", and the English catalogue is loaded.
const LangCase kLangCases[] = {
    {"NothingSet", {}, "en", "en"},
    {"LangSpanish", {{"LANG", "es_ES.UTF-8"}}, "es", "es"},
    {"LcAllCSkipped", {{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, "fr", "fr"},
    {"LanguageListWithCountries", {{"LANGUAGE", "fr_FR:en_US"}}, "fr", "fr"},
    {"LanguageListKeepsColon", {{"LANGUAGE", "fr:en"}}, "fr:en", ""},
    {"LanguageFrFrColonEn", {{"LANGUAGE", "fr_FR:en"}}, "fr", "fr"},
    {"FirstNotSkippedWinsWithoutCatalogue",
     {{"LANGUAGE", "de"}, {"LANG", "fr_FR.UTF-8"}},
     "de",
     ""},
    {"CUtf8IsNotSkipped", {{"LC_ALL", "C.UTF-8"}}, "C", ""},
    {"LetterCaseKept", {{"LANG", "ES_es"}}, "ES", ""},
    {"PosixSkipped", {{"LANG", "POSIX"}}, "en", "en"},
    {"LcMessagesBeforeLang", {{"LC_MESSAGES", "fr_CA"}, {"LANG", "es_ES"}}, "fr", "fr"},
    {"EmptyValuesSkipped", {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "es"}}, "es", "es"},
    {"AllSkipped",
     {{"LANGUAGE", "C"}, {"LC_ALL", "POSIX"}, {"LC_MESSAGES", ""}, {"LANG", "C"}},
     "en",
     "en"},
    {"LeadingFullStopGivesEmptyCode", {{"LANG", ".UTF-8"}}, "", ""},
    {"LeadingUnderscoreGivesEmptyCode", {{"LANGUAGE", "_FR"}}, "", ""},
    {"SlashAtEndIsNoPath", {{"LANGUAGE", "fr/"}}, "fr/", ""},
    {"SlashAtStartIsNoPath", {{"LANGUAGE", "/fr"}}, "/fr", ""},
    {"PathElementsStayInside", {{"LANGUAGE", "../locales/fr"}}, "", ""},
    {"NestedNameIsNoCatalogue", {{"LANGUAGE", "fr/x"}}, "fr/x", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LangCase. Failure reports then show the case's name instead of a dump of the struct.
void PrintTo(const LangCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs in this process: detectLang is expected to answer from the environment as it is at the
// call, without Init.
class DetectLang : public testing::TestWithParam<LangCase> {};

TEST_P(DetectLang, PicksTheCode) {
  // A named object, so that it lives to the end of the test; an unnamed temporary would restore
  // the environment before detectLang is called.
  ScopedLocaleEnv env(GetParam().env);
  EXPECT_EQ(detectLang(), GetParam().code);
}

// The lambda replaces the default numbering, giving names such as
// Environments/DetectLang.PicksTheCode/LangSpanish.
INSTANTIATE_TEST_SUITE_P(Environments, DetectLang, testing::ValuesIn(kLangCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Runs the probe with exactly the given locale variables and returns what it
// printed: "lang" -> the active language, and each asked text -> T(text).
std::map<std::string, std::string> probe(const Env& env, const std::vector<std::string>& texts) {
  // The child starts from the whole inherited environment, so that settings it may need to run,
  // such as library paths, are kept; the locale variables are then taken out and replaced by the
  // case's.
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  for (const char* name : kVars) penv.remove(name);
  for (const auto& [name, value] : env) {
    penv.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  QProcess p;
  p.setProcessEnvironment(penv);
  // The texts go as a list of arguments and not through a shell, so spaces, quotes and the "%s" of
  // a text arrive unchanged.
  QStringList args;
  for (const auto& t : texts) args << QString::fromStdString(t);
  p.start(QString::fromStdString(tembro::support::TestPath("TEMBRO_TEST_I18N_PROBE")), args);
  std::map<std::string, std::string> out;
  // The wait comes first, because the exit status and code mean something only once the process
  // has ended. It gives up after 30 seconds, and also returns false when the program could not be
  // started.
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    // ADD_FAILURE is used because an ASSERT macro cannot stand in a function that returns a value.
    // The empty map returned next makes the caller stop at its check for "lang".
    ADD_FAILURE() << "probe failed: " << p.readAllStandardError().toStdString();
    return out;
  }
  const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
  for (const QByteArray& line : lines) {
    // The first tab divides key from value: "Play\tLecture" has it at 4, giving "Play" and
    // "Lecture". The empty piece after the last newline has no tab and is skipped. "lang\t" with
    // no language still makes an entry, with an empty value.
    const qsizetype tab = line.indexOf('\t');
    if (tab < 0) continue;
    out[line.left(tab).toStdString()] = line.mid(tab + 1).toStdString();
  }
  return out;
}

// Uses the same cases as DetectLang, but looks at the catalogue that Init ends up with rather than
// at the code.
class InitAndT : public testing::TestWithParam<LangCase> {};

TEST_P(InitAndT, TranslatesTheWindowTexts) {
  const LangCase& c = GetParam();
  std::vector<std::string> texts;
  // The whole vocabulary is asked in a single run, so a case costs one child process and not one
  // per word.
  for (const Word& w : kWords) texts.emplace_back(w.msgid);
  texts.emplace_back("Not in any catalogue");
  // Shows that T leaves conversion marks alone and does no formatting itself.
  texts.emplace_back("%s (%d events)");

  const auto got = probe(c.env, texts);
  // Stops here when the probe failed; the at() calls below would throw on a missing key.
  ASSERT_TRUE(got.count("lang"));
  EXPECT_EQ(got.at("lang"), c.catalog);
  for (const Word& w : kWords) {
    // Both "en" and "" lead to the English column.
    const char* want = c.catalog == "es" ? w.es : c.catalog == "fr" ? w.fr : w.en;
    ASSERT_TRUE(got.count(w.msgid)) << w.msgid;
    EXPECT_EQ(got.at(w.msgid), want) << w.msgid;
  }
  EXPECT_EQ(got.at("Not in any catalogue"), "Not in any catalogue");
  EXPECT_EQ(got.at("%s (%d events)"), "%s (%d events)");
}

INSTANTIATE_TEST_SUITE_P(Environments, InitAndT, testing::ValuesIn(kLangCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(T, BeforeInitReturnsTheTextItself) {
  // This process never calls Init.
  EXPECT_EQ(ActiveLanguage(), "");
  // Holds in whatever order the tests run, because InitAndT calls Init in the child only.
  EXPECT_EQ(T("Play"), "Play");
  EXPECT_EQ(T(""), "");
  EXPECT_EQ(T("Reproducir"), "Reproducir");
}

// The catalogues as they are built into the program, byte for byte.
std::string expectedCatalogue(const std::string& lang) {
  // The entry with the empty msgid is the PO header. The doubled backslash puts a backslash and an
  // "n" into the file, so the line reads "Language: es\n" within its quotes, followed by a real
  // newline.
  std::string po = "msgid \"\"\nmsgstr \"\"\n\"Language: " + lang + "\\n\"\n";
  for (const Word& w : kWords) {
    const char* text = lang == "es" ? w.es : lang == "fr" ? w.fr : w.en;
    po += std::string("\nmsgid \"") + w.msgid + "\"\nmsgstr \"" + text + "\"\n";
  }
  return po;
}

TEST(BuiltInCatalogues, ExactFilesUnderLocales) {
  // Sizes in bytes of UTF-8, where an accented letter counts as two. An entry adds 20 bytes to its
  // msgid and text: the row for "C" takes 22 bytes in English and 23 in Spanish, where the text is
  // "Do". These numbers do not follow from kWords, so an edit made alike in the table and the
  // catalogues still has to be confirmed here.
  const std::map<std::string, qint64> sizes = {{"en", 5500}, {"es", 5823}, {"fr", 5882}};
  // The whole listing is compared, in QDir's default order by name, so a stray extra folder fails
  // as well as a missing one.
  EXPECT_EQ(QDir(QStringLiteral(":/locales")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"en", "es", "fr"}));
  for (const auto& [lang, size] : sizes) {
    const QString dir = QStringLiteral(":/locales/") + QString::fromStdString(lang);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"default.po"});
    QFile f(dir + QStringLiteral("/default.po"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << lang;
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes.size(), size) << lang;
    EXPECT_EQ(bytes.toStdString(), expectedCatalogue(lang)) << lang;
    // The three bytes are the UTF-8 form of the single ellipsis character, U+2026.
    EXPECT_EQ(bytes.indexOf("\xE2\x80\xA6"), -1) << "ellipsis must be three full stops";
  }
  // Resource paths are case-sensitive, which is why the LetterCaseKept case ends without a
  // catalogue.
  EXPECT_FALSE(QFile::exists(QStringLiteral(":/locales/ES/default.po")));
}

}  // namespace
}  // namespace tembro::i18n
