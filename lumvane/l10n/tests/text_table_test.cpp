/*
 * Guards the text table in English, Spanish and Arabic. Some tests walk the whole catalog and
 * check rules that hold for each key, such as matching placeholders and a text in each language;
 * others compare chosen texts character by character. Both read the raw patterns, with
 * placeholders still in braces, through the catalog's accessor. The last test calls the generated
 * methods instead, to see values put in their places.
 */
#include "app_text_catalog.h"
#include "lumvane/l10n/app_localizations.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace lumvane {
namespace {

const AppLocalizationsEn english;
const AppLocalizationsEs spanish;
const AppLocalizationsAr arabic;
// Points at the three objects above, which therefore have to be defined before it in this file.
const std::array<const AppLocalizations*, 3> kLanguages{&english, &spanish, &arabic};

// Finds a catalog entry by a linear search over the keys.
const AppTextEntry& entry(std::string_view key) {
  for (const AppTextEntry& candidate : kAppTextCatalog) {
    if (key == candidate.key) {
      return candidate;
    }
  }
  // A fatal assertion cannot be used in a function that returns a value, so an unknown key is
  // recorded as a failure and the first entry stands in to keep the reference valid. The caller
  // then goes on and compares the wrong text, so one mistyped key can show up as two failures.
  ADD_FAILURE() << "no key " << key;
  return kAppTextCatalog.front();
}

// The text of a key as written in the table, placeholders in braces.
std::string pattern(const AppLocalizations& texts, std::string_view key) {
  return entry(key).pattern(texts).toStdString();
}

// Collects the names between braces, without the braces: "{mapDone}/{mapTotal} map" gives mapDone
// and mapTotal. The result is a set, so neither order nor repetition counts.
QSet<QString> placeholdersIn(const QString& text) {
  static const QRegularExpression placeholder(QStringLiteral(R"(\{(\w+)\})"));
  QSet<QString> names;
  for (const auto& match : placeholder.globalMatch(text)) {
    names.insert(match.captured(1));
  }
  return names;
}

TEST(TextTable, EveryKeyHasThreeTextsWithItsPlaceholders) {
  std::set<std::string> keys;
  int composed = 0;
  for (const AppTextEntry& item : kAppTextCatalog) {
    // Inserting a key that is already present returns false, which is how a duplicate is caught.
    EXPECT_TRUE(keys.insert(item.key).second) << item.key;
    const QSet<QString> declared(item.placeholders.begin(), item.placeholders.end());
    // Counts the entries that take at least one value, not the placeholders themselves.
    composed += declared.isEmpty() ? 0 : 1;
    for (const AppLocalizations* texts : kLanguages) {
      const QString text = item.pattern(*texts);
      EXPECT_FALSE(text.trimmed().isEmpty())
          << item.key << " " << texts->localeName().toStdString();
      // A translation may move its placeholders, as Arabic does when it puts a name after the
      // verb, but it may not drop, rename or add one. A misspelt name fails here because it
      // differs from the declared one.
      EXPECT_EQ(placeholdersIn(text), declared)
          << item.key << " " << texts->localeName().toStdString();
    }
  }
  // Both totals are literal, so a change to the table has to be matched here. A new plain text
  // raises only the first number; a new text with a placeholder raises both.
  EXPECT_EQ(keys.size(), 247U);
  EXPECT_EQ(composed, 18);
}

TEST(TextTable, LocaleNames) {
  EXPECT_EQ(english.localeName().toStdString(), "en");
  EXPECT_EQ(spanish.localeName().toStdString(), "es");
  EXPECT_EQ(arabic.localeName().toStdString(), "ar");
}

TEST(TextTable, SpanishEqualsEnglishOnlyForTheListedKeys) {
  // Keys whose Spanish wording is meant to be the same as the English, for example "Motor
  // {number}".
  const std::set<std::string> sameInSpanish{"bitrate",          "batteryTemp",     "batteryFlags",
                                            "motorNumber",      "columnOnline",    "columnWarning",
                                            "columnCalibrated", "videoGateHeader", "hudBattery",
                                            "hudAltitude",      "levelError",      "levelInfo"};
  for (const AppTextEntry& item : kAppTextCatalog) {
    // The check works both ways. An unlisted key whose Spanish is still the English text fails,
    // and so does a listed key whose two texts have come to differ, so the list has to follow the
    // table.
    EXPECT_EQ(item.pattern(spanish) == item.pattern(english), sameInSpanish.contains(item.key))
        << item.key;
  }
}

TEST(TextTable, EveryArabicTextIsWrittenInArabic) {
  // The range is the Unicode block for Arabic. One character from it is enough, so texts that also
  // hold Latin units such as "MiB" or placeholder names still pass.
  static const QRegularExpression arabicLetter(QStringLiteral(u"[\u0600-\u06FF]"));
  for (const AppTextEntry& item : kAppTextCatalog) {
    EXPECT_TRUE(item.pattern(arabic).contains(arabicLetter)) << item.key;
  }
}

TEST(TextTable, EnglishTextsAreExact) {
  struct Case {
    const char* key;
    const char* text;
  };
  // Look-alike characters count as different: "Exporting" ends in the single character U+2026, but
  // "Select interface..." ends in three full stops. The escapes keep such differences visible when
  // a row is edited. Placeholders stay in braces because the patterns are compared before any
  // value is filled in.
  const Case cases[] = {
      {"waitingForData", "Waiting for data\u2026"},
      {"pressKey", "Press key\u2026"},
      {"exporting", "Exporting\u2026"},
      {"searchParameters", "Search parameters\u2026"},
      {"selectInterfaceHint", "Select interface..."},
      {"loadingInterfaces", "Loading interfaces..."},
      {"keyboardBindingHint",
       "Click a binding then press any letter key (A\u2013Z). Press Esc to cancel."},
      {"debugModeConsoleOnly", "debug mode \u2014 console only"},
      {"gamepadFlightHeading", "Gamepad / Joystick \u2014 Flight"},
      {"gamepadGimbalHeading", "Gamepad / Joystick \u2014 Camera Gimbal"},
      {"gamepadCameraButtonsHeading", "Gamepad / Joystick \u2014 Camera Buttons"},
      {"gamepadManualModesHeading", "Gamepad / Joystick \u2014 Manual Drone Modes"},
      {"transportLogSubtitle", "Ring-buffer message log - configure size and download"},
      {"cameraSensitivityUnit", "deg / tick  (0.5 \u2192 10\u00B0/s)"},
      {"gamepadFlightHint",
       "Enter the axis ID or press \U0001F3AE then move the joystick axis to detect it "
       "automatically. Enable Invert if the axis direction is reversed."},
      {"gamepadGimbalHint",
       "Hold the Camera Mode button and move the right stick (roll/pitch) to pan and tilt the "
       "camera. Alternatively, assign dedicated axes below. Press \U0001F3AE to auto-detect by "
       "moving the axis."},
      {"gamepadCameraButtonsHint",
       "Press \U0001F3AE next to a binding then press the joystick button to assign it. Set to -1 "
       "to disable."},
      {"gamepadManualModesHint",
       "Press \U0001F3AE next to a binding then press the joystick button to assign it."},
      {"interfaceNoLongerAvailable",
       "Interface \"{interfaceName}\" is no longer available. Please select another."},
      {"noSectorsDownloaded", "No sectors downloaded.\nTap + to select an area."},
      {"logFileNotCreatedYet", "Log file does not exist yet:\n{path}"},
      {"sectorDownloadProgress",
       "{percent}% \u00B7 {terrainDone}/{terrainTotal} terrain \u00B7 {mapDone}/{mapTotal} map"},
      {"sectorTileSummary",
       "{terrainTiles} terrain tiles \u00B7 {mapTiles} map tiles \u00B7 {size}"},
      {"bufferCurrentSetting",
       "Current setting: {sizeMb} MiB \u2014 oldest messages are dropped when the buffer is "
       "full."},
      {"exportHint",
       "Exports the current ring-buffer contents as a .ulg file to the system downloads / "
       "documents folder."},
      {"registratorTimeoutLabel", "Default timeout (registrator_default_timeout), sec"},
      {"invalidBufferSize", "Buffer size must be between 1 and 4096 MiB"},
      {"unnamed", "(unnamed)"},
      {"rttMinMax", "RTT min/max"},
      {"hudVerticalSpeed", "V.SPD"},
      {"columnOnline", "ONLN"},
      {"tapFirstCorner", "Tap the 1st corner on the map"},
      {"confirmProceedMessage", "Are you sure you want to proceed?"},
      {"interfaceSelectionPrompt", "Select a network interface to communicate with the copter"},
      {"gnssAttitudeMode", "Attitude mode"},
      {"attitudeMode", "Attitude mode"},
      {"apply", "Apply"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern(english, c.key), c.text) << c.key;
  }
}

TEST(TextTable, GivenSpanishAndArabicTextsAreExact) {
  struct Case {
    const char* key;
    const char* spanish;
    const char* arabic;
  };
  // The two attitude mode keys show why keys with equal wording cannot be merged. English and
  // Arabic use one text for both, but Spanish has "Modo de actitud" for one and "Modo actitud" for
  // the other.
  const Case cases[] = {
      {"sectorDownloadProgress",
       "{percent}% · {terrainDone}/{terrainTotal} terreno · {mapDone}/{mapTotal} mapa",
       "{percent}% · {terrainDone}/{terrainTotal} تضاريس · {mapDone}/{mapTotal} خريطة"},
      {"sectorTileSummary",
       "{terrainTiles} teselas de terreno · {mapTiles} teselas de mapa · {size}",
       "{terrainTiles} بلاطات تضاريس · {mapTiles} بلاطات خريطة · {size}"},
      {"motorNumber", "Motor {number}", "المحرك {number}"},
      {"loadSectorsFailed", "Error al cargar sectores: {error}", "فشل تحميل القطاعات: {error}"},
      {"interfaceNoLongerAvailable",
       "La interfaz \"{interfaceName}\" ya no está disponible. Seleccione otra.",
       "الواجهة \"{interfaceName}\" لم تعد متاحة. الرجاء اختيار أخرى."},
      {"entriesCount", "{count} entradas", "{count} عنصر"},
      {"gamepadButtonShort", "bot {button}", "زر {button}"},
      {"logFileNotCreatedYet", "El archivo de registro aún no existe:\n{path}",
       "ملف السجل غير موجود بعد:\n{path}"},
      {"modifiedCount", "{count} modificados", "{count} معدَّل"},
      {"parameterResetToDefault", "{name} restablecido al valor predeterminado",
       "تمت إعادة {name} إلى القيمة الافتراضية"},
      {"parameterUpdated", "{name} actualizado", "تم تحديث {name}"},
      {"loadInterfacesFailed", "Error al cargar interfaces: {error}",
       "فشل تحميل الواجهات: {error}"},
      {"bufferCurrentSetting",
       "Configuración actual: {sizeMb} MiB — los mensajes más antiguos se descartan cuando el "
       "búfer está lleno.",
       "الإعداد الحالي: {sizeMb} MiB — تُحذف أقدم الرسائل عندما يمتلئ المخزن."},
      {"exportFailed", "Error al exportar: {error}", "فشل التصدير: {error}"},
      {"logSaved", "Registro guardado: {path}", "تم حفظ السجل: {path}"},
      {"loadLogsFailed", "Error al cargar registros: {error}", "فشل تحميل السجلات: {error}"},
      {"messagesRecorded", "{count} mensajes registrados", "تم تسجيل {count} رسالة"},
      {"gnssAttitudeMode", "Modo de actitud", "وضع الاتجاه"},
      {"attitudeMode", "Modo actitud", "وضع الاتجاه"},
  };
  // Both languages are checked for each row without stopping, so a wrong Spanish text does not
  // hide a wrong Arabic one.
  for (const auto& c : cases) {
    EXPECT_EQ(pattern(spanish, c.key), c.spanish) << c.key;
    EXPECT_EQ(pattern(arabic, c.key), c.arabic) << c.key;
  }
}

TEST(TextTable, ComposedTextsPlaceTheirValues) {
  struct Case {
    const char* name;
    // Already composed when the table is built; the loop at the end only compares.
    QString text;
    const char* expected;
  };
  // Used with several counted texts, which have no separate singular: one entry reads "1 entries".
  const QString one = QStringLiteral("1");
  const QString path = QStringLiteral("C:/Users/op/logs/app.log");
  // Values go in by position and are all strings, so the compiler would not notice two swapped
  // ones. The first row uses five different numbers for that reason: 40, 3, 9, 12, 30 have to give
  // "40% · 3/9 terreno · 12/30 mapa". In the row with "{mapTiles}" as a value, filling the slots
  // one after another over the growing text would turn that value into "7", so inserted values
  // must not be searched again.
  const Case cases[] = {
      {"arguments in table order",
       spanish.sectorDownloadProgress(QStringLiteral("40"), QStringLiteral("3"),
                                      QStringLiteral("9"), QStringLiteral("12"),
                                      QStringLiteral("30")),
       "40% · 3/9 terreno · 12/30 mapa"},
      {"Arabic puts the name after the verb", arabic.parameterUpdated(QStringLiteral("ATC_RAT")),
       "تم تحديث ATC_RAT"},
      {"English puts the name first", english.parameterResetToDefault(QStringLiteral("ATC_RAT")),
       "ATC_RAT reset to default"},
      {"Arabic count in mid sentence", arabic.messagesRecorded(one), "تم تسجيل 1 رسالة"},
      {"a count of one keeps the wording", english.entriesCount(one), "1 entries"},
      {"a count of one keeps the wording", spanish.modifiedCount(one), "1 modificados"},
      {"line break before the path", english.logFileNotCreatedYet(path),
       "Log file does not exist yet:\nC:/Users/op/logs/app.log"},
      {"line break before the path", arabic.logFileNotCreatedYet(path),
       "ملف السجل غير موجود بعد:\nC:/Users/op/logs/app.log"},
      {"a value that looks like a placeholder stays as it is",
       english.sectorTileSummary(QStringLiteral("{mapTiles}"), QStringLiteral("7"),
                                 QStringLiteral("{size}")),
       "{mapTiles} terrain tiles · 7 map tiles · {size}"},
      {"an empty value", english.exportFailed(QString()), "Export failed: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.toStdString(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace lumvane
