/*
 * Turns a HID report descriptor into a table of input fields with their bit positions, then
 * decodes input reports against that table. parse walks the items in order, carrying global, local
 * and collection state, and gives no parser when one of its checks fails. The queries afterwards
 * need only the stored fields: the report's first byte selects fields by report ID, and a usage's
 * place in a field's list gives the bits to read, or the other way round. Reports are therefore
 * expected with an ID byte in front, which is 0 when the descriptor names no IDs.
 */
#include "host/descriptor_hid_parser.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace host {

namespace {

// Reports longer than this cannot be described to the system's parser either.
constexpr std::uint64_t kMaxReportBits =
    std::uint64_t{std::numeric_limits<std::uint16_t>::max()} * 8;
// Bounds the memory that a run of Push items can claim.
constexpr std::size_t kMaxPushDepth = 32;
constexpr std::uint8_t kLongItemPrefix = 0xFE;

enum class ItemType : std::uint8_t { main = 0, global = 1, local = 2, reserved = 3 };

namespace main_tag {
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kCollection = 0xA;
constexpr std::uint8_t kEndCollection = 0xC;
}  // namespace main_tag

namespace global_tag {
constexpr std::uint8_t kUsagePage = 0x0;
constexpr std::uint8_t kLogicalMin = 0x1;
constexpr std::uint8_t kLogicalMax = 0x2;
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;
}  // namespace global_tag

namespace local_tag {
constexpr std::uint8_t kUsage = 0x0;
constexpr std::uint8_t kUsageMin = 0x1;
constexpr std::uint8_t kUsageMax = 0x2;
}  // namespace local_tag

// Bits of an Input item's data: constant marks padding, and a clear variable bit marks an array.
constexpr std::uint32_t kInputConstant = 0x1;
constexpr std::uint32_t kInputVariable = 0x2;
constexpr std::uint32_t kApplicationCollection = 0x1;

// Stays in effect from item to item until changed. Push and Pop copy it whole, the report ID
// included.
struct Globals {
  std::uint16_t usagePage = 0;
  std::int32_t logicalMin = 0;
  std::int32_t logicalMax = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;
};

// A usage as written: a four-byte one names its page, a shorter one takes the page in effect when
// its main item comes.
struct LocalUsage {
  std::uint32_t value = 0;
  bool extended = false;
};

// Belongs to the next main item only; parse clears it after each one. A single usage is stored as
// a range whose two ends are equal.
struct Locals {
  struct Entry {
    LocalUsage min;
    LocalUsage max;
  };
  std::vector<Entry> usages;
  LocalUsage rangeMin;
  LocalUsage rangeMax;
  bool hasRangeMin = false;
  bool hasRangeMax = false;

  // The two ends may come in either order, so this runs after each and acts once both are there.
  // Clearing the flags makes the next range bring both ends anew.
  void pairRange() {
    if (hasRangeMin && hasRangeMax) {
      usages.push_back({rangeMin, rangeMax});
      hasRangeMin = false;
      hasRangeMax = false;
    }
  }
};

// Puts the page in the upper half: usage 0x30 on page 1 becomes 0x00010030.
std::uint32_t resolved(const LocalUsage& usage, std::uint16_t page) {
  return usage.extended ? usage.value : (std::uint32_t{page} << 16) | (usage.value & 0xFFFFU);
}

// Little-endian: bytes 01 02 give 0x0201. An item without data gives 0.
std::uint32_t unsignedData(std::span<const std::uint8_t> data) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    value |= std::uint32_t{data[i]} << (8U * i);
  }
  return value;
}

// Extends the sign from the item's own width: the single byte 0x81 gives (0x81 ^ 0x80) - 0x80 =
// -127. Empty data is handled apart because its sign bit would need a shift by -1.
std::int32_t signedData(std::span<const std::uint8_t> data) {
  const std::uint32_t value = unsignedData(data);
  if (data.empty() || data.size() >= 4) {
    return static_cast<std::int32_t>(value);
  }
  const std::uint32_t bits = 8U * static_cast<std::uint32_t>(data.size());
  const std::uint32_t signBit = 1U << (bits - 1U);
  return static_cast<std::int32_t>((value ^ signBit) - signBit);
}

// Reads bitSize (1 to 32) bits starting at bitOffset, least significant first.
std::optional<std::uint32_t> bitsAt(std::span<const std::uint8_t> report, std::uint64_t bitOffset,
                                    std::uint32_t bitSize) {
  // The whole span is checked here, so the loop can index the report freely.
  if (bitOffset + bitSize > std::uint64_t{report.size()} * 8) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  std::uint32_t done = 0;
  while (done < bitSize) {
    const std::uint64_t position = bitOffset + done;
    const auto shift = static_cast<std::uint32_t>(position % 8);
    // Takes what is left of the current byte or of the field, whichever is less. 10 bits from
    // offset 12 come as 4 bits from byte 1 and then 6 from byte 2.
    const std::uint32_t take = std::min(8U - shift, bitSize - done);
    const std::uint32_t bits = (std::uint32_t{report[position / 8]} >> shift) & ((1U << take) - 1U);
    value |= std::uint64_t{bits} << done;
    done += take;
  }
  return static_cast<std::uint32_t>(value);
}

