/*
 * Checks how raw telemetry numbers, flag bits, address bytes and radio blocks turn into the text
 * the panel shows, calling the formatters directly with no window or provider container. The table
 * tests pair an input or its formatted text with the exact string expected and chiefly pin the
 * edges: rounding, unit changes and inputs that have no value to show. The radio test serializes
 * real messages first, so decoding is checked against the same wire format.
 */
#include "lumvane/app/telemetry/telemetry_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumvane::telemetry {
namespace {

// The buffer is sized before the call because serialize fills the bytes it is given. It returns a
// value only on failure, so an empty result means success.
std::vector<std::uint8_t> bytesOf(const zaddle::Serializable& message) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(message.serializedSize()));
  EXPECT_FALSE(message.serialize(bytes).has_value());
  return bytes;
}

TEST(TelemetryFormat, VehicleValues) {
  struct Case {
    std::string shown;
    std::string expected;
  };
  // Accuracy comes in millimetres and its unit is picked before rounding: 999 is still below a
  // metre, so 99.9 cm reads "100 cm", not "1.0 m". 65535 means no figure, while 0 is a real one.
  const std::vector<Case> cases{
      {formatVolts(16800), "16.80 V"},     {formatVolts(0), "0.00 V"},
      {formatAmperes(-150), "-1.50 A"},    {formatCelsius(2550), "25.5 \u00B0C"},
      {formatCelsius(-5), "-0.1 \u00B0C"}, {formatPercent(97.5), "97.5 %"},
      {formatPercent(std::nullopt), "--"}, {formatAccuracy(65535), "--"},
      {formatAccuracy(1500), "1.5 m"},     {formatAccuracy(1000), "1.0 m"},
      {formatAccuracy(999), "100 cm"},     {formatAccuracy(250), "25 cm"},
      {formatAccuracy(0), "0 cm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, c.expected);
  }
}

TEST(TelemetryFormat, BatteryFlagsListTheNamedBitsInOrderOrNothing) {
  struct Case {
    std::int64_t bits;
    std::optional<std::string> expected;
  };
  // 33 is 1 + 32, the first and the sixth flag; 63 sets all six. With only unnamed bits set there
  // is no text at all, rather than empty braces.
  const std::vector<Case> cases{
      {0, std::nullopt},
      {33, "{hot | warning}"},
      {63, "{hot | cold | internal_error | misusage | charge | warning}"},
      {64, std::nullopt},  // a bit without a name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatBatteryFlags(korvesta::BatteryFlagsBrief(c.bits)), c.expected) << c.bits;
  }
}

TEST(TelemetryFormat, AddressesAndInterfaceTypes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  // The byte count picks the notation: 4 for IPv4, 16 for IPv6, 6 for a hardware address. IPv6
  // groups lose leading zeros (02 1a gives "21a") but runs of zero groups are not shortened to
  // "::".
  const std::vector<Case> cases{
      {{10, 0, 0, 5}, "10.0.0.5"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e},
       "fe80:0:0:0:21a:2bff:fe3c:4d5e"},
      {std::vector<std::uint8_t>(16, 0), "0:0:0:0:0:0:0:0"},
      {{0x00, 0x1b, 0x2c, 0xab, 0x0f, 0xff}, "00:1b:2c:ab:0f:ff"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatIp(c.bytes), c.expected);
  }
  EXPECT_EQ(interfaceTypeText(korvesta::NetworkInterfaceType::kWifi), "WIFI");
  EXPECT_EQ(interfaceTypeText(static_cast<korvesta::NetworkInterfaceType>(7)), "UNKNOWN(7)");
}

