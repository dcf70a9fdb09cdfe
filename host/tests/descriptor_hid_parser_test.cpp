/*
 * Feeds report descriptors to the parser, checks the capabilities it derives, then decodes sample
 * reports with the result. Sample reports start with a report id byte, 0 when the descriptor
 * declares no ids, so field data begins at bit 8. A query answers with an empty optional when the
 * report cannot supply the field, which the tests keep apart from a zero value or an empty button
 * list.
 */
#include "host/descriptor_hid_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/tests/test_descriptors.h"

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Usages = std::vector<std::uint16_t>;

constexpr std::uint16_t kDesktop = kGenericDesktopPage;

// A failed parse is recorded and the parser of an empty descriptor is returned, so the test does
// not dereference an empty optional. EXPECT is used because ASSERT cannot leave a function that
// returns a value.
DescriptorHidParser parsed(std::span<const std::uint8_t> descriptor) {
  auto parser = DescriptorHidParser::parse(descriptor);
  EXPECT_TRUE(parser.has_value());
  return parser ? std::move(*parser) : *DescriptorHidParser::parse({});
}

struct ValueCheck {
  std::uint16_t page;
  std::uint16_t usage;
  std::optional<std::uint32_t> raw;
};

void expectValues(const DescriptorHidParser& parser, const Bytes& report,
                  const std::vector<ValueCheck>& checks) {
  for (const ValueCheck& check : checks) {
    EXPECT_EQ(parser.usageValue(check.page, check.usage, report), check.raw)
        << "usage " << check.usage;
  }
}

TEST(DescriptorHidParser, GamePadWithHatAndTwelveButtons) {
  const DescriptorHidParser parser = parsed(testing::kGamePadDescriptor);
  const HidCaps caps = *parser.caps();
  EXPECT_EQ(caps.usagePage, kDesktop);
  EXPECT_EQ(caps.usage, 0x05);
  EXPECT_EQ(caps.inputReportByteLength, 7);
  EXPECT_EQ(caps.numberInputButtonCaps, 1);
  EXPECT_FALSE(parser.usesReportIds());
  EXPECT_EQ(parser.maxUsageListLength(kButtonPage), 12U);
  EXPECT_EQ(parser.maxUsageListLength(kDesktop), 0U);

  const std::vector<HidValueCaps> valueCaps = *parser.inputValueCaps();
  ASSERT_EQ(valueCaps.size(), 5U);
  EXPECT_EQ(caps.numberInputValueCaps, 5);
  const Usages usages = {0x30, 0x31, 0x32, 0x35, 0x39};
  for (std::size_t i = 0; i < usages.size(); ++i) {
    EXPECT_EQ(valueCaps[i].usagePage, kDesktop);
    EXPECT_FALSE(valueCaps[i].isRange);
    EXPECT_EQ(valueCaps[i].usageMin, usages[i]);
    EXPECT_EQ(valueCaps[i].logicalMin, 0);
    EXPECT_EQ(valueCaps[i].logicalMax, i < 4 ? 255 : 7);
    EXPECT_EQ(valueCaps[i].bitSize, i < 4 ? 8 : 4);
  }

  // Hat 2, buttons 1 and 3 in the high nibble, buttons 5 and 12 in the last byte.
  const Bytes report = {0x00, 0x00, 0x80, 0xFF, 0x7F, 0x52, 0x81};
  expectValues(parser, report,
               {{kDesktop, 0x30, 0x00},
                {kDesktop, 0x31, 0x80},
                {kDesktop, 0x32, 0xFF},
                {kDesktop, 0x35, 0x7F},
                {kDesktop, 0x39, 2},
                {kDesktop, 0x33, std::nullopt},
                {kButtonPage, 0x01, std::nullopt}});
  EXPECT_EQ(parser.usages(kButtonPage, report, 12), (Usages{1, 3, 5, 12}));
  EXPECT_EQ(parser.usages(kButtonPage, report, 3), std::nullopt);  // list too short
  EXPECT_EQ(parser.usages(kDesktop, report, 12), std::nullopt);

  // 0x0F puts 15 in the hat's four bits, outside its logical 0 to 7, and the parser still returns
  // it. The button bits are readable and clear, so the list is empty rather than absent.
  const Bytes released = {0x00, 0x01, 0x02, 0x03, 0x04, 0x0F, 0x00};
  EXPECT_EQ(parser.usageValue(kDesktop, 0x39, released), 0x0FU);
  EXPECT_EQ(parser.usages(kButtonPage, released, 12), Usages{});

  // Another report id, or a report cut short, cannot be decoded.
  const Bytes otherId = {0x01, 0x00, 0x80, 0xFF, 0x7F, 0x52, 0x81};
  EXPECT_EQ(parser.usageValue(kDesktop, 0x30, otherId), std::nullopt);
  EXPECT_EQ(parser.usages(kButtonPage, otherId, 12), std::nullopt);
  // Y lies wholly in byte 2 and is still readable; Z would need byte 3. The buttons need bytes 5
  // and 6, and their list is refused as a whole.
  const Bytes shortReport = {0x00, 0x11, 0x22};
  expectValues(parser, shortReport, {{kDesktop, 0x31, 0x22}, {kDesktop, 0x32, std::nullopt}});
  EXPECT_EQ(parser.usages(kButtonPage, shortReport, 12), std::nullopt);
  EXPECT_EQ(parser.usageValue(kDesktop, 0x30, {}), std::nullopt);
}

