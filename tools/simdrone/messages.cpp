/*
 * Turns records of named values into message bytes and back, driven by tables of fields instead of
 * code for each message. encode walks a layout in order and looks up each value by name; decode
 * walks the same list with a cursor, fills a record and fails as a whole when the bytes run out.
 * Lists recurse into the layout of their items. The bytes carry no names or types, so the order,
 * kind and count in a table are the wire format itself. parseMission applies decode to a block of
 * several items.
 */
#include "tools/simdrone/messages.h"

#include <array>
#include <bit>
#include <cstring>

namespace simdrone {

namespace {

using K = FieldKind;

// Gives the bytes of one scalar. Strings, bytes and lists get 0, because they carry their own
// length and are handled before any width is asked for.
int widthOf(FieldKind kind) {
  switch (kind) {
    case K::u8:
    case K::i8:
      return 1;
    case K::u16:
    case K::i16:
      return 2;
    case K::u32:
    case K::i32:
    case K::f32:
      return 4;
    case K::u64:
    case K::i64:
    case K::f64:
      return 8;
    default:
      return 0;
  }
}

bool isReal(FieldKind kind) { return kind == K::f32 || kind == K::f64; }

// The kind decides which of the two values is used; the other is ignored. Reals are written as
// their bit pattern, and for f32 the value is first rounded to float.
void putScalar(Bytes& out, FieldKind kind, std::int64_t integer, double real) {
  if (kind == K::f32) {
    putLe(out, std::bit_cast<std::uint32_t>(static_cast<float>(real)), 4);
  } else if (kind == K::f64) {
    putLe(out, std::bit_cast<std::uint64_t>(real), 8);
  } else {
    // The cast keeps the two's complement bits, so the low two bytes of -2 are 0xFFFE, which
    // Cursor::scalar reads back as -2 for an i16.
    putLe(out, static_cast<std::uint64_t>(integer), widthOf(kind));
  }
}

// Reads forward through bytes it does not own, so they have to outlive it and the spans it hands
// out. The position never passes the end, and a read that fails leaves it where it was.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    // Compares with what is left instead of adding n to the position, so a huge length read from
    // the message cannot wrap around. With 10 bytes and the position at 4, a request for 7 fails
    // because only 6 remain.
    if (bytes_.size() - position_ < n) {
      return false;
    }
    out = bytes_.subspan(position_, n);
    position_ += n;
    return true;
  }
  // Puts the lowest byte first: 34 12 in hex gives 0x1234. The width must not exceed 8, the size
  // of the result.
  bool unsignedLe(int width, std::uint64_t& value) {
    std::span<const std::uint8_t> raw;
    if (!take(static_cast<std::size_t>(width), raw)) {
      return false;
    }
    value = 0;
    for (int i = 0; i < width; ++i) {
      // The byte is widened before the shift; as an int it could not be shifted by 32 or more
      // bits.
      value |= static_cast<std::uint64_t>(raw[static_cast<std::size_t>(i)]) << (8 * i);
    }
    return true;
  }
  // Integers sign-extended where signed; floats widened.
  bool scalar(FieldKind kind, std::int64_t& integer, double& real) {
    // Only the output that fits the kind is written, so the caller has to initialise both.
    std::uint64_t raw = 0;
    if (!unsignedLe(widthOf(kind), raw)) {
      return false;
    }
    switch (kind) {
      case K::i8:
        // Narrowing to the signed type brings the sign back before the value is widened: 0xFE
        // becomes -2, not 254.
        integer = static_cast<std::int8_t>(raw);
        break;
      case K::i16:
        integer = static_cast<std::int16_t>(raw);
        break;
      case K::i32:
        integer = static_cast<std::int32_t>(raw);
        break;
      case K::f32:
        real = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
        break;
      case K::f64:
        real = std::bit_cast<double>(raw);
        break;
      default:
        // Unsigned kinds and i64 end here. A u64 above the signed maximum keeps its bits but shows
        // as a negative number.
        integer = static_cast<std::int64_t>(raw);
    }
    return true;
  }
  [[nodiscard]] std::size_t position() const noexcept { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Declared ahead because a list field calls it for its items, while it calls encodeField for its
// fields.
void encodeInto(Bytes& out, const Layout& layout, const Record& record);

// Writes one field whatever the record holds. A missing name or a value of an unsuitable type
// becomes zero or an empty sequence, so a partly filled record still gives a complete message, and
// a misspelt name goes unnoticed.
void encodeField(Bytes& out, const Field& field, const Record& record) {
  const auto found = record.values.find(field.name);
  const Value* value = found == record.values.end() ? nullptr : &found->second;
  switch (field.kind) {
    case K::string:
    case K::bytes: {
      // Text and bytes are accepted for either kind, since both are written as a length followed
      // by the raw content. "abc" takes seven bytes: four for the length 3 and one for each
      // character.
      Bytes raw;
      if (value != nullptr) {
        if (const auto* text = std::get_if<std::string>(value)) {
          raw.assign(text->begin(), text->end());
        } else if (const auto* bytes = std::get_if<Bytes>(value)) {
          raw = *bytes;
        }
      }
      putLe(out, raw.size(), 4);
      out.insert(out.end(), raw.begin(), raw.end());
      return;
    }
    case K::listU8: {
      const auto* items = value ? std::get_if<std::vector<std::int64_t>>(value) : nullptr;
      // The count is written even when there is no list, because the reader expects those four
      // bytes.
      putLe(out, items ? items->size() : 0, 4);
      if (items) {
        for (const auto item : *items) {
          putLe(out, static_cast<std::uint64_t>(item), 1);
        }
      }
      return;
    }
    case K::list: {
      const auto* items = value ? std::get_if<std::vector<Record>>(value) : nullptr;
      putLe(out, items ? items->size() : 0, 4);
      if (items) {
        for (const auto& item : *items) {
          // Items follow each other without a size of their own, so a reader can find the second
          // one only by decoding the first with the same layout.
          encodeInto(out, *field.item, item);
        }
      }
      return;
    }
    default:
      break;
  }
  // A fixed array has no count in front, so exactly field.count elements are written. A short
  // vector is filled up with zeros, extra elements are left out, and a single number is repeated:
  // for a count of 3, {5, 6} gives 5, 6, 0 while a plain 5 gives 5, 5, 5.
  for (std::size_t i = 0; i < static_cast<std::size_t>(field.count); ++i) {
    std::int64_t integer = 0;
    double real = 0;
    if (value != nullptr) {
      // Integers and reals are not converted into each other: an integer set for an f32 field
      // leaves real at 0, and 0 is what goes out.
      if (const auto* one = std::get_if<std::int64_t>(value)) {
        integer = *one;
      } else if (const auto* oneReal = std::get_if<double>(value)) {
        real = *oneReal;
      } else if (const auto* many = std::get_if<std::vector<std::int64_t>>(value)) {
        integer = i < many->size() ? (*many)[i] : 0;
      } else if (const auto* manyReal = std::get_if<std::vector<double>>(value)) {
        real = i < manyReal->size() ? (*manyReal)[i] : 0.0;
      }
    }
    putScalar(out, field.kind, integer, real);
  }
}

void encodeInto(Bytes& out, const Layout& layout, const Record& record) {
  for (const auto& field : layout.fields) {
    encodeField(out, field, record);
  }
}

bool decodeInto(Cursor& cursor, const Layout& layout, Record& record);

// Stores the field only after it was read completely. On false the record may still hold earlier
// fields, and decode discards it.
bool decodeField(Cursor& cursor, const Field& field, Record& record) {
  switch (field.kind) {
    case K::string:
    case K::bytes: {
      std::uint64_t count = 0;
      std::span<const std::uint8_t> raw;
      // take checks the length against the remaining bytes before anything is copied, so a false
      // length of some gigabytes fails without allocating them.
      if (!cursor.unsignedLe(4, count) || !cursor.take(count, raw)) {
        return false;
      }
      if (field.kind == K::string) {
        record.set(field.name, std::string(raw.begin(), raw.end()));
      } else {
        record.set(field.name, Bytes(raw.begin(), raw.end()));
      }
      return true;
    }
    case K::listU8: {
      std::uint64_t count = 0;
      std::span<const std::uint8_t> raw;
      if (!cursor.unsignedLe(4, count) || !cursor.take(count, raw)) {
        return false;
      }
      // Each byte is widened as an unsigned number, so 0xFF becomes 255.
      record.set(field.name, std::vector<std::int64_t>(raw.begin(), raw.end()));
      return true;
    }
    case K::list: {
      std::uint64_t count = 0;
      if (!cursor.unsignedLe(4, count)) {
        return false;
      }
      std::vector<Record> items;
      // Item sizes can vary, so the count cannot be checked in advance and no space is reserved
      // for it. The loop gives up at the first item that does not fit.
      for (std::uint64_t i = 0; i < count; ++i) {
        Record item;
        if (!decodeInto(cursor, *field.item, item)) {
          return false;
        }
        items.push_back(std::move(item));
      }
      record.set(field.name, std::move(items));
      return true;
    }
    default:
      break;
  }
  // Both vectors grow together to keep the loop simple; only the one that suits the kind is
  // stored.
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
  for (int i = 0; i < field.count; ++i) {
    std::int64_t integer = 0;
    double real = 0;
    if (!cursor.scalar(field.kind, integer, real)) {
      return false;
    }
    integers.push_back(integer);
    reals.push_back(real);
  }
  // A count of 1 is stored as a plain number, which Record::integer and Record::real can read;
  // other counts are stored as a vector, for which those two return 0.
  if (field.count == 1) {
    record.set(field.name, isReal(field.kind) ? Value(reals[0]) : Value(integers[0]));
  } else {
    record.set(field.name,
               isReal(field.kind) ? Value(std::move(reals)) : Value(std::move(integers)));
  }
  return true;
}

bool decodeInto(Cursor& cursor, const Layout& layout, Record& record) {
  for (const auto& field : layout.fields) {
    if (!decodeField(cursor, field, record)) {
      return false;
    }
  }
  return true;
}

// Leaves the item layout null, so it must not be used for a K::list field: encoding and decoding
// follow that pointer.
Field f(std::string name, FieldKind kind, int count = 1) {
  return Field{std::move(name), kind, count, nullptr};
}
// Keeps only the address of the item layout, which therefore has to outlive the field. The layouts
// passed below are constants at namespace level.
Field listOf(std::string name, const Layout& item) {
  return Field{std::move(name), K::list, 1, &item};
}

}  // namespace

// Returns 0 for a missing name and for a value of another type, reals included, so a caller cannot
// tell these cases from a stored 0.
std::int64_t Record::integer(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) {
    return 0;
  }
  if (const auto* value = std::get_if<std::int64_t>(&found->second)) {
    return *value;
  }
  return 0;
}

