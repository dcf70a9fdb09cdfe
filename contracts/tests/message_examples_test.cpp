// The byte examples and texts that the protocol's layouts fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvesta/proto/manet/manet_protocol.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/command.h"
#include "korvesta/types/manet/devices.h"
#include "korvesta/types/manet/mission.h"
#include "korvesta/types/manet/network.h"
#include "korvesta/types/manet/parameter.h"
#include "korvesta/types/manet/registration.h"
#include "korvesta/types/manet/service.h"
#include "korvesta/types/manet/station.h"
#include "korvesta/types/manet/station_battery.h"
#include "korvesta/types/manet/telemetry.h"
#include "korvesta/types/mission/mission.h"
#include "korvesta/types/video/video.h"
#include "zaddle/zaddle_protocol_message.h"

namespace korvesta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte and skips the spaces between bytes. A space inside a byte would
// break the pairing, and std::stoul throws on text that does not start with a hex digit.
Bytes hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// A frame is one id byte, a four-byte little-endian payload length and the payload. A failed
// serialize is recorded by EXPECT, since ASSERT cannot be used in a function that returns a value,
// and gives an empty frame that matches none of the expected ones.
Bytes frameOf(std::int64_t id, std::shared_ptr<const zaddle::Serializable> message) {
  auto frame = zaddle::ZaddleProtocolMessage(id, std::move(message)).serialize();
  EXPECT_TRUE(frame.ok());
  return frame.ok() ? frame.value() : Bytes{};
}

// Starts from a default M, lets fill change only the fields a case needs and returns the result
// behind a pointer to const. M cannot be deduced from a lambda, so each caller names it.
template <typename M>
std::shared_ptr<const zaddle::Serializable> make(std::function<void(M&)> fill) {
  M message;
  fill(message);
  return std::make_shared<const M>(std::move(message));
}

TEST(MessageExamples, Encodings) {
  struct Case {
    const char* name;
    std::shared_ptr<const zaddle::Serializable> message;
    Bytes payload;
  };
  // Integers go out low byte first: 1000000 is 0x0F4240, so the heartbeat starts 40 42 0F and is
  // padded with zeros to eight bytes. Texts and byte strings have a four-byte length in front;
  // fixed arrays such as the manual controls and the registration key have none.
  const Case cases[] = {
      {"heartbeat at 1 s", make<Heartbeat>([](auto& m) { m.time = 1000000; }),
       hex("40 42 0F 00 00 00 00 00")},
      {"set_mode 10", make<SystemCommand>([](auto& m) {
         m.cmd = SystemCommandType::kSetMode;
         m.param0 = 10;
       }),
       hex("04 0A 00 00 00 00 00 00 00")},
      {"calibration param1 -1", make<SystemCommand>([](auto& m) {
         m.cmd = SystemCommandType::kSensorCalibration;
         m.param1 = -1;
       }),
       hex("02 00 00 00 00 FF FF FF FF")},
      {"manual control", make<VehicleManualControl>([](auto& m) {
         // 10000 is 0x2710 and goes out as 10 27; -10000 is 0xD8F0 in two's complement and goes
         // out as F0 D8.
         m.controls = {10000, -10000, 0, 0};
       }),
       hex("10 27 F0 D8 00 00 00 00")},
      {"parameter value", make<ParameterValue>([](auto& m) {
         m.name = "A";
         m.valueType = ParameterValueType::kInt32;
         m.value = {5, 0, 0, 0};
         m.defaultValue = {0, 0, 0, 0};
         m.parameterSpace = ParameterSpace::kUser;
       }),
       hex("01 00 00 00 41 00 04 00 00 00 05 00 00 00 04 00 00 00 00 00 00 00 03")},
      {"parameter request", make<ParameterRequest>([](auto& m) {
         m.offs = 10;
         m.count = 10;
       }),
       hex("0A 00 0A 00")},
      {"mission start of abc",
       make<MissionStart>([](auto& m) { m.missionHash = -1792535898324117685; }),
       hex("4B 57 41 05 19 A2 1F E7 00 00 00 00 00 00 00")},
      {"empty node config", make<NodeConfig>([](auto&) {}), hex("00 00 00 00")},
      {"registration offer", make<UtmRegistrationMsg>([](auto& m) {
         m.utmManetAddr = 1;
         for (std::size_t i = 0; i < m.manetKey.size(); ++i) {
           // Each element is a wide integer in memory but a single byte on the wire.
           m.manetKey[i] = static_cast<std::int64_t>(0xA0 + i);
         }
         m.manetEndpoint = "10.0.0.5:9001";
       }),
       hex("01 00 00 00 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF 0D 00 00 00 31 30 2E 30 "
           "2E 30 2E 35 3A 39 30 30 31")},
      {"stream fragment ack echoes a negative timestamp", make<StreamFragmentAck>([](auto& m) {
         m.origSendTimestamp = -2;
         m.fragSeq = 7;
         m.processingDt = -1;
         // The lowest and the highest of 32 bits, so the top bit must survive and land in the last
         // byte.
         m.ackMask = 0x80000001;
       }),
       hex("FE FF FF FF FF FF FF FF 07 00 00 00 FF FF FF FF 01 00 00 80")},
      {"no target", make<SetTargetLla>([](auto& m) {
         // lat and lon take eight bytes each and alt four, so the same NaN appears twice as a
         // double and once as a float. Comparing bytes also avoids the rule that NaN is unequal to
         // itself.
         m.lat = m.lon = m.alt = std::numeric_limits<double>::quiet_NaN();
       }),
       hex("00 00 00 00 00 00 F8 7F 00 00 00 00 00 00 F8 7F 00 00 C0 7F")},
  };
  for (const auto& c : cases) {
    Bytes bytes(static_cast<std::size_t>(c.message->serializedSize()));
    ASSERT_FALSE(c.message->serialize(bytes).has_value()) << c.name;
    EXPECT_EQ(bytes, c.payload) << c.name;
  }
}