TEST(DescriptorHidParser, JoystickWithReportIds) {
  const DescriptorHidParser parser = parsed(testing::kJoystickDescriptor);
  const HidCaps caps = *parser.caps();
  EXPECT_EQ(caps.usage, 0x04);
  EXPECT_EQ(caps.inputReportByteLength, 9);
  EXPECT_EQ(caps.numberInputValueCaps, 6);  // the vendor bytes included
  EXPECT_TRUE(parser.usesReportIds());
  EXPECT_EQ(parser.maxUsageListLength(kButtonPage), 8U);
  const auto valueCaps = *parser.inputValueCaps();
  EXPECT_EQ(valueCaps[0].reportId, 1);
  EXPECT_EQ(valueCaps[0].logicalMax, 1023);
  EXPECT_EQ(valueCaps[4].usageMin, 0x39);
  EXPECT_EQ(valueCaps[4].logicalMin, 1);

  // X 1023, Y 512, twist 0x80, throttle 0x10, hat 3 under set padding bits, buttons 2 and 3.
  const Bytes stick = {0x01, 0xFF, 0x03, 0x00, 0x02, 0x80, 0x10, 0xF3, 0x06};
  // Multi-byte fields are little-endian: 0xFF, 0x03 is 0x03FF, or 1023, and 0x00, 0x02 is 512.
  expectValues(parser, stick,
               {{kDesktop, 0x30, 1023},
                {kDesktop, 0x31, 512},
                {kDesktop, 0x35, 0x80},
                {kDesktop, 0x32, 0x10},
                {kDesktop, 0x39, 3}});
  EXPECT_EQ(parser.usages(kButtonPage, stick, 8), (Usages{2, 3}));

  // The leading id picks the layout: report 2 carries the vendor usage, so X and the buttons,
  // which belong to report 1, have no value in it.
  const Bytes vendor = {0x02, 0x09, 0x09, 0x09, 0x09};
  expectValues(parser, vendor, {{kDesktop, 0x30, std::nullopt}, {0xFF00, 0x01, 0x09}});
  EXPECT_EQ(parser.usages(kButtonPage, vendor, 8), std::nullopt);
}

TEST(DescriptorHidParser, SignedAxesAndButtonArray) {
  const DescriptorHidParser parser = parsed(testing::kSignedPadDescriptor);
  const HidCaps caps = *parser.caps();
  EXPECT_EQ(caps.inputReportByteLength, 9);
  EXPECT_EQ(caps.numberInputValueCaps, 5);
  // A button array holds usage numbers in slots, so the list length is the two slots and not the
  // number of buttons.
  EXPECT_EQ(parser.maxUsageListLength(kButtonPage), 2U);
  const auto valueCaps = *parser.inputValueCaps();
  EXPECT_EQ(valueCaps[0].logicalMin, -127);
  EXPECT_EQ(valueCaps[0].logicalMax, 127);
  EXPECT_EQ(valueCaps[4].usageMin, 0x35);
  EXPECT_EQ(valueCaps[4].logicalMin, -2048);
  EXPECT_EQ(valueCaps[4].logicalMax, 2047);
  EXPECT_EQ(valueCaps[4].bitSize, 12);

  // Raw bits come back as they are: sign extension is the reader's business.
  const Bytes report = {0x00, 0x81, 0x7F, 0x00, 0xFF, 0x00, 0xA8, 0x03, 0x0E};
  // The 12-bit Rz takes byte 5 and the low nibble of byte 6: 0x00 and 0x8 make 0x800, which a
  // reader extending the sign from bit 11 sees as -2048.
  expectValues(parser, report,
               {{kDesktop, 0x30, 0x81},
                {kDesktop, 0x31, 0x7F},
                {kDesktop, 0x33, 0x00},
                {kDesktop, 0x34, 0xFF},
                {kDesktop, 0x35, 0x800}});

  struct ArrayCase {
    std::uint8_t first;
    std::uint8_t second;
    Usages expected;
  };
  // Slot value 0 means no button, 17 is dropped while 16 is kept, and a number in both slots is
  // listed twice.
  for (const ArrayCase& c :
       std::vector<ArrayCase>{{3, 14, {3, 14}}, {0, 0, {}}, {17, 16, {16}}, {5, 5, {5, 5}}}) {
    const Bytes buttons = {0x00, 0, 0, 0, 0, 0, 0, c.first, c.second};
    EXPECT_EQ(parser.usages(kButtonPage, buttons, 2), c.expected) << int{c.first};
  }
}

