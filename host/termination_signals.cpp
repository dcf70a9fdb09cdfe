/*
 * Turns SIGINT and SIGTERM into callbacks run outside signal context. The handler writes one byte
 * to a non-blocking pipe; a socket notifier on the read end then has the event loop empty the pipe
 * and call back once per byte. The write end and the saved handlers are file-level state, because
 * a signal handler cannot be given an object.
 */
#ifndef _WIN32

#include "host/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <utility>

namespace host {

namespace {

constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};

volatile std::sig_atomic_t writeFd = -1;
std::array<struct sigaction, kSignals.size()> previous{};

extern "C" void onSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds requests enough; the byte may be dropped.
  [[maybe_unused]] const auto written = ::write(writeFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onCloseRequest)
    : onCloseRequest_(std::move(onCloseRequest)) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
    return;
  }
  readFd_ = fds[0];
  // Set before the handlers are installed, since they write to it.
  writeFd = fds[1];
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &action, &previous[i]);
  }
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { drain(); });
}

TerminationSignals::~TerminationSignals() {
  if (readFd_ < 0) {
    return;
  }
  // Restored first, so that no new signal runs the handler against a closed descriptor.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], &previous[i], nullptr);
  }
  notifier_.reset();
  ::close(writeFd);
  writeFd = -1;
  ::close(readFd_);
}

void TerminationSignals::drain() {
  char bytes[16];
  for (;;) {
    // The read end is non-blocking, so an emptied pipe returns -1 and ends the loop instead of
    // hanging it.
    const auto count = ::read(readFd_, bytes, sizeof(bytes));
    if (count <= 0) {
      return;
    }
    for (ssize_t i = 0; i < count; ++i) {
      onCloseRequest_();
    }
  }
}

}  // namespace host

#endif  // _WIN32
