#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/errors/error_types.h"
#include "tools/simdrone/sim_vehicle.h"

namespace simdrone {

// One line per message that reached the drone from the station, for a test outside the process
// to read as it grows:
//   <seconds> manual <roll> <pitch> <yaw> <thrust>     a manual control (id 11), sticks -1 ... 1
//   <seconds> data <id>                                 any other data message
//   <seconds> request <id> <seq> [name=value ...]       a request copy and its integer fields
// The stamp is the system's monotonic clock (CLOCK_MONOTONIC) in seconds, the clock every
// process on the machine reads alike.
[[nodiscard]] std::string receiptLine(const RecordedFrame& frame, bool request, double seconds);

// Writes the lines to a file, each flushed as it is written.
class ReceiptLog {
 public:
  [[nodiscard]] static common::Result<std::unique_ptr<ReceiptLog>> open(const std::string& path);
  struct Opened {};
  ReceiptLog(Opened /*from open*/, std::FILE* file) : file_(file) {}

  void write(const RecordedFrame& frame, bool request);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace simdrone
