#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace station_testing {

// The system's monotonic clock in seconds, as the simulated drone stamps its record.
[[nodiscard]] double monotonicNow();

// One message that reached the simulated drone, from its record (`--record`).
struct Receipt {
  enum class Kind { manual, data, request };
  double at = 0;
  Kind kind = Kind::data;
  int id = 0;
  unsigned seq = 0;
  // Manual control: roll, pitch, yaw, thrust, each -1 ... 1.
  std::array<double, 4> sticks{};
  // A request's integer fields.
  std::map<std::string, long long> fields;

  [[nodiscard]] bool neutral() const {
    return sticks[0] == 0 && sticks[1] == 0 && sticks[2] == 0 && sticks[3] == 0;
  }
};

// The drone's record, read again as it grows.
class Receipts {
 public:
  explicit Receipts(QString path) : path_(std::move(path)) {}

  // Every line written so far.
  const std::vector<Receipt>& all();
  // The manual controls stamped after `since`.
  std::vector<Receipt> manualAfter(double since);
  // The distinct requests (resent copies counted once) of `id` that `match` takes.
  int requests(int id, const std::function<bool(const Receipt&)>& match);
  // The last stamp, 0 while nothing came.
  double lastAt();

 private:
  QString path_;
  qint64 read_ = 0;
  QByteArray partial_;
  std::vector<Receipt> receipts_;
};

// A system command (37) that arms (param0 1) or disarms (param0 0).
[[nodiscard]] bool isArm(const Receipt& receipt);
[[nodiscard]] bool isDisarm(const Receipt& receipt);

}  // namespace station_testing
