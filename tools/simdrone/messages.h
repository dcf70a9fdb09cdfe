#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/simdrone/wire.h"

namespace simdrone {

// The drone's own message codecs: each message is a table of named fields, written from the
// published layouts, and a record holds the values by field name. Integers of every width are
// held as int64 (a u64 keeps its bit pattern), floats as double.
enum class FieldKind : std::uint8_t {
  u8,
  i8,
  u16,
  i16,
  u32,
  i32,
  u64,
  i64,
  f32,
  f64,
  string,  // u32 count, then UTF-8 bytes
  bytes,   // u32 count, then the bytes
  listU8,  // u32 count, then one byte per item
  list,    // u32 count, then records of `item`
};

struct Layout;

struct Field {
  std::string name;
  FieldKind kind = FieldKind::u8;
  // More than 1: a fixed array of that many scalars.
  int count = 1;
  const Layout* item = nullptr;
};

struct Layout {
  std::string name;
  std::uint8_t id = 0;
  std::vector<Field> fields;
};

struct Record;
using Value = std::variant<std::int64_t, double, std::string, Bytes, std::vector<std::int64_t>,
                           std::vector<double>, std::vector<Record>>;

struct Record {
  std::map<std::string, Value> values;

  // Integer and float fields read as 0 while unset.
  [[nodiscard]] std::int64_t integer(const std::string& name) const;
  [[nodiscard]] double real(const std::string& name) const;
  [[nodiscard]] const Bytes& bytes(const std::string& name) const;
  [[nodiscard]] std::string text(const std::string& name) const;
  Record& set(const std::string& name, Value value);
};

// Unset fields are written as zero or empty.
[[nodiscard]] Bytes encode(const Layout& layout, const Record& record);
[[nodiscard]] Frame frameOf(const Layout& layout, const Record& record);

struct DecodedRecord {
  Record record;
  std::size_t consumed = 0;
};
// Nothing when the bytes end before the layout does (extra bytes are left alone).
[[nodiscard]] std::optional<DecodedRecord> decode(const Layout& layout,
                                                  std::span<const std::uint8_t> bytes);

// The layouts simdrone speaks, by class name as the published layouts call them.
namespace layouts {
extern const Layout heartbeat;
extern const Layout vehiclePosition;
extern const Layout vehicleStatus;
extern const Layout telemetryStats;
extern const Layout gimbalCameraStatus;
extern const Layout statusText;
extern const Layout vehicleDevicesStatus;
extern const Layout cameraState;
extern const Layout videoState;
extern const Layout cameraSetStream;
extern const Layout vehicleManualControl;
extern const Layout setTargetLla;
extern const Layout cameraManualControl;
extern const Layout systemCommand;
extern const Layout ack;
extern const Layout startTracking;
extern const Layout nodeConfigEraseRequest;
extern const Layout parameterRequest;
extern const Layout parameterValue;
extern const Layout parameterUpdate;
extern const Layout parameterAck;
extern const Layout binaryData;
extern const Layout binaryDataAck;
extern const Layout missionStart;
extern const Layout missionStartAck;
extern const Layout vehicleSensorDescription;
extern const Layout vehicleDeviceDescription;
extern const Layout vehicleDevicesDescription;
extern const Layout vehicleDevicesDescriptionRequest;
extern const Layout hover;
extern const Layout pass;
extern const Layout networkInterfaceIp;
extern const Layout networkInterface;
extern const Layout networkStatus;
extern const Layout wifiStats;
// Video-link messages: an id space of their own, inside the frames of the video stream.
extern const Layout videoData;
extern const Layout streamStats;
}  // namespace layouts

// Every layout above, by class name.
[[nodiscard]] const Layout* layoutNamed(std::string_view className);

// FNV-1a over 64 bits, the hash a mission block is checked against.
[[nodiscard]] std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);

// One item of a mission block: Hover (item id 1) or Pass (2), framed as id, u32 size, payload.
struct MissionItem {
  std::uint8_t itemId = 0;
  Record fields;
};
// Nothing when an item is cut short or has an unknown id.
[[nodiscard]] std::optional<std::vector<MissionItem>> parseMission(
    std::span<const std::uint8_t> block);

}  // namespace simdrone
