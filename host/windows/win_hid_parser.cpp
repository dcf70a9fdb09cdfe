/*
 * Answers questions about a HID device and its input reports by handing a private copy of the
 * device's preparsed data to the system's HidP functions. The constructor fills that copy once and
 * the const queries only read it. Empty storage counts as a device without data: the queries then
 * answer with nothing, or with 0 for the list length, and do not call the parser. A parser status
 * other than success also becomes an empty optional. For usages the caller supplies the room, for
 * which maxUsageListLength gives the parser's upper bound.
 */
#ifdef _WIN32

#include "host/windows/win_hid_parser.h"

#include <windows.h>

// The toolchain's HID headers lack C linkage guards.
extern "C" {
#include <hidusage.h>

// Needs the usage types above.
#include <hidpi.h>
}

#include <cstring>
#include <limits>

namespace host {

namespace {

// The parser reads but never writes the report; its interface just is not const-correct.
PCHAR reportBytes(std::span<const std::uint8_t> report) {
  return reinterpret_cast<PCHAR>(const_cast<std::uint8_t*>(report.data()));
}

// The parser takes its data as a mutable pointer but does not write through it either.
PHIDP_PREPARSED_DATA preparsed(const std::vector<std::uint64_t>& storage) {
  return reinterpret_cast<PHIDP_PREPARSED_DATA>(const_cast<std::uint64_t*>(storage.data()));
}

// The parser takes the report length as a 32-bit ULONG, while a span's size has 64 bits in a
// 64-bit build. Without this check the casts below could pass a truncated length.
bool fitsUlong(std::span<const std::uint8_t> report) {
  return report.size() <= std::numeric_limits<ULONG>::max();
}

}  // namespace

// Rounds the byte count up to whole 8-byte words: 20 bytes give (20 + 7) / 8 = 3 words, whose last
// four bytes stay zero.
WinHidParser::WinHidParser(std::span<const std::uint8_t> preparsedData)
    : storage_((preparsedData.size() + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)) {
  // An empty span or vector may hold a null pointer, which memcpy must not get even for zero
  // bytes.
  if (!preparsedData.empty()) {
    std::memcpy(storage_.data(), preparsedData.data(), preparsedData.size());
  }
}

std::optional<HidCaps> WinHidParser::caps() const {
  HIDP_CAPS caps{};
  if (storage_.empty() || HidP_GetCaps(preparsed(storage_), &caps) != HIDP_STATUS_SUCCESS) {
    return std::nullopt;
  }
  return HidCaps{.usagePage = caps.UsagePage,
                 .usage = caps.Usage,
                 .inputReportByteLength = caps.InputReportByteLength,
                 .numberInputButtonCaps = caps.NumberInputButtonCaps,
                 .numberInputValueCaps = caps.NumberInputValueCaps};
}

std::optional<std::vector<HidValueCaps>> WinHidParser::inputValueCaps() const {
  const std::optional<HidCaps> deviceCaps = caps();
  if (!deviceCaps) {
    return std::nullopt;
  }
  std::vector<HIDP_VALUE_CAPS> valueCaps(deviceCaps->numberInputValueCaps);
  // Goes in as the room in the array and comes back as the number of entries filled.
  USHORT length = deviceCaps->numberInputValueCaps;
  // A device without input values skips the call and gets an empty list, which callers can tell
  // from a failure.
  if (length > 0 && HidP_GetValueCaps(HidP_Input, valueCaps.data(), &length, preparsed(storage_)) !=
                        HIDP_STATUS_SUCCESS) {
    return std::nullopt;
  }
  std::vector<HidValueCaps> result;
  result.reserve(length);
  // The second bound keeps the reads inside the array whatever length came back.
  for (USHORT i = 0; i < length && i < valueCaps.size(); ++i) {
    const HIDP_VALUE_CAPS& cap = valueCaps[i];
    // Range and NotRange share a union, and IsRange tells which one holds. A single usage is
    // returned as a range of one, so 0x30 gives usageMin and usageMax 0x30.
    const bool isRange = cap.IsRange != FALSE;
    result.push_back({.usagePage = cap.UsagePage,
                      .reportId = cap.ReportID,
                      .isRange = isRange,
                      .usageMin = isRange ? cap.Range.UsageMin : cap.NotRange.Usage,
                      .usageMax = isRange ? cap.Range.UsageMax : cap.NotRange.Usage,
                      .logicalMin = cap.LogicalMin,
                      .logicalMax = cap.LogicalMax,
                      .bitSize = cap.BitSize});
  }
  return result;
}

std::uint32_t WinHidParser::maxUsageListLength(std::uint16_t usagePage) const {
  if (storage_.empty()) {
    return 0;
  }
  return HidP_MaxUsageListLength(HidP_Input, usagePage, preparsed(storage_));
}

// The 0 after the usage page is the link collection and means that the whole report is searched.
// The value comes back as the field's raw bits without sign extension, so a field with a negative
// logical minimum still needs that from the caller.
std::optional<std::uint32_t> WinHidParser::usageValue(std::uint16_t usagePage, std::uint16_t usage,
                                                      std::span<const std::uint8_t> report) const {
  ULONG value = 0;
  if (storage_.empty() || !fitsUlong(report) ||
      HidP_GetUsageValue(HidP_Input, usagePage, 0, usage, &value, preparsed(storage_),
                         reportBytes(report),
                         static_cast<ULONG>(report.size())) != HIDP_STATUS_SUCCESS) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Lists the buttons of the page that are on in this report. Too small a maxUsages makes the parser
// fail, so the caller gets nothing rather than a shortened list.
std::optional<std::vector<std::uint16_t>> WinHidParser::usages(std::uint16_t usagePage,
                                                               std::span<const std::uint8_t> report,
                                                               std::uint32_t maxUsages) const {
  if (storage_.empty() || !fitsUlong(report)) {
    return std::nullopt;
  }
  std::vector<USAGE> list(maxUsages);
  ULONG length = maxUsages;  // in: room in the list; out: usages written
  if (HidP_GetUsages(HidP_Input, usagePage, 0, list.data(), &length, preparsed(storage_),
                     reportBytes(report),
                     static_cast<ULONG>(report.size())) != HIDP_STATUS_SUCCESS ||
      length > list.size()) {
    return std::nullopt;
  }
  // Only the first `length` entries were written; the check above keeps the end iterator inside
  // the list.
  return std::vector<std::uint16_t>(list.begin(), list.begin() + length);
}

}  // namespace host

#endif  // _WIN32