TEST(MessageExamples, Frames) {
  const auto mission = make<BinaryData>([](auto& m) {
    m.binaryDataType = BinaryDataType::kMission;
    m.payload = Bytes(32, 0x11);
    m.totalSize = 32;
  });
  // 32 payload bytes plus 21 for the other fields; the frame adds 5 more, which makes 58.
  EXPECT_EQ(mission->serializedSize(), 53);
  const Bytes frame = frameOf(BinaryData::kMessageId, mission);
  EXPECT_EQ(frame.size(), 58U);
  EXPECT_EQ(frame[0], 31);

  // A message without fields still gets its full frame header: 0x37 is id 55, followed by a length
  // of 0.
  EXPECT_EQ(frameOf(NodeConfigEraseRequest::kMessageId, make<NodeConfigEraseRequest>([](auto&) {})),
            hex("37 00 00 00 00"));
  EXPECT_EQ(frameOf(VehicleDevicesDescriptionRequest::kMessageId,
                    make<VehicleDevicesDescriptionRequest>([](auto&) {})),
            hex("F3 00 00 00 00"));
  // The id is an argument of the frame and not read from the message, so this ack can go out under
  // the id of the video link. Its 20 payload bytes plus 5 make 25.
  const Bytes ack = frameOf(StreamFragmentAck::kVideoLinkId, make<StreamFragmentAck>([](auto&) {}));
  EXPECT_EQ(ack.size(), 25U);
  EXPECT_EQ(ack[0], 13);
}

// Decodes `payload` with the decoder of protocol id `id`, or of a class outside the protocol.
using Decode = std::function<ManetProtocol::Decoded(std::span<const std::uint8_t>)>;

// Gives a class outside the protocol the same result type as the protocol's decoders, so that both
// kinds fit in one case table. The typed message is moved into a shared pointer. error is
// dereferenced whenever there is no message, so deserialize has to set it on each failure.
template <typename M>
Decode decoderOf() {
  return [](std::span<const std::uint8_t> bytes) -> ManetProtocol::Decoded {
    auto decoded = M::deserialize(bytes);
    if (!decoded.message) {
      return ManetProtocol::Decoded::failure(std::move(*decoded.error));
    }
    return {std::make_shared<const M>(std::move(*decoded.message)), decoded.consumed, std::nullopt};
  };
}

