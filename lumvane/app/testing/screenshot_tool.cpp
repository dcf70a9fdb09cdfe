// Renders every named screen state (or the ones named after the folder) at 1280x720 and
// 1920x1080 into PNG files in the folder given first: <state>-<width>x<height>.png.
#include <QDir>
#include <QGuiApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "lumvane/app/testing/screenshot_states.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The touch keyboard is chosen before the application exists, as the host does.
  qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
  const QGuiApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [state...]\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  const auto wanted = [&](const std::string& name) {
    if (argc == 2) {
      return true;
    }
    for (int i = 2; i < argc; ++i) {
      if (name == argv[i]) {
        return true;
      }
    }
    return false;
  };
  constexpr std::array kSizes = {QSize(1280, 720), QSize(1920, 1080)};
  int written = 0;
  for (const auto& state : lumvane::uitest::screenshotStates()) {
    if (!wanted(state.name)) {
      continue;
    }
    for (const QSize size : kSizes) {
      lumvane::uitest::UiHarness::Options options;
      options.size = size;
      if (state.configure) {
        state.configure(options);
      }
      lumvane::uitest::UiHarness ui(std::move(options));
      if (state.act) {
        state.act(ui);
      }
      // Long enough for entry animations, short of a notice's four seconds.
      ui.step(std::chrono::seconds(1));
      const QString file = folder.filePath(QStringLiteral("%1-%2x%3.png")
                                               .arg(QString::fromStdString(state.name))
                                               .arg(size.width())
                                               .arg(size.height()));
      if (!ui.savePng(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d pictures written to %s\n", written, qPrintable(folder.path()));
  return written > 0 ? 0 : 1;
}
