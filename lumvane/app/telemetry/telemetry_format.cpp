/*
 * Turns raw telemetry numbers, flags, addresses and radio blocks into short display texts. The
 * functions keep no state: each scales its input to the shown unit and leaves the decimals to
 * formatFixed, while hex and maskBit serve the address and flag texts. Several use "--" where
 * there is no figure to show, and decodeSpecificData returns a failure as text beside an empty
 * line instead of throwing it.
 */
#include "lumvane/app/telemetry/telemetry_format.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/format/number_format.h"

namespace lumvane::telemetry {
namespace {

constexpr std::int64_t kNoAccuracy = 65535;

// `digits` is a minimum: shorter values are padded with zeros and longer ones are not cut, so 0x1F
// with 8 digits gives "0000001F". A 64-bit value needs at most 16 digits, which fits the buffer
// for the widths used here. A failed snprintf gives an empty text.
std::string hex(std::uint64_t value, int digits, bool upper) {
  std::array<char, 24> buffer{};
  const int written = std::snprintf(buffer.data(), buffer.size(), upper ? "%0*llX" : "%0*llx",
                                    digits, static_cast<unsigned long long>(value));
  return std::string(buffer.data(), static_cast<std::size_t>(std::max(written, 0)));
}

std::string upper(std::string text) {
  for (char& c : text) {
    // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast to unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

std::string formatPercent(std::optional<double> percent) {
  return percent ? common::formatFixed(*percent, 1) + " %" : "--";
}

std::string formatVolts(std::int64_t millivolts) {
  return common::formatFixed(static_cast<double>(millivolts) / 1000, 2) + " V";
}

std::string formatAmperes(std::int64_t centiamperes) {
  return common::formatFixed(static_cast<double>(centiamperes) / 100, 2) + " A";
}

std::string formatCelsius(std::int64_t centidegrees) {
  return common::formatFixed(static_cast<double>(centidegrees) / 100, 1) + " \u00B0C";
}

std::optional<std::string> formatBatteryFlags(const korvesta::BatteryFlagsBrief& flags) {
  static constexpr std::array<std::pair<std::int64_t, const char*>, 6> kNames{{
      {korvesta::BatteryFlagsBrief::kHot, "hot"},
      {korvesta::BatteryFlagsBrief::kCold, "cold"},
      {korvesta::BatteryFlagsBrief::kInternalError, "internal_error"},
      {korvesta::BatteryFlagsBrief::kMisusage, "misusage"},
      {korvesta::BatteryFlagsBrief::kCharge, "charge"},
      {korvesta::BatteryFlagsBrief::kWarning, "warning"},
  }};
  std::string text;
  for (const auto& [bit, name] : kNames) {
    // The constants serve as bit positions, not as ready masks; the table's order, not the bit
    // order, decides the order of the names.
    if (maskBit(flags.value(), static_cast<std::size_t>(bit), 64)) {
      text += (text.empty() ? "" : " | ") + std::string(name);
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  return "{" + text + "}";
}

std::string formatAccuracy(std::int64_t millimetres) {
  if (millimetres == kNoAccuracy) {
    return "--";
  }
  // 1500 gives 1.5 and reads "1.5 m"; 850 gives 0.85, which is below one metre and reads "85 cm".
  const double metres = static_cast<double>(millimetres) / 1000;
  if (metres >= 1) {
    return common::formatFixed(metres, 1) + " m";
  }
  return common::formatFixed(metres * 100, 0) + " cm";
}

std::string formatIp(std::span<const std::uint8_t> address) {
  std::string text;
  if (address.size() == 4) {
    for (const std::uint8_t byte : address) {
      text += (text.empty() ? "" : ".") + std::to_string(byte);
    }
    return text;
  }
  if (address.size() == 16) {
    for (std::size_t i = 0; i < 16; i += 2) {
      // Two bytes form one group, high byte first: 0x20 and 0x01 become "2001". A zero group is
      // written as "0", so the loopback address reads "0:0:0:0:0:0:0:1".
      const auto group = static_cast<std::uint64_t>((address[i] << 8) | address[i + 1]);
      text += (i == 0 ? "" : ":") + hex(group, 1, false);
    }
    return text;
  }
  for (const std::uint8_t byte : address) {
    text += (text.empty() ? "" : ":") + hex(byte, 2, false);
  }
  return text;
}

std::string interfaceTypeText(korvesta::NetworkInterfaceType type) {
  return upper(korvesta::toString(type));
}

RadioLine decodeSpecificData(const korvesta::NetworkInterface& interface) {
  const std::span<const std::uint8_t> data = interface.specificData;
  if (data.empty()) {
    return {};
  }
  // Decoding can fail in two ways, a result without a message or a thrown exception; both end as
  // an error text, so callers need only look at `error`.
  try {
    if (interface.interfaceType == korvesta::NetworkInterfaceType::kLte) {
      auto decoded = korvesta::LteStats::deserialize(data);
      if (!decoded.message) {
        return {{}, decoded.error ? decoded.error->toString() : std::string("undecodable")};
      }
      const korvesta::LteStats& lte = *decoded.message;
      return {"SNR " + std::to_string(lte.snr) + " dB  RSSI " + std::to_string(lte.rssi) +
                  " dBm  " + lte.activeBand,
              std::nullopt};
    }
    if (interface.interfaceType == korvesta::NetworkInterfaceType::kWifi) {
      auto decoded = korvesta::WifiStats::deserialize(data);
      if (!decoded.message) {
        return {{}, decoded.error ? decoded.error->toString() : std::string("undecodable")};
      }
      const korvesta::WifiStats& wifi = *decoded.message;
      return {"SNR " + std::to_string(wifi.snr) + " dB  RSSI " + std::to_string(wifi.rssi) +
                  " dBm  " + common::formatFixed(wifi.frequency / 1'000'000, 1) + " MHz",
              std::nullopt};
    }
  } catch (const std::exception& exception) {
    return {{}, std::string(exception.what())};
  }
  return {};
}

std::string formatRate(double bytesPerSecond) {
  return common::formatFixed(bytesPerSecond / 1024, 1) + " KB";
}

std::string formatTotal(std::int64_t bytes) {
  static constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};
  // The first division makes KB the smallest unit. 5368709120 bytes become 5242880 KB, then 5120
  // MB, then 5 GB and read "5.0 GB". The climb stops at TB, so larger totals just show a larger
  // number.
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return common::formatFixed(value, 1) + " " + kUnits[unit];
}

std::string formatNodeAddr(std::int64_t address) {
  // Only the low 32 bits are kept, so a negative address does not widen to 16 digits: -1 reads
  // "0xFFFFFFFF".
  return "0x" + hex(static_cast<std::uint64_t>(address) & 0xFFFFFFFFu, 8, true);
}

std::string formatBitrate(std::int64_t bitsPerSecond) {
  if (bitsPerSecond == 0) {
    return "--";
  }
  const auto value = static_cast<double>(bitsPerSecond);
  // 850000 reads "850 kbit/s" and 2500000 reads "2.5 Mbit/s".
  if (bitsPerSecond < 1'000'000) {
    return common::formatFixed(value / 1000, 0) + " kbit/s";
  }
  return common::formatFixed(value / 1'000'000, 1) + " Mbit/s";
}

std::string formatRoundtrip(std::int64_t microseconds) {
  if (microseconds == 0) {
    return "--";
  }
  return common::formatFixed(static_cast<double>(microseconds) / 1000, 1) + " ms";
}

bool maskBit(std::int64_t mask, std::size_t position, std::size_t width) {
  // Shifting a 64-bit value by 64 or more is undefined, so that limit holds whatever width the
  // caller passes. Mask 5 has positions 0 and 2 set and position 1 clear.
  if (position >= width || position >= 64) {
    return false;
  }
  return ((static_cast<std::uint64_t>(mask) >> position) & 1u) != 0;
}

}  // namespace lumvane::telemetry