// Needs a size of at least 1, which parse ensures for the fields it keeps. In 4 bits, 0xF gives 7
// - 8 = -1.
std::int64_t signedField(std::uint32_t value, std::uint32_t bitSize) {
  if (bitSize >= 32) {
    return static_cast<std::int32_t>(value);
  }
  const std::uint32_t signBit = 1U << (bitSize - 1U);
  return static_cast<std::int64_t>(value ^ signBit) - static_cast<std::int64_t>(signBit);
}

// A range written backwards counts as empty, so it takes up no index.
std::uint64_t usageCount(std::uint32_t min, std::uint32_t max) {
  return max >= min ? std::uint64_t{max} - min + 1 : 0;
}

}  // namespace

std::optional<DescriptorHidParser> DescriptorHidParser::parse(
    std::span<const std::uint8_t> descriptor) {
  DescriptorHidParser parser;
  Globals globals;
  std::vector<Globals> pushed;
  Locals locals;
  // The next free bit of each report, by report ID. Fields of different reports may interleave in
  // the descriptor, so each ID needs its own position.
  std::map<std::uint8_t, std::uint64_t> inputBits;
  std::size_t depth = 0;
  bool topLevelSeen = false;

  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    const std::uint8_t prefix = descriptor[pos];
    if (prefix == kLongItemPrefix) {
      // A long item has a prefix, a length byte and a tag byte before its data. It is stepped over
      // whole; comparing with the bytes left keeps `pos` within the descriptor.
      if (descriptor.size() - pos < 3) {
        return std::nullopt;
      }
      const std::size_t length = 3U + descriptor[pos + 1];
      if (descriptor.size() - pos < length) {
        return std::nullopt;
      }
      pos += length;
      continue;
    }
    // The two size bits are a code, not a length: 3 stands for four bytes.
    constexpr std::array<std::size_t, 4> kDataSizes{0, 1, 2, 4};
    const std::size_t dataSize = kDataSizes[prefix & 0x3U];
    if (descriptor.size() - pos - 1 < dataSize) {
      return std::nullopt;
    }
    const auto data = descriptor.subspan(pos + 1, dataSize);
    pos += 1 + dataSize;
    // Prefix 0x75 splits into one data byte, type 1 (global) and tag 7, the report size.
    const auto type = static_cast<ItemType>((prefix >> 2) & 0x3U);
    const auto tag = static_cast<std::uint8_t>(prefix >> 4);

    if (type == ItemType::global) {
      switch (tag) {
        case global_tag::kUsagePage:
          globals.usagePage = static_cast<std::uint16_t>(unsignedData(data) & 0xFFFFU);
          break;
        case global_tag::kLogicalMin:
          globals.logicalMin = signedData(data);
          break;
        case global_tag::kLogicalMax:
          globals.logicalMax = signedData(data);
          break;
        case global_tag::kReportSize:
          globals.reportSize = unsignedData(data);
          break;
        case global_tag::kReportCount:
          globals.reportCount = unsignedData(data);
          break;
        case global_tag::kReportId: {
          const std::uint32_t id = unsignedData(data);
          // 0 is refused because it stands for reports without an ID throughout the table.
          if (id == 0 || id > 0xFF) {
            return std::nullopt;
          }
          globals.reportId = static_cast<std::uint8_t>(id);
          parser.usesReportIds_ = true;
          break;
        }
        case global_tag::kPush:
          if (pushed.size() == kMaxPushDepth) {
            return std::nullopt;
          }
          pushed.push_back(globals);
          break;
        case global_tag::kPop:
          if (pushed.empty()) {
            return std::nullopt;
          }
          globals = pushed.back();
          pushed.pop_back();
          break;
        default:
          break;
      }
      continue;
    }

    if (type == ItemType::local) {
      const LocalUsage usage{unsignedData(data), dataSize == 4};
      switch (tag) {
        case local_tag::kUsage:
          locals.usages.push_back({usage, usage});
          break;
        case local_tag::kUsageMin:
          locals.rangeMin = usage;
          locals.hasRangeMin = true;
          locals.pairRange();
          break;
        case local_tag::kUsageMax:
          locals.rangeMax = usage;
          locals.hasRangeMax = true;
          locals.pairRange();
          break;
        default:
          break;
      }
      continue;
    }

    if (type != ItemType::main) {
      continue;
    }
    // Usages take the page in effect now; a range keeps the page of its minimum.
    std::vector<UsageItem> usages;
    usages.reserve(locals.usages.size());
    for (const auto& entry : locals.usages) {
      const std::uint32_t min = resolved(entry.min, globals.usagePage);
      const std::uint32_t max = (min & 0xFFFF0000U) | (entry.max.value & 0xFFFFU);
      usages.push_back({min, max});
    }
    // Cleared for every main item, also those ignored below, so that usages do not leak into the
    // next one.
    locals = {};

    switch (tag) {
      case main_tag::kInput: {
        const std::uint32_t flags = unsignedData(data);
        // Widened first: the product of two 32-bit values fits 64 bits, and adding the offset
        // below cannot wrap it either.
        const std::uint64_t bits = std::uint64_t{globals.reportSize} * globals.reportCount;
        // A report starts at bit 8, behind its ID byte. The reference points into the map, so the
        // addition at the end of the case moves this report's position on.
        auto& offset = inputBits.try_emplace(globals.reportId, 8).first->second;
        if (offset + bits > kMaxReportBits) {
          return std::nullopt;
        }
        const bool isArray = (flags & kInputVariable) == 0;
        // Padding, fields without usages and sizes that bitsAt cannot read get no entry, but their
        // bits still count below; otherwise every later field of the report would be misplaced.
        if ((flags & kInputConstant) == 0 && globals.reportSize >= 1 && globals.reportSize <= 32 &&
            globals.reportCount > 0 && !usages.empty()) {
          parser.fields_.push_back({.reportId = globals.reportId,
                                    .bitOffset = static_cast<std::uint32_t>(offset),
                                    .bitSize = globals.reportSize,
                                    .count = globals.reportCount,
                                    .logicalMin = globals.logicalMin,
                                    .logicalMax = globals.logicalMax,
                                    .isArray = isArray,
                                    .isButton = isArray || globals.reportSize == 1,
                                    .usages = std::move(usages)});
        }
        offset += bits;
        break;
      }
      case main_tag::kCollection:
        // Only the first application collection at the outermost level names the device's usage;
        // nested or later ones just change the depth.
        if (depth == 0 && !topLevelSeen && unsignedData(data) == kApplicationCollection) {
          topLevelSeen = true;
          if (!usages.empty()) {
            parser.caps_.usagePage = static_cast<std::uint16_t>(usages.front().min >> 16);
            parser.caps_.usage = static_cast<std::uint16_t>(usages.front().min & 0xFFFFU);
          }
        }
        ++depth;
        break;
      case main_tag::kEndCollection:
        if (depth == 0) {
          return std::nullopt;
        }
        --depth;
        break;
      default:
        break;
    }
  }

  std::uint64_t longestBits = 0;
  for (const auto& [id, bits] : inputBits) {
    longestBits = std::max(longestBits, bits);
  }
  // Rounds up to whole bytes: the ID byte and 12 bits of fields make 20 bits, so 3 bytes. The
  // limit on report bits keeps the result within 16 bits.
  parser.caps_.inputReportByteLength = static_cast<std::uint16_t>((longestBits + 7) / 8);

  std::uint64_t buttonCaps = 0;
  for (const Field& field : parser.fields_) {
    if (field.isButton) {
      // A button field counts once however many usages it lists, while a value field gives one
      // entry for each usage or range.
      ++buttonCaps;
      continue;
    }
    for (const UsageItem& item : field.usages) {
      parser.valueCaps_.push_back({.usagePage = static_cast<std::uint16_t>(item.min >> 16),
                                   .reportId = field.reportId,
                                   .isRange = item.min != item.max,
                                   .usageMin = static_cast<std::uint16_t>(item.min & 0xFFFFU),
                                   .usageMax = static_cast<std::uint16_t>(item.max & 0xFFFFU),
                                   .logicalMin = field.logicalMin,
                                   .logicalMax = field.logicalMax,
                                   .bitSize = static_cast<std::uint16_t>(field.bitSize)});
    }
  }
  constexpr std::uint64_t kMaxCaps = std::numeric_limits<std::uint16_t>::max();
  // Refused rather than cut, as the casts below would wrap the counts.
  if (buttonCaps > kMaxCaps || parser.valueCaps_.size() > kMaxCaps) {
    return std::nullopt;
  }
  parser.caps_.numberInputButtonCaps = static_cast<std::uint16_t>(buttonCaps);
  parser.caps_.numberInputValueCaps = static_cast<std::uint16_t>(parser.valueCaps_.size());
  return parser;
}

