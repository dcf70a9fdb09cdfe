#pragma once

#ifndef _WIN32

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace host {

// SIGINT and SIGTERM become requests to close the application, one per signal, delivered on the
// event loop (the handler itself only writes a byte to a pipe). The previous handlers come back
// when this object goes. One instance per process.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> onCloseRequest);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the signals could not be caught; they then keep their default action.
  [[nodiscard]] bool isActive() const noexcept { return notifier_ != nullptr; }

 private:
  void drain();

  std::function<void()> onCloseRequest_;
  int readFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace host

#endif  // _WIN32
