/*
 * Replaces the HID parser and the event sink so that gamepad tests can script both ends. A test
 * lists frames of decoded values and buttons, sends one-byte reports holding a frame index, and
 * compares the texts the recorder collected. Nothing is decoded from bits: what the frame holds
 * for a usage is returned as it is, and a report that names no frame fails every value and button
 * lookup.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/gamepad_handler.h"
#include "host/hid_parser.h"

namespace host::testing {

// What one report decodes to. An absent value or button list cannot be read from it.
struct FakeFrame {
  std::map<std::uint16_t, std::uint32_t> values = {};
  // Absent means the buttons cannot be read; an empty list means they were read and none is
  // pressed. Tests write the latter as {{}}.
  std::optional<std::vector<std::uint16_t>> buttons = {};
};

// A parser over made-up capabilities whose reports are one byte: the index of the frame they hold.
class FakeHidParser final : public HidParser {
 public:
  FakeHidParser(std::vector<HidValueCaps> valueCaps, std::uint32_t buttonListLength,
                std::vector<FakeFrame> frames)
      : valueCaps_(std::move(valueCaps)),
        buttonListLength_(buttonListLength),
        frames_(std::move(frames)) {}

  [[nodiscard]] std::optional<HidCaps> caps() const override {
    return HidCaps{.usagePage = kGenericDesktopPage,
                   .usage = 0x05,
                   .inputReportByteLength = 1,
                   .numberInputButtonCaps = static_cast<std::uint16_t>(buttonListLength_ > 0),
                   .numberInputValueCaps = static_cast<std::uint16_t>(valueCaps_.size())};
  }
  [[nodiscard]] std::optional<std::vector<HidValueCaps>> inputValueCaps() const override {
    return valueCaps_;
  }
  [[nodiscard]] std::uint32_t maxUsageListLength(std::uint16_t usagePage) const override {
    return usagePage == kButtonPage ? buttonListLength_ : 0;
  }
  [[nodiscard]] std::optional<std::uint32_t> usageValue(
      std::uint16_t usagePage, std::uint16_t usage,
      std::span<const std::uint8_t> report) const override {
    const FakeFrame* frame = frameOf(report);
    if (frame == nullptr || usagePage != kGenericDesktopPage) {
      return std::nullopt;
    }
    // A usage the frame leaves out is unreadable, not 0.
    const auto it = frame->values.find(usage);
    return it == frame->values.end() ? std::nullopt : std::optional(it->second);
  }
  [[nodiscard]] std::optional<std::vector<std::uint16_t>> usages(
      std::uint16_t usagePage, std::span<const std::uint8_t> report,
      std::uint32_t maxUsages) const override {
    const FakeFrame* frame = frameOf(report);
    // A list longer than the caller's limit is refused outright, never cut: five buttons against a
    // limit of 4 give no answer.
    if (frame == nullptr || usagePage != kButtonPage || !frame->buttons ||
        frame->buttons->size() > maxUsages) {
      return std::nullopt;
    }
    return frame->buttons;
  }

 private:
  [[nodiscard]] const FakeFrame* frameOf(std::span<const std::uint8_t> report) const {
    // Exactly one byte is accepted, and the index is checked against the frames, so an empty or
    // longer report yields null.
    return report.size() == 1 && report[0] < frames_.size() ? &frames_[report[0]] : nullptr;
  }

  std::vector<HidValueCaps> valueCaps_;
  std::uint32_t buttonListLength_;
  std::vector<FakeFrame> frames_;
};

// Builds a single-usage capability on the Generic Desktop page; a test can widen it into a range
// by setting isRange and usageMax afterwards.
inline HidValueCaps valueCap(std::uint16_t usage, std::int32_t logicalMin, std::int32_t logicalMax,
                             std::uint16_t bitSize) {
  return {.usagePage = kGenericDesktopPage,
          .usageMin = usage,
          .usageMax = usage,
          .logicalMin = logicalMin,
          .logicalMax = logicalMax,
          .bitSize = bitSize};
}

// Records events as short texts ("axis 0 17 0.5000", "down 0 96") for table comparisons.
class RecordingEvents final : public GamepadEvents {
 public:
  void axisEvent(std::int32_t deviceId, std::int32_t axisId, double value) override {
    char text[64];
    // Rounding to four decimals keeps expected texts short: 1/255 becomes 0.0039.
    std::snprintf(text, sizeof text, "axis %d %d %.4f", deviceId, axisId, value);
    events.emplace_back(text);
  }
  void buttonEvent(std::int32_t deviceId, std::int32_t keyCode, bool pressed) override {
    events.push_back((pressed ? "down " : "up ") + std::to_string(deviceId) + " " +
                     std::to_string(keyCode));
  }
  // The events since the last call.
  std::vector<std::string> take() { return std::exchange(events, {}); }

  std::vector<std::string> events;
};

}  // namespace host::testing