TEST(DescriptorHidParser, GlobalStackExtendedUsagesAndRepeatedLastUsage) {
  // Usages 1 to 3 cover five one-bit fields, so the last usage repeats for the fourth and fifth.
  // The four-byte Usage item carries its own page in the upper half, which overrides the Button
  // page in force. The padding item inherits a count of 1, giving 5 + 8 + 4 + 7 = 24 bits, three
  // bytes after the id.
  const Bytes descriptor = {
      0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,  // Generic Desktop, Game Pad, Application
      0xA4,                                // Push
      0x05, 0x09, 0x19, 0x01, 0x29, 0x03,  // Button page, usages 1 to 3
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x05, 0x81, 0x02,  // five bits: 1, 2, 3, 3, 3
      0x0B, 0x33, 0x00, 0x01, 0x00,                                // Usage (Generic Desktop Rx)
      0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,        // Rx, 8 bits
      0xB4,                                                        // Pop: Generic Desktop again
      0x09, 0x31, 0x15, 0x00, 0x25, 0x0F, 0x75, 0x04, 0x95, 0x01, 0x81, 0x02,  // Y, 4 bits
      0xFE, 0x02, 0x00, 0xAA, 0xBB,  // a long item, skipped
      0x75, 0x07, 0x81, 0x03,        // padding
      0xC0,
  };
  const DescriptorHidParser parser = parsed(descriptor);
  EXPECT_EQ(parser.caps()->inputReportByteLength, 4);
  EXPECT_EQ(parser.maxUsageListLength(kButtonPage), 5U);

  // Buttons at bits 8-12 (first and last set), Rx 0xA5 at bits 13-20, Y 11 at bits 21-24.
  const Bytes report = {0x00, 0xB1, 0x74, 0x01};
  // Rx spans two bytes: the top three bits of 0xB1 give 5 and the low five of 0x74 give 20, so 5 +
  // 20 * 8 = 165, or 0xA5. Y takes 3 from the top of 0x74 and 8 from bit 0 of 0x01.
  expectValues(parser, report, {{kDesktop, 0x33, 0xA5}, {kDesktop, 0x31, 11}});
  // Bits 8 and 12 are the first and fifth fields, hence usages 1 and 3.
  EXPECT_EQ(parser.usages(kButtonPage, report, 5), (Usages{1, 3}));
}

TEST(DescriptorHidParser, RejectsMalformedDescriptors) {
  // The overlong report asks for 65536 fields of 32 bits, or 262144 bytes. The stack case uses
  // parentheses to build 33 Push items; braces would make a two-byte descriptor.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"item cut short", {0x05}},
      {"long item cut short", {0xFE, 0x05, 0x00, 0x01}},
      {"pop without push", {0xB4}},
      {"end without collection", {0xC0}},
      {"report id 0", {0x85, 0x00}},
      {"report longer than a device can send",
       {0x75, 0x20, 0x97, 0x00, 0x00, 0x01, 0x00, 0x09, 0x30, 0x81, 0x02}},
      {"global stack too deep", Bytes(33, 0xA4)},
  };
  for (const auto& [name, descriptor] : cases) {
    EXPECT_FALSE(DescriptorHidParser::parse(descriptor).has_value()) << name;
  }
  EXPECT_TRUE(DescriptorHidParser::parse({}).has_value());
}

}  // namespace
}  // namespace host