// The counterpart for reals; a stored integer gives 0 here and is not converted.
double Record::real(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) {
    return 0;
  }
  if (const auto* value = std::get_if<double>(&found->second)) {
    return *value;
  }
  return 0;
}

const Bytes& Record::bytes(const std::string& name) const {
  // One static empty value lets the function return a reference even when nothing is found. A
  // reference to a found value lasts only until that field is replaced or the record ends.
  static const Bytes kEmpty;
  const auto found = values.find(name);
  if (found == values.end()) {
    return kEmpty;
  }
  const auto* value = std::get_if<Bytes>(&found->second);
  return value ? *value : kEmpty;
}

std::string Record::text(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) {
    return {};
  }
  const auto* value = std::get_if<std::string>(&found->second);
  return value ? *value : std::string();
}

// Replaces an earlier value of the same name, and returns the record so that calls can be chained
// while building a message.
Record& Record::set(const std::string& name, Value value) {
  values.insert_or_assign(name, std::move(value));
  return *this;
}

Bytes encode(const Layout& layout, const Record& record) {
  Bytes out;
  encodeInto(out, layout, record);
  return out;
}

// The id travels beside the payload in the frame; encode itself writes no id.
Frame frameOf(const Layout& layout, const Record& record) {
  return Frame{layout.id, encode(layout, record)};
}

