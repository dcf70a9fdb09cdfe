#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace station_testing {

// Runs the event loop for `ms`, so that every child's output and every socket is served
// meanwhile.
void pump(int ms);

// Until `seen` holds, the event loop running meanwhile; false after `limitMs`.
bool waitUntil(const std::function<bool()>& seen, int limitMs);

// A program started by a test or benchmark, killed when it goes out of scope if it still runs.
class Child {
 public:
  // How long terminate() waits for the program to end.
  static constexpr int kExitLimitMs = 15000;

  Child(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }
  [[nodiscard]] qint64 processId() const { return process_.processId(); }

  // Everything it printed so far, both channels merged.
  const QString& output();

  // Waits up to `limitMs` for `seen`, the event loop running meanwhile; false when the program
  // ended first.
  bool waitFor(const std::function<bool()>& seen, int limitMs);

  // Its exit code once it ends by itself within `limitMs`; none when it still runs or crashed.
  std::optional<int> waitForExit(int limitMs);

  // SIGTERM, the close request; its exit code, none when it did not end in time or crashed.
  std::optional<int> terminate();

  // Resident memory in MB (10^6 bytes), from the system's own account.
  [[nodiscard]] double residentMb() const;
  // Its private memory in MB: resident pages no other process maps (the shared code of
  // libraries left out).
  [[nodiscard]] double privateMb() const;
  // User and system CPU time of all its threads so far, in seconds.
  [[nodiscard]] double cpuSeconds() const;

 private:
  QProcess process_;
  QString output_;
};

}  // namespace station_testing