TEST(TelemetryFormat, LinkFigures) {
  struct Case {
    std::string shown;
    std::string expected;
  };
  // Sizes step by 1024 and the unit is chosen before rounding, so 1048575 stays "1024.0 KB" and
  // one byte more gives "1.0 MB". TB is the largest unit, hence 2048.0 TB. Zero bitrate or round
  // trip reads "--", but a round trip of 1 microsecond is a value and reads "0.0 ms".
  const std::vector<Case> cases{
      {formatRate(12800), "12.5 KB"},
      {formatTotal(512), "0.5 KB"},
      {formatTotal(1023), "1.0 KB"},
      {formatTotal(1048575), "1024.0 KB"},
      {formatTotal(1048576), "1.0 MB"},
      {formatTotal(std::int64_t{1} << 51), "2048.0 TB"},
      {formatNodeAddr(0x1F), "0x0000001F"},
      {formatNodeAddr(0xABCDEF12), "0xABCDEF12"},
      {formatBitrate(0), "--"},
      {formatBitrate(999999), "1000 kbit/s"},
      {formatBitrate(1000000), "1.0 Mbit/s"},
      {formatBitrate(2500), "3 kbit/s"},
      {formatRoundtrip(0), "--"},
      {formatRoundtrip(1), "0.0 ms"},
      {formatRoundtrip(12345), "12.3 ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, c.expected);
  }
}

// The arguments are mask, bit and width. The width must be checked before shifting, since shifting
// a 64-bit value by 64 is undefined in C++. Bit 8 of 0x1FF is set, yet reads clear at width 8.
TEST(TelemetryFormat, MaskBitsPastTheWidthReadClear) {
  EXPECT_TRUE(maskBit(0xFFFFFFFF, 31, 32));
  EXPECT_FALSE(maskBit(0xFFFFFFFF, 32, 32));
  EXPECT_FALSE(maskBit(-1, 40, 32));
  EXPECT_TRUE(maskBit(0x80, 7, 8));
  EXPECT_FALSE(maskBit(0x1FF, 8, 8));
  EXPECT_FALSE(maskBit(-1, 64, 64));
}

TEST(TelemetryFormat, RadioLinesOfWifiAndLte) {
  korvesta::WifiStats wifi;
  wifi.snr = 30;
  wifi.rssi = -55;
  wifi.bitrate = 1000;
  // In hertz: 5,180,000,000 / 1,000,000 gives the 5180.0 MHz expected below. The bitrate set above
  // has no place in the line.
  wifi.frequency = 5'180'000'000.0;
  korvesta::NetworkInterface wifiInterface;
  wifiInterface.interfaceType = korvesta::NetworkInterfaceType::kWifi;
  wifiInterface.specificData = bytesOf(wifi);
  EXPECT_EQ(decodeSpecificData(wifiInterface).text, "SNR 30 dB  RSSI -55 dBm  5180.0 MHz");

  korvesta::LteStats lte;
  lte.snr = -3;
  lte.rssi = -90;
  lte.activeBand = "B20";
  korvesta::NetworkInterface lteInterface;
  lteInterface.interfaceType = korvesta::NetworkInterfaceType::kLte;
  lteInterface.specificData = bytesOf(lte);
  EXPECT_EQ(decodeSpecificData(lteInterface).text, "SNR -3 dB  RSSI -90 dBm  B20");

  // A block too short to decode gives an error and no partial text.
  korvesta::NetworkInterface shortWifi = wifiInterface;
  shortWifi.specificData.resize(9);
  const RadioLine broken = decodeSpecificData(shortWifi);
  EXPECT_EQ(broken.text, "");
  ASSERT_TRUE(broken.error.has_value());

  // No bytes at all is not an error, unlike a short block. Nor are WiFi bytes on an Ethernet
  // interface.
  korvesta::NetworkInterface empty = wifiInterface;
  empty.specificData.clear();
  EXPECT_EQ(decodeSpecificData(empty).text, "");
  EXPECT_FALSE(decodeSpecificData(empty).error.has_value());
  korvesta::NetworkInterface eth = wifiInterface;
  eth.interfaceType = korvesta::NetworkInterfaceType::kEth;
  EXPECT_FALSE(decodeSpecificData(eth).error.has_value());
}

}  // namespace
}  // namespace lumvane::telemetry
