// Arbitrary report descriptor, then arbitrary input messages, through the descriptor parser and the
// game-pad handler. Input: a 16-bit little-endian descriptor length, the descriptor, then records
// of [length][report count - 1][bytes].
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "host/descriptor_hid_parser.h"
#include "host/gamepad_handler.h"

namespace {

class CountingEvents final : public host::GamepadEvents {
 public:
  void axisEvent(std::int32_t, std::int32_t, double value) override {
    if (!(value >= -1.0 && value <= 1.0)) {
      __builtin_trap();
    }
    ++count_;
  }
  void buttonEvent(std::int32_t, std::int32_t keyCode, bool) override {
    if (keyCode < 19 || keyCode > 109) {
      __builtin_trap();
    }
    ++count_;
  }

 private:
  std::size_t count_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (input.size() < 2) {
    return 0;
  }
  const std::size_t descriptorLength =
      std::min<std::size_t>(std::size_t{input[0]} | (std::size_t{input[1]} << 8), input.size() - 2);
  auto parsed = host::DescriptorHidParser::parse(input.subspan(2, descriptorLength));
  if (!parsed) {
    return 0;
  }
  const auto parser = std::make_shared<const host::DescriptorHidParser>(std::move(*parsed));
  CountingEvents events;
  host::GamepadHandler handler(events);
  const host::GamepadHandler::ParserLoader loader = [&parser] { return parser; };

  auto rest = input.subspan(2 + descriptorLength);
  while (rest.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 2);
    const std::uint32_t count = rest[1] % 4U + 1U;
    const auto message = rest.subspan(2, length);
    handler.handleReports(1, loader, message, static_cast<std::uint32_t>(length / count), count);
    // Claims beyond what arrived must be refused, not read.
    handler.handleReports(1, loader, message, static_cast<std::uint32_t>(length + 1), 1);
    rest = rest.subspan(2 + length);
  }
  handler.releaseAll();
  handler.handleDeviceRemoved(1);
  return 0;
}
