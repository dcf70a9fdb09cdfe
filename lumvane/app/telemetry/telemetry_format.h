#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "korvesta/types/manet/network.h"
#include "korvesta/types/manet/telemetry.h"

namespace lumvane::telemetry {

// A percentage with one decimal, "97.5 %"; "--" without one.
[[nodiscard]] std::string formatPercent(std::optional<double> percent);

// Battery rows: millivolts as volts, hundredths of an ampere as amperes, hundredths of a degree.
[[nodiscard]] std::string formatVolts(std::int64_t millivolts);
[[nodiscard]] std::string formatAmperes(std::int64_t centiamperes);
[[nodiscard]] std::string formatCelsius(std::int64_t centidegrees);
// The set flags as "{hot | warning}"; none when no named flag is set (the row is left out).
[[nodiscard]] std::optional<std::string> formatBatteryFlags(
    const korvesta::BatteryFlagsBrief& flags);

// A position accuracy in millimetres: "--" for 65535, metres with one decimal from 1 m on,
// whole centimetres below.
[[nodiscard]] std::string formatAccuracy(std::int64_t millimetres);

// Raw address bytes: dotted IPv4, eight uncompressed hexadecimal groups for IPv6, else the bytes
// as two hexadecimal digits each joined by ":".
[[nodiscard]] std::string formatIp(std::span<const std::uint8_t> address);
// The interface type in upper case, "UNKNOWN(7)" for a value without a name.
[[nodiscard]] std::string interfaceTypeText(korvesta::NetworkInterfaceType type);

struct RadioLine {
  std::string text;
  // The decoder's error text when the block did not decode.
  std::optional<std::string> error;
};
// The radio line of a Wi-Fi or LTE interface's specific data; empty for other types, for empty
// data and for data that does not decode.
[[nodiscard]] RadioLine decodeSpecificData(const korvesta::NetworkInterface& interface);

// Rates and totals in binary units: "12.5 KB" (a rate's row adds "/s"), totals climbing to TB.
[[nodiscard]] std::string formatRate(double bytesPerSecond);
[[nodiscard]] std::string formatTotal(std::int64_t bytes);

// A video stream's node address as "0x0000001F".
[[nodiscard]] std::string formatNodeAddr(std::int64_t address);
// "--" for 0, whole kbit/s below 1 Mbit/s, Mbit/s with one decimal above.
[[nodiscard]] std::string formatBitrate(std::int64_t bitsPerSecond);
// Microseconds as milliseconds with one decimal; "--" for 0.
[[nodiscard]] std::string formatRoundtrip(std::int64_t microseconds);

// Bit `position` of a mask `width` bits wide; positions at or past the width read clear.
[[nodiscard]] bool maskBit(std::int64_t mask, std::size_t position, std::size_t width);

}  // namespace lumvane::telemetry
