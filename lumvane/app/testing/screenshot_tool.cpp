// Renders every named screen state (or the ones named after the folder) at 1280x720 and
// 1920x1080 into PNG files in the folder given first: <state>-<width>x<height>.png. A state of a
// size of its own is rendered once, at that size.
#include <QDir>
#include <QGuiApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "lumvane/app/testing/screenshot_states.h"

namespace {

void printUsage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s <folder> [state...]\n"
               "Renders the named screen states (all of them without names) into PNG files\n"
               "<state>-<width>x<height>.png in <folder>, at 1280x720 and 1920x1080.\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      printUsage(stdout, argv[0]);
      std::printf("states:\n");
      for (const auto& state : lumvane::uitest::screenshotStates()) {
        std::printf("  %s\n", state.name.c_str());
      }
      return 0;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The touch keyboard is chosen before the application exists, as the host does.
  qputenv("QT_IM_MODULE", "qtvirtualkeyboard");
  const QGuiApplication application(argc, argv);
  // Qt has taken its own options out of the arguments: any other is unknown.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      printUsage(stderr, argv[0]);
      return 2;
    }
  }
  if (argc < 2) {
    printUsage(stderr, argv[0]);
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
    std::set<std::pair<int, int>> rendered;
    for (const QSize size : kSizes) {
      lumvane::uitest::UiHarness::Options options;
      options.size = size;
      if (state.configure) {
        state.configure(options);
      }
      if (!rendered.emplace(options.size.width(), options.size.height()).second) {
        continue;
      }
      lumvane::uitest::UiHarness ui(std::move(options));
      // The first frame, as at a start, before the operator does anything.
      static_cast<void>(ui.grab());
      ui.step();
      if (state.act) {
        state.act(ui);
      }
      // Long enough for entry animations, short of a notice's four seconds.
      ui.step(std::chrono::seconds(1));
      const QSize shown = ui.window().size();
      const QString file = folder.filePath(QStringLiteral("%1-%2x%3.png")
                                               .arg(QString::fromStdString(state.name))
                                               .arg(shown.width())
                                               .arg(shown.height()));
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