// Bytes left over are no error; consumed tells the caller where the layout ended. A Heartbeat
// needs 8 bytes: 7 give nothing, and 10 give a record with consumed at 8.
std::optional<DecodedRecord> decode(const Layout& layout, std::span<const std::uint8_t> bytes) {
  Cursor cursor(bytes);
  DecodedRecord decoded;
  if (!decodeInto(cursor, layout, decoded.record)) {
    return std::nullopt;
  }
  decoded.consumed = cursor.position();
  return decoded;
}

namespace layouts {
const Layout heartbeat{"Heartbeat", 1, {f("time", K::u64)}};
// A fixed 56 bytes: 8 for the time, 16 for the four position values, 12 for the velocity, 8 for
// the attitude and 12 for home. The dots in the home names are just part of the key; no nested
// record is made.
const Layout vehiclePosition{
    "VehiclePosition",
    2,
    {f("time", K::u64), f("lat", K::i32), f("lon", K::i32), f("alt_el", K::i32),
     f("alt_gnd", K::i32), f("vel_ned", K::i32, 3), f("att_q_ned", K::i16, 4),
     f("home_lla.lat", K::i32), f("home_lla.lon", K::i32), f("home_lla.alt_el", K::i32)}};
// motors_throttle has a variable length, so the fields after it have no fixed place. It starts at
// byte 28 with its count of four bytes, which puts error_flags at 32 plus the number of motors: 36
// for four motors.
const Layout vehicleStatus{"VehicleStatus",
                           5,
                           {f("bat_v", K::u16),
                            f("bat_c", K::i16),
                            f("bat_rem", K::u16),
                            f("bat_v_min", K::u16),
                            f("bat_temp", K::i16),
                            f("bat_socket_temp", K::i16),
                            f("bat_level", K::u8),
                            f("bat_flags", K::u8),
                            f("gnss_pos_acc", K::u16),
                            f("gnss_fix", K::u8),
                            f("gnss_sats", K::u8),
                            f("gnss_corr_age", K::u8),
                            f("gnss_att_mode", K::u8),
                            f("target_mode", K::u8),
                            f("current_mode", K::u8),
                            f("flags", K::u8),
                            f("flight_id", K::i32),
                            f("throttle", K::u8),
                            f("motors_throttle", K::listU8),
                            f("error_flags", K::u32),
                            f("payload_ready", K::u8),
                            f("autoland_delay", K::u8),
                            f("obstacle_status_range", K::u8),
                            f("obstacle_status_geofence", K::u8)}};
const Layout telemetryStats{"TelemetryStats",
                            7,
                            {f("addr", K::u32), f("packets_received", K::u16),
                             f("packets_skipped", K::u16), f("packets_lost", K::u16)}};
const Layout gimbalCameraStatus{
    "GimbalCameraStatus",
    10,
    {f("camera_mode", K::u8), f("x_sp", K::f32), f("y_sp", K::f32), f("zoom_sp", K::u16),
     f("att_q_ned_sp", K::i16, 4), f("zoom", K::u16), f("focus", K::u16), f("flags", K::u16),
     f("track_vec", K::f32, 3)}};
const Layout statusText{
    "StatusText", 33, {f("time", K::u64), f("severity", K::u8), f("text", K::string)}};
const Layout vehicleDevicesStatus{
    "VehicleDevicesStatus",
    244,
    {f("jetson", K::u8), f("services_online", K::u8), f("devices_online", K::u8),
     f("sensors_online", K::u32), f("sensors_ready", K::u32), f("sensors_warning", K::u32),
     f("sensors_calibrated", K::u32)}};
const Layout cameraState{"CameraState",
                         27,
                         {f("camera_type", K::u8), f("write_enabled", K::u8), f("fov_h", K::f32),
                          f("aspect_ratio", K::f32), f("deg_per_px", K::f32)}};
// Each camera state takes 14 bytes, so a message with two of them has 4 + 28 = 32 bytes.
const Layout videoState{"VideoState", 253, {listOf("camera_states", cameraState)}};
// The address and the key are fixed arrays without a count in front, which makes the message 24
// bytes long in every case.
const Layout cameraSetStream{
    "CameraSetStream",
    254,
    {f("enabled", K::u8), f("camera_type", K::u8), f("video_gate_ip", K::u8, 4),
     f("gate_port", K::u16), f("key", K::u8, 16)}};
const Layout vehicleManualControl{"VehicleManualControl", 11, {f("controls", K::i16, 4)}};
const Layout setTargetLla{
    "SetTargetLla", 20, {f("lat", K::f64), f("lon", K::f64), f("alt", K::f32)}};
const Layout cameraManualControl{"CameraManualControl",
                                 32,
                                 {f("x_sp", K::f32), f("y_sp", K::f32), f("zoom", K::u16),
                                  f("focus", K::u16), f("flags", K::u16)}};
const Layout systemCommand{
    "SystemCommand", 37, {f("cmd", K::u8), f("param0", K::i32), f("param1", K::i32)}};
const Layout ack{"Ack", 46, {f("error", K::u8), f("error_str", K::string)}};
const Layout startTracking{
    "StartTracking",
    67,
    {f("x", K::i16), f("y", K::i16), f("timestamp", K::i64), f("camera_control_flags", K::u16)}};
// With no fields this encodes to an empty payload, and decoding accepts any bytes and consumes
// none of them.
const Layout nodeConfigEraseRequest{"NodeConfigEraseRequest", 55, {}};
const Layout parameterRequest{"ParameterRequest", 16, {f("offs", K::u16), f("count", K::u16)}};
const Layout parameterValue{"ParameterValue",
                            17,
                            {f("name", K::string), f("value_type", K::u8), f("value", K::bytes),
                             f("default_value", K::bytes), f("parameter_space", K::u8)}};
// params is an opaque block at this level: only its length is checked here, not what is inside.
const Layout parameterUpdate{
    "ParameterUpdate", 18, {f("offs", K::u16), f("total_count", K::u16), f("params", K::bytes)}};
const Layout parameterAck{"ParameterAck", 19, {f("error", K::u8)}};
const Layout binaryData{"BinaryData",
                        31,
                        {f("binary_data_type", K::u8), f("data_hash", K::u64), f("offs", K::u32),
                         f("total_size", K::u32), f("payload", K::bytes)}};
const Layout binaryDataAck{"BinaryDataAck", 35, {f("error", K::u8)}};
const Layout missionStart{"MissionStart",
                          49,
                          {f("mission_hash", K::u64), f("resume", K::u8), f("start_offset", K::u16),
                           f("start_progress", K::f32)}};
const Layout missionStartAck{"MissionStartAck", 9, {f("mission_counter", K::u16)}};
const Layout vehicleSensorDescription{
    "VehicleSensorDescription",
    240,
    {f("sensor_type", K::u8), f("id", K::u8), f("name", K::string), f("priority", K::u8),
     f("needs_calibration", K::u8)}};
const Layout vehicleDeviceDescription{"VehicleDeviceDescription", 241, {f("name", K::string)}};
// Three lists in a row, each with its own count, so even an empty description takes 12 bytes.
const Layout vehicleDevicesDescription{
    "VehicleDevicesDescription",
    242,
    {listOf("sensors", vehicleSensorDescription), listOf("devices", vehicleDeviceDescription),
     listOf("services", vehicleDeviceDescription)}};
const Layout vehicleDevicesDescriptionRequest{"VehicleDevicesDescriptionRequest", 243, {}};
// The ids of hover and pass are mission item ids, read by parseMission. They repeat the ids of
// Heartbeat and VehiclePosition, so an id means something only together with where it was found.
const Layout hover{
    "Hover",
    1,
    {f("lat", K::i32), f("lon", K::i32), f("alt", K::i32), f("speed", K::u32), f("radius", K::u32),
     f("wait", K::u32), f("is_landing", K::u8), f("yaw", K::i16)}};
const Layout pass{"Pass",
                  2,
                  {f("lat", K::i32), f("lon", K::i32), f("alt", K::i32), f("speed", K::u32),
                   f("radius", K::u32), f("yaw", K::i16)}};
const Layout networkInterfaceIp{"NetworkInterfaceIp", 250, {f("addr", K::bytes)}};
const Layout networkInterface{
    "NetworkInterface",
    251,
    {f("interface_type", K::u8), f("link", K::u8), f("exists", K::u8),
     listOf("addresses", networkInterfaceIp), f("specific_data", K::bytes)}};
// Nests two lists: each interface holds a list of addresses, and each address is itself a block of
// bytes with a length.
const Layout networkStatus{"NetworkStatus", 252, {listOf("interfaces", networkInterface)}};
// No id: the specific data of a wifi interface.
const Layout wifiStats{
    "WifiStats",
    0,
    {f("snr", K::i8), f("rssi", K::i8), f("bitrate", K::i32), f("frequency", K::f32)}};
// Shares id 11 with VehicleManualControl, another reason to choose a layout by context or by name
// and not by the id alone.
const Layout videoData{
    "VideoData",
    11,
    {f("timestamp", K::i64), f("video_format", K::u8), f("flags", K::u8), f("fov", K::f64),
     f("deg_per_pixel", K::f64), f("zoom", K::f64), f("payload", K::bytes)}};
const Layout streamStats{"StreamStats",
                         15,
                         {f("min_roundtrip", K::u32), f("max_roundtrip", K::u32),
                          f("bitrate", K::u32), f("retransmits", K::u32)}};
}  // namespace layouts

