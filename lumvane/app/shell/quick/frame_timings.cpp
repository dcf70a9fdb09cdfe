/*
 * Times each frame from window events and signals and keeps two durations for it. The event filter
 * notes the update request, the synchronising signals close the GUI share, and the swap closes the
 * render share. The signal handlers run on the emitting thread and pass times through atomics,
 * while the lists change only in record(), which frameSwapped() queues to this object's thread.
 */
#include "lumvane/app/shell/quick/frame_timings.h"

#include <QEvent>

namespace lumvane {

namespace {

constexpr double kNsPerMs = 1e6;

}  // namespace

FrameTimings::FrameTimings(QObject* parent) : QObject(parent) {}

FrameTimings::~FrameTimings() { setWindow(nullptr); }

std::int64_t FrameTimings::nowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void FrameTimings::setWindow(QQuickWindow* window) {
  if (window == window_) {
    return;
  }
  for (const QMetaObject::Connection& connection : connections_) {
    disconnect(connection);
  }
  connections_.clear();
  if (window_ != nullptr) {
    window_->removeEventFilter(this);
  }
  window_ = window;
  // Zero stands for "not taken", so times of the former window are not carried into the new one's
  // frames.
  updateRequestedNs_ = 0;
  syncStartNs_ = 0;
  syncEndNs_ = 0;
  if (window != nullptr) {
    window->installEventFilter(this);
    // Direct: the figures are taken on the thread that does the work.
    connections_ = {
        connect(window, &QQuickWindow::beforeSynchronizing, this,
                &FrameTimings::beforeSynchronizing, Qt::DirectConnection),
        connect(window, &QQuickWindow::afterSynchronizing, this, &FrameTimings::afterSynchronizing,
                Qt::DirectConnection),
        connect(window, &QQuickWindow::frameSwapped, this, &FrameTimings::frameSwapped,
                Qt::DirectConnection),
    };
  }
  emit windowChanged();
}

void FrameTimings::record(double cpuMs, double renderMs) {
  // Both lists drop and gain an entry together, so one index means the same frame in each.
  if (cpuTimes_.size() >= kCapacity) {
    cpuTimes_.removeFirst();
    renderTimes_.removeFirst();
  }
  cpuTimes_.append(cpuMs);
  renderTimes_.append(renderMs);
  emit framesChanged();
}

bool FrameTimings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::UpdateRequest) {
    updateRequestedNs_ = nowNs();
  }
  // False lets the event travel on to the window; the filter only observes.
  return false;
}

void FrameTimings::beforeSynchronizing() { syncStartNs_ = nowNs(); }

void FrameTimings::afterSynchronizing() {
  const std::int64_t end = nowNs();
  const std::int64_t syncStart = syncStartNs_;
  // A frame the window system asked for (an expose) has no update request: its GUI share is the
  // synchronisation alone.
  const std::int64_t requested = updateRequestedNs_.exchange(0);
  // With a request at 2 ms and synchronisation from 5 to 6 ms, the share is 4 ms; with no request,
  // or one stamped after synchronisation began, it is 1 ms.
  const std::int64_t start = requested > 0 && requested <= syncStart ? requested : syncStart;
  cpuNs_ = end - start;
  syncEndNs_ = end;
}

void FrameTimings::frameSwapped() {
  // Taking the time also clears it, so a swap without a new synchronisation records nothing.
  const std::int64_t syncEnd = syncEndNs_.exchange(0);
  if (syncEnd == 0) {
    return;
  }
  const double cpuMs = static_cast<double>(cpuNs_.load()) / kNsPerMs;
  const double renderMs = static_cast<double>(nowNs() - syncEnd) / kNsPerMs;
  // Queued because this may be the render thread, and the lists are read through properties on the
  // object's own thread.
  QMetaObject::invokeMethod(
      this, [this, cpuMs, renderMs] { record(cpuMs, renderMs); }, Qt::QueuedConnection);
}

}  // namespace lumvane

#include "moc_frame_timings.cpp"