// Walks the ranges as one list. With ranges 1 to 3 and 8 to 9, index 4 passes the first three and
// gives 9. With `repeatLast`, an index past the end takes the last usage, as for a variable field
// with more controls than usages.
std::optional<std::uint32_t> DescriptorHidParser::usageAt(const Field& field, std::uint64_t index,
                                                          bool repeatLast) {
  for (const UsageItem& item : field.usages) {
    const std::uint64_t count = usageCount(item.min, item.max);
    if (index < count) {
      return static_cast<std::uint32_t>(item.min + index);
    }
    index -= count;
  }
  if (repeatLast && !field.usages.empty()) {
    const UsageItem& last = field.usages.back();
    if (usageCount(last.min, last.max) > 0) {
      return last.max;
    }
  }
  return std::nullopt;
}

// The inverse of usageAt without repetition: in the same ranges usage 9 gives index 4. If a usage
// is listed twice, the first place counts.
std::optional<std::uint64_t> DescriptorHidParser::indexOf(const Field& field, std::uint32_t usage) {
  std::uint64_t base = 0;
  for (const UsageItem& item : field.usages) {
    if (usage >= item.min && usage <= item.max) {
      return base + (usage - item.min);
    }
    base += usageCount(item.min, item.max);
  }
  return std::nullopt;
}