// Compares names exactly, including case, and returns null when none matches.
const Layout* layoutNamed(std::string_view className) {
  // A new layout has to be added to this list to be found by name, and the size raised with it.
  // Spare slots would be null pointers, which the loop below dereferences.
  static const std::array<const Layout*, 37> all{
      &layouts::heartbeat,
      &layouts::vehiclePosition,
      &layouts::vehicleStatus,
      &layouts::telemetryStats,
      &layouts::gimbalCameraStatus,
      &layouts::statusText,
      &layouts::vehicleDevicesStatus,
      &layouts::cameraState,
      &layouts::videoState,
      &layouts::cameraSetStream,
      &layouts::vehicleManualControl,
      &layouts::setTargetLla,
      &layouts::cameraManualControl,
      &layouts::systemCommand,
      &layouts::ack,
      &layouts::startTracking,
      &layouts::nodeConfigEraseRequest,
      &layouts::parameterRequest,
      &layouts::parameterValue,
      &layouts::parameterUpdate,
      &layouts::parameterAck,
      &layouts::binaryData,
      &layouts::binaryDataAck,
      &layouts::missionStart,
      &layouts::missionStartAck,
      &layouts::vehicleSensorDescription,
      &layouts::vehicleDeviceDescription,
      &layouts::vehicleDevicesDescription,
      &layouts::vehicleDevicesDescriptionRequest,
      &layouts::hover,
      &layouts::pass,
      &layouts::networkInterfaceIp,
      &layouts::networkInterface,
      &layouts::networkStatus,
      &layouts::wifiStats,
      &layouts::videoData,
      &layouts::streamStats,
  };
  for (const auto* layout : all) {
    if (layout->name == className) {
      return layout;
    }
  }
  return nullptr;
}

