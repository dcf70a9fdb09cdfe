/*
 * Starts Xvfb on a random display number, trying others until one server comes up. An empty
 * display_ both keeps the search going and tells callers that no server runs.
 */
#include "system_tests/support/x_server.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace station_testing {

namespace {
constexpr int kStartLimitMs = 30000;
constexpr int kAttempts = 20;
}  // namespace

XServer::XServer() {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (program.isEmpty()) {
    return;
  }
  for (int attempt = 0; attempt < kAttempts && display_.isEmpty(); ++attempt) {
    // The upper bound is exclusive, giving 100 to 999.
    const int number = static_cast<int>(QRandomGenerator::global()->bounded(100, 1000));
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFileInfo::exists(socket) ||
        QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
      // A number in use still costs one attempt.
      continue;
    }
    auto server = std::make_unique<Child>(
        program,
        QStringList{QStringLiteral(":%1").arg(number), "-screen", "0",
                    QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight), "-nolisten", "tcp"},
        QProcessEnvironment::systemEnvironment());
    // The socket's appearance is the sign of readiness. If it fails to come, the Child goes out of
    // scope and its process is killed.
    if (server->waitFor([&] { return QFileInfo::exists(socket); }, kStartLimitMs)) {
      server_ = std::move(server);
      display_ = QStringLiteral(":%1").arg(number);
    }
  }
}

XServer::~XServer() {
  if (server_) {
    static_cast<void>(server_->terminate());
  }
}

}  // namespace station_testing
