#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace lumvane {

// What each frame of one window costs, on two sides, in milliseconds, newest last:
// - the GUI thread's share: polish, animations and handing the scene to the renderer, from the
//   window's update request to the end of synchronisation;
// - the render side: drawing the scene graph and swapping, from the end of synchronisation to
//   the swap.
// The render-side signals come from the render thread when the render loop has one.
class FrameTimings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(int capacity READ capacity CONSTANT)
  Q_PROPERTY(QList<double> cpuTimes READ cpuTimes NOTIFY framesChanged)
  Q_PROPERTY(QList<double> renderTimes READ renderTimes NOTIFY framesChanged)

 public:
  explicit FrameTimings(QObject* parent = nullptr);
  ~FrameTimings() override;
  FrameTimings(const FrameTimings&) = delete;
  FrameTimings& operator=(const FrameTimings&) = delete;

  [[nodiscard]] QQuickWindow* window() const { return window_; }
  // Stops watching the former window; none watches nothing and keeps the figures.
  void setWindow(QQuickWindow* window);
  [[nodiscard]] const QList<double>& cpuTimes() const noexcept { return cpuTimes_; }
  [[nodiscard]] const QList<double>& renderTimes() const noexcept { return renderTimes_; }

  // The frames kept: the oldest goes when another comes.
  static constexpr qsizetype kCapacity = 60;

  [[nodiscard]] static int capacity() noexcept { return kCapacity; }
  // Adds one frame's two figures.
  void record(double cpuMs, double renderMs);

 signals:
  void windowChanged();
  void framesChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Clock = std::chrono::steady_clock;

  static std::int64_t nowNs() noexcept;
  void beforeSynchronizing();
  void afterSynchronizing();
  void frameSwapped();

  QPointer<QQuickWindow> window_;
  QList<QMetaObject::Connection> connections_;
  QList<double> cpuTimes_;
  QList<double> renderTimes_;
  // Written on the GUI thread (the update request, a new window) and on the render thread.
  std::atomic<std::int64_t> updateRequestedNs_{0};
  std::atomic<std::int64_t> syncStartNs_{0};
  std::atomic<std::int64_t> syncEndNs_{0};
  std::atomic<std::int64_t> cpuNs_{0};
};

}  // namespace lumvane
