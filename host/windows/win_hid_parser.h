#pragma once

#ifdef _WIN32

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/hid_parser.h"

namespace host {

// The system's HID parser over a device's preparsed data.
class WinHidParser final : public HidParser {
 public:
  // The preparsed data as the raw-input device information returned it.
  explicit WinHidParser(std::span<const std::uint8_t> preparsedData);

  [[nodiscard]] std::optional<HidCaps> caps() const override;
  [[nodiscard]] std::optional<std::vector<HidValueCaps>> inputValueCaps() const override;
  [[nodiscard]] std::uint32_t maxUsageListLength(std::uint16_t usagePage) const override;
  [[nodiscard]] std::optional<std::uint32_t> usageValue(
      std::uint16_t usagePage, std::uint16_t usage,
      std::span<const std::uint8_t> report) const override;
  [[nodiscard]] std::optional<std::vector<std::uint16_t>> usages(
      std::uint16_t usagePage, std::span<const std::uint8_t> report,
      std::uint32_t maxUsages) const override;

 private:
  // 8-byte aligned, as the parser's structures need.
  std::vector<std::uint64_t> storage_;
};

}  // namespace host

#endif  // _WIN32
