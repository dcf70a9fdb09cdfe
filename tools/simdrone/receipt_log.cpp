/*
 * Turns messages into text lines and appends them to a file that another process can read while it
 * grows. A line starts with the time stamp, then takes either the request form, with decoded
 * integer fields, or the data form, where stick positions get a shape of their own. A payload that
 * does not decode still yields a line, only a shorter one.
 */
#include "tools/simdrone/receipt_log.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <variant>

namespace simdrone {

namespace {

constexpr std::uint8_t kManualControlReceipt = 11;
// Raw stick value that prints as 1, so 2500 is written as 0.2500.
constexpr double kStickFullScale = 10000.0;

// The layouts of the requests the vehicle answers, whose integer fields a request line names.
const Layout* requestLayout(std::uint8_t id) {
  for (const auto* layout :
       {&layouts::systemCommand, &layouts::startTracking, &layouts::nodeConfigEraseRequest,
        &layouts::parameterRequest, &layouts::parameterUpdate, &layouts::binaryData,
        &layouts::missionStart, &layouts::vehicleDevicesDescriptionRequest}) {
    if (layout->id == id) {
      return layout;
    }
  }
  // An id outside the list still gets its request line, without fields.
  return nullptr;
}

std::string format(const char* pattern, auto... values) {
  std::array<char, 128> text{};
  const int written = std::snprintf(text.data(), text.size(), pattern, values...);
  // snprintf returns the length it wanted, or a negative number on error, so the clamp keeps the
  // size inside the buffer: a wanted 200 becomes 127.
  return {text.data(), static_cast<std::size_t>(std::clamp<int>(written, 0, text.size() - 1))};
}

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::string receiptLine(const RecordedFrame& frame, bool request, double seconds) {
  std::string line = format("%.6f ", seconds);
  if (request) {
    line += format("request %u %u", unsigned{frame.frame.id}, unsigned{frame.seq});
    const Layout* layout = requestLayout(frame.frame.id);
    const auto decoded = layout ? decode(*layout, frame.frame.payload) : std::nullopt;
    if (decoded) {
      // The map is sorted, so fields appear in name order, not layout order; floats, strings and
      // lists are skipped.
      for (const auto& [name, value] : decoded->record.values) {
        if (const auto* integer = std::get_if<std::int64_t>(&value)) {
          line += " " + name + "=" + std::to_string(*integer);
        }
      }
    }
    return line + "\n";
  }
  if (frame.frame.id == kManualControlReceipt) {
    const auto decoded = decode(layouts::vehicleManualControl, frame.frame.payload);
    const auto* controls =
        decoded ? std::get_if<std::vector<std::int64_t>>(&decoded->record.values.at("controls"))
                : nullptr;
    // With fewer than four controls, or a failed decode, the line falls through to "data 11".
    if (controls != nullptr && controls->size() >= 4) {
      const auto axis = [&](std::size_t i) {
        return static_cast<double>((*controls)[i]) / kStickFullScale;
      };
      return line + format("manual %.4f %.4f %.4f %.4f\n", axis(0), axis(1), axis(2), axis(3));
    }
  }
  return line + format("data %u\n", unsigned{frame.frame.id});
}

common::Result<std::unique_ptr<ReceiptLog>> ReceiptLog::open(const std::string& path) {
  // Mode "w" empties an existing file, so each open starts a new record.
  std::FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    return common::InternalError::create("cannot write the record " + path);
  }
  return std::make_unique<ReceiptLog>(Opened{}, file);
}

void ReceiptLog::write(const RecordedFrame& frame, bool request) {
  const std::string line = receiptLine(frame, request, monotonicSeconds());
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fflush(file_.get());
}

}  // namespace simdrone