Decode byId(std::int64_t id) { return ManetProtocol::decoderFor(id); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(MessageExamples, Decodes) {
  struct Case {
    const char* name;
    Decode decode;
    Bytes payload;
    std::int64_t consumed;  // -1: the decode fails
    std::string expected;   // the error, or a part of the text form
  };
  // A complete status without motors: 28 bytes, a four-byte motor count of 0 and 8 bytes after it.
  const Bytes status40(40, 0);
  Bytes status4Motors = status40;
  // Byte 28 is the low byte of the motor count. In 35 bytes, 32 + 3, the fourth motor is the one
  // missing.
  status4Motors[28] = 4;
  status4Motors.resize(35);
  Bytes mode9 = status40;
  mode9[21] = 9;
  // A length of 3 in front of "abc", with two bytes on either side, makes 11 bytes. The case with
  // one sensor adds three four-byte counts and so consumes 23.
  const Bytes sensor = hex("01 00 03 00 00 00 61 62 63 00 01");
  // Three single bytes, an address count of 1, an address of length 4, then a length of 10 for the
  // ten 0x22 bytes: 3+4+4+4+4+10 = 29. With the four-byte interface count in front, the case
  // consumes 33.
  const Bytes interface29 =
      cat({hex("01 01 01 01 00 00 00 04 00 00 00 0A 00 00 01 0A 00 00 00"), Bytes(10, 0x22)});
  // The numbers in an error belong to the read at which the bytes ran out, not to the whole
  // message. Two camera states take 4 + 2*14 = 32 bytes, so with 31 the last four-byte read finds
  // 3. Two landing spots take 4 + 2*19 = 42; in 34 bytes the second has only 11 of its 19. A
  // message without fields consumes 0 whatever bytes it is given. The float CD CC CC 3D is the one
  // nearest to 0.1, and its text shows the extra digits because it is printed as a double.
  const Case cases[] = {
      {"status without motors", byId(5), status40, 40, "motors_throttle: []"},
      {"status cut in its motors", byId(5), status4Motors, -1, "Need 1 bytes but only 0 available"},
      {"plain mode number kept", byId(5), mode9, 40, "current_mode: 9,"},
      {"position cut in home", byId(2), Bytes(55, 0), -1, "Need 4 bytes but only 3 available"},
      {"gimbal status cut in its last float", byId(10), Bytes(36, 0), -1,
       "Need 4 bytes but only 3 available"},
      {"video state of two", byId(253), cat({hex("02 00 00 00"), Bytes(28, 0)}), 32,
       "camera_states: [CameraState("},
      {"video state one byte short", byId(253), cat({hex("02 00 00 00"), Bytes(27, 0)}), -1,
       "Need 4 bytes but only 3 available"},
      {"empty video state", byId(253), hex("00 00 00 00"), 4, "VideoState(camera_states: [])"},
      {"media key request from anything", byId(65), hex("01 02 03"), 0, "MediaKeyRequest()"},
      {"erase request from anything", byId(55), hex("09"), 0, "NodeConfigEraseRequest()"},
      {"one-byte ack", byId(46), hex("00"), -1, "Need 4 bytes but only 0 available"},
      {"ack without text", byId(46), hex("00 00 00 00 00"), 5, "Ack(error: 0, error_str: )"},
      {"empty parameter page", byId(18), hex("00 00 00 00 00 00 00 00"), 8, "params: []"},
      {"mission state without a name", byId(34), cat({Bytes(22, 0), hex("07"), Bytes(6, 0)}), 29,
       "state: unknown(7),"},
      {"registration cut in the key", byId(52), Bytes(10, 0), -1,
       "Need 1 bytes but only 0 available"},
      {"registration request overlong", byId(53), hex("05 00 00 00 61 62"), -1,
       "Need 5 bytes but only 2 available"},
      {"description of nothing", byId(242), Bytes(12, 0), 12,
       "VehicleDevicesDescription(sensors: [], devices: [], services: [])"},
      {"description of one sensor", byId(242), cat({hex("01 00 00 00"), sensor, Bytes(8, 0)}), 23,
       "sensors: [VehicleSensorDescription("},
      {"description missing a service", byId(242),
       cat({Bytes(8, 0), hex("02 00 00 00 00 00 00 00")}), -1, "Need 4 bytes but only 0 available"},
      {"devices status one byte short", byId(244), Bytes(18, 0), -1,
       "Need 4 bytes but only 3 available"},
      {"network status of nothing", byId(252), hex("00 00 00 00"), 4,
       "NetworkStatus(interfaces: [])"},
      {"network status of one interface", byId(252), cat({hex("01 00 00 00"), interface29}), 33,
       "addresses: [NetworkInterfaceIp(addr: [10, 0, 0, 1])]"},
      {"specific data cut short", byId(252),
       cat({hex("01 00 00 00 01 01 01 00 00 00 00 0A 00 00 00"), Bytes(6, 0)}), -1,
       "Need 10 bytes but only 6 available"},
      {"wifi stats", decoderOf<WifiStats>(), hex("FB C4 40 42 0F 00 5E D0 B2 4E"), 10,
       "WifiStats(snr: -5, rssi: -60, bitrate: 1000000, frequency: 1500000000.0)"},
      {"wifi stats short", decoderOf<WifiStats>(), hex("FB C4 40 42 0F 00 5E D0 B2"), -1,
       "Need 4 bytes but only 3 available"},
      {"motor state short", byId(44), Bytes(23, 0), -1, "Need 1 bytes but only 0 available"},
      {"motor state", byId(44), Bytes(24, 0), 24, "StationMotorState("},
      {"landspot status empty", byId(15), {}, -1, "Need 1 bytes but only 0 available"},
      {"correction data of nothing", byId(39), hex("00 00 00 00"), 4, "GnssCorrData("},
      {"battery info short", byId(40), Bytes(116, 0), -1, "Need 1 bytes but only 0 available"},
      {"battery info", byId(40), Bytes(117, 0), 117, "StationBatteryInfo("},
      {"air traffic short", byId(28), Bytes(52, 0), -1, "Need 1 bytes but only 0 available"},
      {"air traffic", byId(28), Bytes(53, 0), 53, "AirTraffic("},
      {"two landing spots", byId(22), cat({hex("02 00 00 00"), Bytes(38, 0)}), 42,
       "spots: [EmergencyLandingSpot("},
      {"landing spots cut short", byId(22), cat({hex("02 00 00 00"), Bytes(30, 0)}), -1,
       "Need 4 bytes but only 3 available"},
      {"no landing spots", byId(22), hex("00 00 00 00"), 4, "EmergencyLandingSpotList("},
      {"fragment header", decoderOf<StreamFragment>(), Bytes(32, 0), 32, "StreamFragment("},
      {"fragment header short", decoderOf<StreamFragment>(), Bytes(31, 0), -1,
       "Need 2 bytes but only 1 available"},
      {"video data without payload", decoderOf<VideoData>(), Bytes(38, 0), 38, "payload: []"},
      {"u64 above 2^63 prints negative", byId(4), hex("00 00 00 00 00 00 00 80"), 8,
       "MissionContextRequest(mission_hash: -9223372036854775808)"},
      {"f32 prints widened", byId(23), cat({Bytes(16, 0), hex("CD CC CC 3D")}), 20,
       "alt: 0.10000000149011612)"},
  };
  for (const auto& c : cases) {
    // An id without a decoder leaves the function empty, and calling it would throw instead of
    // naming the case.
    ASSERT_TRUE(c.decode) << c.name;
    const auto [message, consumed, error] = c.decode(c.payload);
    if (c.consumed < 0) {
      EXPECT_FALSE(message.has_value()) << c.name;
      EXPECT_EQ(consumed, 0) << c.name;
      ASSERT_TRUE(error.has_value()) << c.name;
      EXPECT_EQ(error->message(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(message.has_value()) << c.name << ": " << error->message();
      EXPECT_EQ(consumed, c.consumed) << c.name;
      EXPECT_NE((*message)->toString().find(c.expected), std::string::npos)
          << c.name << ": " << (*message)->toString();
    }
  }
}

// One held status decoded from frames of other motor counts: each decode holds exactly the
// frame's motors and reads the fields after them from their own bytes.
TEST(MessageExamples, HeldStatusTakesEachFramesMotors) {
  // Builds the payload by hand so that count can be larger than the number of motors that follow.
  // The bytes after the motors are mostly different from one another, so a read that starts at the
  // wrong place gives wrong fields instead of passing by luck.
  const auto payloadOf = [](std::uint32_t count, const Bytes& motors, std::uint8_t tail) {
    Bytes payload(28, 0);
    payload[0] = 0x11;
    for (int shift = 0; shift < 32; shift += 8) {
      payload.push_back(static_cast<std::uint8_t>(count >> shift));
    }
    payload.insert(payload.end(), motors.begin(), motors.end());
    payload.insert(payload.end(), {tail, 0, 0, 0, 7, 8, 2, 1});
    return payload;
  };
  struct Case {
    std::uint32_t count;
    Bytes motors;
    std::int64_t consumed;  // -1: the decode fails
    std::string error;
  };
  // 44 is 28 + 4 + 4 motors + 8. A count of 9 with three motors takes the missing six from the
  // eight bytes behind them, which leaves 2 for the four error flag bytes. A count of 0xFFFFFFFF
  // uses up all ten remaining bytes and fails on the next, so even a huge count has to end in the
  // ordinary error.
  const Case cases[] = {
      {4, {40, 41, 42, 255}, 44, ""},
      {1, {9}, 41, ""},
      {0, {}, 40, ""},
      {6, {1, 2, 3, 4, 5, 6}, 46, ""},
      {9, {1, 2, 3}, -1, "Need 4 bytes but only 2 available"},
      {0xFFFFFFFF, {1, 2}, -1, "Need 1 bytes but only 0 available"},
  };
  // One object serves the whole loop. The counts run 4, 1, 0, 6, so motors left over from a longer
  // frame would show. The failing cases come last, and nothing reads held after them.
  VehicleStatus held;
  for (const auto& c : cases) {
    const Bytes payload = payloadOf(c.count, c.motors, 0x05);
    const auto [consumed, error] = VehicleStatus::deserializeInto(payload, held);
    if (c.consumed < 0) {
      ASSERT_TRUE(error.has_value()) << c.count;
      EXPECT_EQ(consumed, 0);
      EXPECT_EQ(error->message(), c.error) << c.count;
      continue;
    }
    ASSERT_FALSE(error.has_value()) << c.count << ": " << error->message();
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(held.batV, 0x11);
    // The throttle byte 255 must read as 255, not as -1.
    EXPECT_EQ(held.motorsThrottle, std::vector<std::int64_t>(c.motors.begin(), c.motors.end()));
    EXPECT_EQ(held.errorFlags.value(), 5) << c.count;
    EXPECT_EQ(held.autolandDelay, 8) << c.count;
    EXPECT_EQ(held.obstacleStatusGeofence, ObstacleStatusEnum::kWarning) << c.count;
  }
}

TEST(MessageExamples, EnumAndFlagTexts) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // Flag names run from the lowest bit up, and bits without a name are left out: 0x10001 has bits
  // 0 and 16 and gives two names, 64 gives "{}". An enum value without a name prints its number,
  // as in "unknown(2)", whereas battery chemistry 0 has the plain name "unknown".
  const Case cases[] = {
      {VehicleStatusFlags(3).toString(), "{armed | on_ground}"},
      {VehicleStatusFlags(64).toString(), "{}"},
      {VehicleErrorFlags(0x10001).toString(), "{rpm_out_of_range | battery_not_locked}"},
      {toString(GnssSolutionType{2}), "unknown(2)"},
      {toString(GnssAttMode{1}), "mode_float"},
      {CameraControlFlags(0x300).toString(), "{tracking | stabilization}"},
      {toString(CameraType{9}), "unknown(9)"},
      {toString(CameraMode{1}), "manual"},
      {toString(CameraMode{0}), "mode_auto"},
      {toString(VideoFormat{7}), "unknown(7)"},
      {VideoFlags(0).toString(), "{}"},
      {VideoFlags(1).toString(), "{video_flags_keyframe}"},
      {toString(NetworkInterfaceType{9}), "unknown(9)"},
      {toString(RadioLinkState{4}), "unknown(4)"},
      {StationMotorFlags(0x83).toString(), "{home | end | present}"},
      {StationMotorFlags(0x7C).toString(), "{}"},
      {toString(StationMotorAction{7}), "unknown(7)"},
      {toString(StationSequenceState{3}), "error"},
      {toString(BatteryChemistry{0}), "unknown"},
      {toString(BatteryChemistry{4}), "unknown(4)"},
      {toString(BatteryChemistry{32}), "pbacid"},
      {BatteryStatusFlags(0x300).toString(), "{cold | hot}"},
      {BatteryStatusFlags(0).toString(), "{}"},
      {StationChargerErrorFlags(0x101).toString(), "{overcurrent | battery_gradient_overheat}"},
      {toString(VehicleType{16}), "unassgined3"},
      {toString(VehicleType{7}), "rotocraft"},
      {toString(VehicleType::kSmall), "small"},
      {toString(VehicleType{20}), "unknown(20)"},
      {SshStatusFlags(0x05).toString(), "{keys_exist | usr_pwd_access_active}"},
      {SshStatusFlags(0x08).toString(), "{}"},
      {toString(SensorType{9}), "unknown(9)"},
      {toString(ControlMode{9}), "unknown(9)"},
      {toString(MissionState{0}), "unknown(0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected);
  }
  // The argument is a bit number, not a mask. 0x7C has bits 2 to 6 set, and the value keeps them
  // although the text shows none.
  EXPECT_TRUE(StationMotorFlags(0x7C).has(2));
  EXPECT_TRUE(SshStatusFlags(0x08).has(3));
  // -1 has all its bits set, yet bit 64 lies outside the value and must answer false. In C++ a
  // shift by the full width of a type is undefined, so has() cannot simply shift by its argument.
  EXPECT_FALSE(SshStatusFlags(-1).has(64));
  EXPECT_EQ(CameraControlFlags(0).set(1).value(), 2);
  // 0x300 is bits 8 and 9, so clearing 9 leaves 0x100.
  EXPECT_EQ(CameraControlFlags(0x300).clear(9).value(), 0x100);
  EXPECT_EQ(GnssSolutionType{9}, GnssSolutionType{9});
  EXPECT_NE(GnssSolutionType{9}, GnssSolutionType{3});
}

// Labels are the field names in snake_case, altEl becoming alt_el, and fields that a test leaves
// alone show their defaults, such as value_type int32.
TEST(MessageExamples, MessageTexts) {
  ParameterRequest request;
  request.count = 10;
  EXPECT_EQ(request.toString(), "ParameterRequest(offs: 0, count: 10)");
  ParameterValue value;
  value.name = "A";
  value.value = {5, 0, 0, 0};
  value.defaultValue = {0, 0, 0, 0};
  value.parameterSpace = ParameterSpace::kUser;
  EXPECT_EQ(value.toString(),
            "ParameterValue(name: A, value_type: int32, value: [5, 0, 0, 0], default_value: [0, 0, "
            "0, 0], parameter_space: user)");
  Lla lla;
  lla.lat = 1;
  lla.lon = 2;
  lla.altEl = 3;
  EXPECT_EQ(lla.toString(), "Lla(lat: 1, lon: 2, alt_el: 3)");
  Hover hover;
  hover.yaw = 32767;
  EXPECT_EQ(
      hover.toString(),
      "Hover(lat: 0, lon: 0, alt: 0, speed: 0, radius: 0, wait: 0, is_landing: 0, yaw: 32767)");
  StatusText text;
  // The newline has to come out as a backslash and an n, so that text inside a field cannot start
  // a line of its own in a log.
  text.text = "line\nforged";
  EXPECT_EQ(text.toString(), "StatusText(time: 0, severity: error, text: line\\nforged)");
}

// The keys are filled with 0xAB so that a printed key would stand out from one left at zero. Whole
// texts are compared, which also shows that the fields around the key, such as key_id, stay
// readable.
TEST(MessageExamples, SecretsAreRedactedInTexts) {
  UtmRegistrationMsg offer;
  offer.manetKey.fill(0xAB);
  offer.manetEndpoint = "10.0.0.5:9001";
  NodeConfig config;
  // The key is one entry inside this string, and the string is hidden as a whole, not searched for
  // keys.
  config.jsonConfigStr = R"({"node_manet_key":"00112233"})";
  MediaKey mediaKey;
  mediaKey.key.fill(0xAB);
  mediaKey.keyId = 4;
  CameraSetStream stream;
  stream.key.fill(0xAB);
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {offer.toString(),
       "UtmRegistrationMsg(utm_manet_addr: 0, manet_key: <redacted>, manet_endpoint: "
       "10.0.0.5:9001)"},
      {config.toString(), "NodeConfig(json_config_str: <redacted>)"},
      {mediaKey.toString(), "MediaKey(key: <redacted>, key_id: 4)"},
      {stream.toString(),
       "CameraSetStream(enabled: 0, camera_type: payload, video_gate_ip: [0, 0, 0, 0], "
       "gate_port: 0, key: <redacted>)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected);
  }
  // The wire keeps the key.
  Bytes bytes(static_cast<std::size_t>(offer.serializedSize()));
  ASSERT_FALSE(offer.serialize(bytes).has_value());
  // The four-byte utm_manet_addr comes first, so the key fills bytes 4 to 19.
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 20), Bytes(16, 0xAB));
}

// copyWith() without arguments gives a full copy. Growing its vector or changing its nested
// homeLla must not reach the source, so the two may share neither.
TEST(MessageExamples, CopiesAreIndependent) {
  VehicleStatus status;
  status.motorsThrottle = {1, 2};
  status.flags = VehicleStatusFlags(1);
  VehicleStatus copy = status.copyWith();
  copy.motorsThrottle.push_back(3);
  EXPECT_EQ(status.motorsThrottle.size(), 2U);
  EXPECT_EQ(copy.flags, status.flags);
  VehiclePosition position;
  position.homeLla.lat = 1;
  VehiclePosition moved = position.copyWith();
  moved.homeLla.lat = 5;
  EXPECT_EQ(position.homeLla.lat, 1);
}

}  // namespace
}  // namespace korvesta
