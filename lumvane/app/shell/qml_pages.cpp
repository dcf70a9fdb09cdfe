/*
 * Maps a module and page name to a QML file in the Qt resources, and searches a fixed list of
 * modules for a screen.
 */
#include "lumvane/app/shell/qml_pages.h"

#include <QFile>

#include <array>

namespace lumvane {
namespace {

// The modules whose pages the navigator and the flight screen's slots open by name.
constexpr std::array<QStringView, 7> kScreenModules = {
    u"Lumvane.Settings", u"Lumvane.Settings.Parameters",
    u"Lumvane.Flight",   u"Lumvane.Overlays",
    u"Lumvane.Map",      u"Lumvane.Video",
    u"Lumvane.Telemetry"};

// Dots become folders: Lumvane.Map with page X gives :/qt-project.org/imports/Lumvane/Map/X.qml.
QString resourcePath(QStringView uri, QStringView name) {
  QString folder = uri.toString();
  folder.replace(QLatin1Char('.'), QLatin1Char('/'));
  return QStringLiteral(":/qt-project.org/imports/") + folder + QLatin1Char('/') + name.toString() +
         QStringLiteral(".qml");
}

}  // namespace

QUrl modulePage(QStringView uri, QStringView name) {
  // The path already begins with a colon, so "qrc" completes the URL scheme.
  return QUrl(QStringLiteral("qrc") + resourcePath(uri, name));
}

QUrl screenPage(QStringView screen) {
  for (const QStringView uri : kScreenModules) {
    // The first module in list order wins if two hold the same name.
    if (QFile::exists(resourcePath(uri, screen))) {
      return modulePage(uri, screen);
    }
  }
  return {};
}

}  // namespace lumvane
