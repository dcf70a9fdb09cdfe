#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/hid_parser.h"

namespace host {

// A HID parser working from the device's report descriptor, with the system parser's semantics:
// global items (pushed and popped) against local items that reset after each main item, signed
// logical limits, usage ranges spread over a report count with the last usage repeated, extended
// usages that carry their page, report ids, bit fields packed little-endian, and variable and
// array inputs. One-bit variable fields and arrays are buttons; wider variable fields are values.
class DescriptorHidParser final : public HidParser {
 public:
  // Nothing when the descriptor is malformed or describes reports beyond what a device can send.
  [[nodiscard]] static std::optional<DescriptorHidParser> parse(
      std::span<const std::uint8_t> descriptor);

  // Whether input reports carry a report-id byte of their own on the wire.
  [[nodiscard]] bool usesReportIds() const noexcept { return usesReportIds_; }

  [[nodiscard]] std::optional<HidCaps> caps() const override { return caps_; }
  [[nodiscard]] std::optional<std::vector<HidValueCaps>> inputValueCaps() const override {
    return valueCaps_;
  }
  [[nodiscard]] std::uint32_t maxUsageListLength(std::uint16_t usagePage) const override;
  [[nodiscard]] std::optional<std::uint32_t> usageValue(
      std::uint16_t usagePage, std::uint16_t usage,
      std::span<const std::uint8_t> report) const override;
  [[nodiscard]] std::optional<std::vector<std::uint16_t>> usages(
      std::uint16_t usagePage, std::span<const std::uint8_t> report,
      std::uint32_t maxUsages) const override;

 private:
  // A usage or a range of usages; the page sits in the high 16 bits.
  struct UsageItem {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
  };
  struct Field {
    std::uint8_t reportId = 0;
    std::uint32_t bitOffset = 0;  // from the start of the report, its id byte included
    std::uint32_t bitSize = 0;
    std::uint32_t count = 0;
    std::int32_t logicalMin = 0;
    std::int32_t logicalMax = 0;
    bool isArray = false;
    bool isButton = false;
    std::vector<UsageItem> usages;
  };
  DescriptorHidParser() = default;

  [[nodiscard]] static std::optional<std::uint32_t> usageAt(const Field& field, std::uint64_t index,
                                                            bool repeatLast);
  [[nodiscard]] static std::optional<std::uint64_t> indexOf(const Field& field,
                                                            std::uint32_t usage);
  [[nodiscard]] static bool hasPage(const Field& field, std::uint16_t usagePage);

  std::vector<Field> fields_;
  std::vector<HidValueCaps> valueCaps_;
  HidCaps caps_;
  bool usesReportIds_ = false;
};

}  // namespace host