// Looking at the minimum is enough, since parse puts both ends of a range on one page.
bool DescriptorHidParser::hasPage(const Field& field, std::uint16_t usagePage) {
  return std::any_of(field.usages.begin(), field.usages.end(),
                     [usagePage](const UsageItem& item) { return (item.min >> 16) == usagePage; });
}

// An upper bound over all reports, as each element of a button field can yield at most one usage.
// The sum is held at the 32-bit maximum instead of wrapping.
std::uint32_t DescriptorHidParser::maxUsageListLength(std::uint16_t usagePage) const {
  std::uint64_t length = 0;
  for (const Field& field : fields_) {
    if (field.isButton && hasPage(field, usagePage)) {
      length += field.count;
    }
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::uint32_t> DescriptorHidParser::usageValue(
    std::uint16_t usagePage, std::uint16_t usage, std::span<const std::uint8_t> report) const {
  if (report.empty()) {
    return std::nullopt;
  }
  const std::uint32_t wanted = (std::uint32_t{usagePage} << 16) | usage;
  for (const Field& field : fields_) {
    if (field.isButton || field.reportId != report[0]) {
      continue;
    }
    const std::optional<std::uint64_t> index = indexOf(field, wanted);
    // A list may name more usages than the field has elements; such a surplus usage has no bits
    // here, so the search goes on.
    if (index && *index < field.count) {
      // The raw bits, without sign extension. With 16-bit elements from bit 8, index 1 is read
      // from bit 24.
      return bitsAt(report, field.bitOffset + *index * field.bitSize, field.bitSize);
    }
  }
  return std::nullopt;
}

// An empty list means that the page is described and nothing is on. No value means an empty or too
// short report, no button field for this page and report ID, or more than `maxUsages` usages.
std::optional<std::vector<std::uint16_t>> DescriptorHidParser::usages(
    std::uint16_t usagePage, std::span<const std::uint8_t> report, std::uint32_t maxUsages) const {
  if (report.empty()) {
    return std::nullopt;
  }
  bool described = false;
  std::vector<std::uint16_t> on;
  for (const Field& field : fields_) {
    if (!field.isButton || field.reportId != report[0] || !hasPage(field, usagePage)) {
      continue;
    }
    described = true;
    // Checked for the whole field at once, which is what lets the loop dereference bitsAt without
    // a test.
    if (field.bitOffset + std::uint64_t{field.bitSize} * field.count >
        std::uint64_t{report.size()} * 8) {
      return std::nullopt;
    }
    for (std::uint64_t i = 0; i < field.count; ++i) {
      const std::uint32_t value =
          *bitsAt(report, field.bitOffset + i * field.bitSize, field.bitSize);
      std::optional<std::uint32_t> usage;
      if (!field.isArray) {
        if (value != 0) {
          usage = usageAt(field, i, true);
        }
      } else {
        // An array lists indices into its usages; a value outside the logical range selects none.
        const std::int64_t index =
            field.logicalMin < 0 ? signedField(value, field.bitSize) : std::int64_t{value};
        if (index >= field.logicalMin && index <= field.logicalMax) {
          // Indices count from the logical minimum: with a range of 1 to 101, the value 5 selects
          // the fifth usage, index 4.
          usage = usageAt(field, static_cast<std::uint64_t>(index - field.logicalMin), false);
        }
      }
      // A field can mix pages, so each usage is tested again; usage 0 means that nothing is
      // pressed.
      if (!usage || (*usage >> 16) != usagePage || (*usage & 0xFFFFU) == 0) {
        continue;
      }
      if (on.size() >= maxUsages) {
        return std::nullopt;
      }
      on.push_back(static_cast<std::uint16_t>(*usage & 0xFFFFU));
    }
  }
  if (!described) {
    return std::nullopt;
  }
  return on;
}

}  // namespace host
