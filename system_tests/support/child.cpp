/*
 * Runs programs as child processes and measures them through /proc. Waiting is polling: a
 * condition is tested, then pump() runs the Qt event loop for a few milliseconds, which is when
 * QProcess takes in output and notices an exit. Output gathers in one growing buffer, so a
 * condition can search all text printed so far.
 */
#include "system_tests/support/child.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace station_testing {

void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool waitUntil(const std::function<bool()>& seen, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!seen()) {
    if (clock.elapsed() > limitMs) {
      return false;
    }
    pump(5);
  }
  return true;
}

Child::Child(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment) {
  process_.setProcessEnvironment(environment);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(program, arguments);
  process_.waitForStarted();
}

Child::~Child() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished();
  }
}

const QString& Child::output() {
  output_ += QString::fromUtf8(process_.readAll());
  return output_;
}

bool Child::waitFor(const std::function<bool()>& seen, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!seen()) {
    // The state changes while pump() runs and seen() is tested again before this line, so output
    // printed just before an exit still counts.
    if (!running() || clock.elapsed() > limitMs) {
      return false;
    }
    pump(2);
  }
  return true;
}

std::optional<int> Child::waitForExit(int limitMs) {
  if (running() && !process_.waitForFinished(limitMs)) {
    return std::nullopt;
  }
  // Moves what the program printed last into the buffer before the exit is judged.
  output();
  if (process_.exitStatus() != QProcess::NormalExit) {
    return std::nullopt;
  }
  return process_.exitCode();
}

std::optional<int> Child::terminate() {
  // processId() is 0 when nothing runs, and kill() with 0 would signal the caller's own process
  // group.
  if (running()) {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  }
  return waitForExit(kExitLimitMs);
}

double Child::residentMb() const {
  QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
  if (!status.open(QIODevice::ReadOnly)) {
    return 0;
  }
  static const QRegularExpression line(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
  const auto match = line.match(QString::fromLatin1(status.readAll()));
  // The kernel's kB is 1024 bytes: 100000 kB gives 102.4 MB.
  return match.hasMatch() ? match.captured(1).toDouble() * 1024 / 1e6 : 0;
}

double Child::privateMb() const {
  QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(process_.processId()));
  if (!rollup.open(QIODevice::ReadOnly)) {
    return 0;
  }
  static const QRegularExpression line(QStringLiteral("Private_(?:Clean|Dirty):\\s+(\\d+) kB"));
  double kb = 0;
  auto matches = line.globalMatch(QString::fromLatin1(rollup.readAll()));
  while (matches.hasNext()) {
    kb += matches.next().captured(1).toDouble();
  }
  return kb * 1024 / 1e6;
}

double Child::cpuSeconds() const {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
  if (!stat.open(QIODevice::ReadOnly)) {
    return 0;
  }
  // The fields after the command name, which may hold spaces, start with the state (field 3).
  const QByteArray text = stat.readAll();
  // Searching for the last ')' copes with a command name that itself holds one; + 2 skips it and
  // the space after.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  constexpr int kUserTime = 14 - 3;
  constexpr int kSystemTime = 15 - 3;
  if (fields.size() <= kSystemTime) {
    return 0;
  }
  // Both are clock ticks: 250 + 50 at 100 ticks a second is 3 s.
  return (fields[kUserTime].toDouble() + fields[kSystemTime].toDouble()) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace station_testing
