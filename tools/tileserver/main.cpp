// A tile server on loopback for trying the station without the internet: elevation tiles of
// seeded hills and labelled map tiles, generated on request.

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

#include "tools/tileserver/tile_server.h"

int main(int argc, char** argv) {
  // Drawing the map tiles' labels needs fonts, not a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Generated elevation and map tiles on 127.0.0.1");
  parser.addHelpOption();
  const QCommandLineOption portOption("port", "Port (0: any free one).", "port", "0");
  const QCommandLineOption seedOption("seed", "Seed of the hills.", "n", "1");
  parser.addOptions({portOption, seedOption});
  parser.process(app);

  tiles::TileServer server(parser.value(seedOption).toULongLong());
  if (!server.listen(static_cast<std::uint16_t>(parser.value(portOption).toUShort()))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
    return 1;
  }
  std::printf("tile server on http://127.0.0.1:%u\n", server.port());
  std::fflush(stdout);
  return QGuiApplication::exec();
}