// The 64-bit FNV-1a hash. Each byte is mixed in before the multiplication; the other order would
// be a different hash. The product is meant to wrap at 64 bits, and empty input returns the
// starting value.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Reads items placed back to back, each as one byte of id, four bytes of payload size and the
// payload. A hover takes 5 + 27 = 32 bytes and a pass 5 + 22 = 27. One bad item rejects the whole
// block, while an empty block is a valid mission without items.
std::optional<std::vector<MissionItem>> parseMission(std::span<const std::uint8_t> block) {
  std::vector<MissionItem> items;
  Cursor cursor(block);
  // Each pass that succeeds moves the cursor at least the five header bytes forward, so the loop
  // ends.
  while (cursor.position() < block.size()) {
    std::uint64_t itemId = 0;
    std::uint64_t size = 0;
    std::span<const std::uint8_t> payload;
    if (!cursor.unsignedLe(1, itemId) || !cursor.unsignedLe(4, size) ||
        !cursor.take(size, payload)) {
      return std::nullopt;
    }
    const Layout* layout = itemId == layouts::hover.id  ? &layouts::hover
                           : itemId == layouts::pass.id ? &layouts::pass
                                                        : nullptr;
    // An unknown id is refused even though its size would allow skipping it, so the caller never
    // gets a mission with a step left out.
    if (layout == nullptr) {
      return std::nullopt;
    }
    // Decodes within the item's own payload, so an item with too few bytes cannot read into the
    // next one. A payload longer than the layout is accepted, and its extra bytes are skipped
    // because the outer cursor is already past them.
    auto decoded = decode(*layout, payload);
    if (!decoded) {
      return std::nullopt;
    }
    items.push_back(MissionItem{static_cast<std::uint8_t>(itemId), std::move(decoded->record)});
  }
  return items;
}

}  // namespace simdrone
