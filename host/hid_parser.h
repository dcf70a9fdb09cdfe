#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace host {

inline constexpr std::uint16_t kGenericDesktopPage = 0x01;
inline constexpr std::uint16_t kButtonPage = 0x09;

// What a device's description says of itself: its top-level collection and how many input
// capabilities of each kind it has.
struct HidCaps {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint16_t inputReportByteLength = 0;
  std::uint16_t numberInputButtonCaps = 0;
  std::uint16_t numberInputValueCaps = 0;
};

// One input value capability: a usage, or a range of usages, sharing logical limits and size.
struct HidValueCaps {
  std::uint16_t usagePage = 0;
  std::uint8_t reportId = 0;
  bool isRange = false;
  std::uint16_t usageMin = 0;  // the usage itself when not a range
  std::uint16_t usageMax = 0;
  std::int32_t logicalMin = 0;
  std::int32_t logicalMax = 0;
  std::uint16_t bitSize = 0;
};

// Reads a device's input capabilities and decodes its input reports. Every report starts with its
// report-id byte (0 for devices without ids). Each call may fail (nothing) the way the system's
// parser does: unknown usage, a report of another id, a report too short, a list too long.
class HidParser {
 public:
  virtual ~HidParser() = default;

  [[nodiscard]] virtual std::optional<HidCaps> caps() const = 0;
  [[nodiscard]] virtual std::optional<std::vector<HidValueCaps>> inputValueCaps() const = 0;
  // The most usages of the page that one input report can list (0 when there are none).
  [[nodiscard]] virtual std::uint32_t maxUsageListLength(std::uint16_t usagePage) const = 0;
  // The raw field bits, not sign-extended.
  [[nodiscard]] virtual std::optional<std::uint32_t> usageValue(
      std::uint16_t usagePage, std::uint16_t usage, std::span<const std::uint8_t> report) const = 0;
  // The usages of the page that are on in the report; fails when more than maxUsages.
  [[nodiscard]] virtual std::optional<std::vector<std::uint16_t>> usages(
      std::uint16_t usagePage, std::span<const std::uint8_t> report,
      std::uint32_t maxUsages) const = 0;
};

}  // namespace host
