// The baseline of the start-up benchmark: a bare Qt Quick window made the way the host makes its
// own (frameless, over the whole screen, one QML root), printing its first frame's time the way
// the host logs it. Runs until it is terminated.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <atomic>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  const QGuiApplication app(argc, argv);
  QQuickWindow window;
  window.setFlags(Qt::Window | Qt::FramelessWindowHint);
  window.setColor(QColor::fromRgba(0xFF0E0E0E));
  window.setGeometry(QGuiApplication::primaryScreen()->geometry());
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nRectangle { color: '#0E0E0E' }", QUrl());
  const std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  if (!root) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  root->setParentItem(window.contentItem());
  root->setSize(window.contentItem()->size());
  std::atomic<bool> seen{false};
  QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [&] {
        if (!seen.exchange(true)) {
          std::printf("First frame drawn %lld ms after start\n",
                      static_cast<long long>(sinceStart.elapsed()));
          std::fflush(stdout);
        }
      },
      Qt::DirectConnection);
  window.show();
  return QGuiApplication::exec();
}
