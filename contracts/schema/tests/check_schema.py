"""Checks the message schema: it parses, its tables agree with each other, and the reference
codec built from it reproduces the protocol's byte and text examples."""

import io
import pathlib
import struct
import tempfile
import unittest

import codec
import make_vectors
import schema_model

HERE = pathlib.Path(__file__).resolve().parent
SCHEMA = schema_model.load()
M = SCHEMA.messages

# Numbers between 1 and 255 that are not protocol ids.
NOT_IN_PROTOCOL = {26, 29, 36, 38, 48, 56, 57, *range(59, 65), *range(68, 128),
                   *range(129, 237), 239, *range(245, 249)}

C_TYPES = {"u8": "uint8_t", "i8": "int8_t", "u16": "uint16_t", "i16": "int16_t",
           "u32": "uint32_t", "i32": "int32_t", "u64": "uint64_t", "i64": "int64_t",
           "f32": "float", "f64": "double"}


def lla(lat=0, lon=0, alt_el=0):
    return {"lat": lat, "lon": lon, "alt_el": alt_el}


def parameter_value(name="A", value=b"\x05\0\0\0", default=b"\0\0\0\0"):
    return {"name": name, "value_type": 0, "value": value, "default_value": default,
            "parameter_space": 3}


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


class SchemaFiles(unittest.TestCase):
    def test_loader_rejects_faulty_schemas(self):
        cases = {
            "stated size differs": "message A a folder=manet id=none ops=deserialize size=3\n"
                                   "  x u16\n",
            "fixed size stated as variable": "message A a folder=manet id=none ops=size "
                                             "size=2+var\n  x u16\n",
            "unknown type": "message A a folder=manet id=none ops=size size=2\n  x u17\n",
            "unknown attribute": "message A a folder=manet id=none ops=size size=2\n"
                                 "  x u16 redacted\n",
            "repeated enum value": "enum E u8 folder=manet\n  0 a\n  0 b\n",
            "bit beyond width": "flags F u8 folder=manet\n  8 a\n",
            "bad folder": "enum E u8 folder=korvesta\n",
            "list of zero-size records": "message Z z folder=manet id=none ops=size size=0\n"
                                         "message L l folder=manet id=none ops=size size=4+var\n"
                                         "  items list<Z>\n",
        }
        for label, text in cases.items():
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                (pathlib.Path(folder) / "broken.schema").write_text(text, encoding="utf-8")
                with self.assertRaises(schema_model.SchemaError):
                    schema_model.load(pathlib.Path(folder))

    def test_protocol_table_holds_every_id_once_with_its_class(self):
        rows = schema_model.read_protocol()
        ids = [row[0] for row in rows]
        self.assertEqual(ids, sorted(set(ids)))
        self.assertEqual(set(ids), set(range(1, 256)) - NOT_IN_PROTOCOL)
        self.assertEqual(len(rows), 69)
        declared = {(m.id, m.schema_name, m.name) for m in M.values() if m.id_space == "manet"}
        self.assertEqual(set(rows), declared)
        for number, name, cls in rows:
            self.assertEqual(M[cls].folder, "manet", cls)

    def test_names_and_id_spaces(self):
        for m in M.values():
            self.assertEqual(m.schema_name, schema_model.snake_case(m.name))
        others = {(m.id_space, m.id, m.name, m.folder) for m in M.values()
                  if m.id_space in ("mission", "video")}
        self.assertEqual(others, {
            ("mission", 1, "Hover", "mission"), ("mission", 2, "Pass", "mission"),
            ("video", 11, "VideoData", "video"), ("video", 13, "StreamFragmentAck", "video"),
            ("video", 15, "StreamStats", "video")})
        self.assertEqual({m.name for m in M.values() if m.id_space is None},
                         {"Lla", "WifiStats", "LteStats", "StreamFragment"})

    def test_operations_per_class(self):
        beyond_decoding = {  # every class not named here only decodes
            "deserialize,serialize": {
                "Heartbeat", "VehicleManualControl", "SetTargetLla", "CameraManualControl",
                "SystemCommand", "StartTracking", "ParameterRequest", "ParameterValue",
                "ParameterUpdate", "BinaryData", "MissionStart", "UtmRegistrationMsg",
                "NodeConfig", "NodeConfigEraseRequest", "VehicleDevicesDescriptionRequest"},
            "deserialize,copy": {"VehiclePosition", "VehicleStatus"},
            "deserialize,size,copy": {"Lla"},
            "deserialize,size": {"VehicleSensorDescription", "VehicleDeviceDescription",
                                 "NetworkInterfaceIp", "NetworkInterface", "EmergencyLandingSpot"},
            "deserialize,size,empty": {"StreamFragment"},
            "serialize": {"Hover", "Pass"},
            "serialize,empty": {"StreamFragmentAck"},
        }
        ops_of = {cls: ops for ops, classes in beyond_decoding.items() for cls in classes}
        for m in M.values():
            self.assertEqual(m.ops, set(ops_of.get(m.name, "deserialize").split(",")), m.name)
        self.assertEqual({e.name for e in SCHEMA.enums.values() if e.copy} |
                         {f.name for f in SCHEMA.flags.values() if f.copy},
                         {"BatteryFlagsBrief", "GnssSolutionType", "GnssAttMode",
                          "VehicleStatusFlags", "VehicleErrorFlags", "ObstacleStatusEnum"})
        self.assertEqual([f.name for f in SCHEMA.flags.values() if f.mutable],
                         ["CameraControlFlags"])

    def test_irregular_fields_are_marked(self):
        redacted = {(m.id, f.name) for m in M.values() for f in m.fields if f.redacted}
        self.assertEqual(redacted, {(52, "manet_key"), (54, "json_config_str"), (66, "key"),
                                    (254, "key")})
        marked = {(m.name, f.name, key) for m in M.values() for f in m.fields
                  for key in ("items", "order", "frame") if key in f.attrs}
        self.assertEqual(marked, {("ParameterUpdate", "params", "items"),
                                  ("NetworkInterfaceIp", "addr", "order"),
                                  ("NetworkInterface", "specific_data", "frame")})

    def test_flight_log_field_lists_follow_from_the_layouts(self):
        expected = {}
        for raw in (HERE / "flightlog_fields.txt").read_text(encoding="utf-8").split("\n"):
            if raw and not raw.startswith("#"):
                number, topic, *rest = raw.split(" ", 2)
                expected[int(number)] = (topic, rest[0] if rest else "")
        derived = {m.id: (m.schema_name, "".join(flight_log_fields(m)))
                   for m in M.values() if m.id_space == "manet"}
        self.assertEqual(derived, expected)
        self.assertEqual(sum(1 for _, fields in expected.values() if fields), 56)


def flight_log_fields(message, prefix=""):
    for f in message.fields:
        name = prefix + f.name
        if f.kind == "scalar":
            yield f"{C_TYPES[f.scalar]} {name};"
        elif f.kind == "array":
            yield f"{C_TYPES[f.scalar]} {name}[{f.count}];"
        elif f.kind == "enum":
            yield f"uint8_t {name};"
        elif f.kind == "flags":
            yield f"{C_TYPES[f.ref.width]} {name};"
        elif f.kind == "record":
            yield from flight_log_fields(f.ref, name + "_")


class ByteExamples(unittest.TestCase):
    def test_encodings(self):
        cases = [
            ("Heartbeat", {"time": 1000000}, "40 42 0F 00 00 00 00 00"),
            ("SystemCommand", {"cmd": 4, "param0": 10, "param1": 0}, "04 0A 00 00 00 00 00 00 00"),
            ("SystemCommand", {"cmd": 2, "param0": 1, "param1": -1}, "02 01 00 00 00 FF FF FF FF"),
            ("VehicleManualControl", {"controls": [10000, -10000, 0, 0]},
             "10 27 F0 D8 00 00 00 00"),
            ("ParameterValue", parameter_value(),
             "01 00 00 00 41 00 04 00 00 00 05 00 00 00 04 00 00 00 00 00 00 00 03"),
            ("ParameterRequest", {"offs": 10, "count": 10}, "0A 00 0A 00"),
            ("MissionStart", {"mission_hash": 0xE71FA2190541574B, "resume": 0, "start_offset": 0,
                              "start_progress": 0.0}, "4B 57 41 05 19 A2 1F E7" + " 00" * 7),
            ("UtmRegistrationMsg", {"utm_manet_addr": 1, "manet_key": list(range(16)),
                                    "manet_endpoint": "10.0.0.5:9001"},
             "01 00 00 00" + bytes(range(16)).hex() + "0D 00 00 00" + b"10.0.0.5:9001".hex()),
            ("NodeConfig", {"json_config_str": ""}, "00 00 00 00"),
            ("NodeConfigEraseRequest", {}, ""),
            ("Hover", {"lat": 0, "lon": 0, "alt": 0, "speed": 0, "radius": 0, "wait": 0,
                       "is_landing": 0, "yaw": 32767}, "00" * 25 + "FF 7F"),
        ]
        for cls, values, expected in cases:
            with self.subTest(cls):
                self.assertEqual(codec.encode(M[cls], values), hexbytes(expected))

    def test_frames_and_sizes(self):
        hover = dict.fromkeys((f.name for f in M["Hover"].fields), 0)
        passing = dict.fromkeys((f.name for f in M["Pass"].fields), 0)
        binary = {"binary_data_type": 0, "data_hash": 0, "offs": 0, "total_size": 32,
                  "payload": bytes(32)}
        cases = [
            ("Hover", 1, hover, "01 1B 00 00 00", 32),
            ("Pass", 2, passing, "02 16 00 00 00", 27),
            ("BinaryData", 31, binary, "1F 35 00 00 00", 58),
            ("NodeConfigEraseRequest", 55, {}, "37 00 00 00 00", 5),
            ("VehicleDevicesDescriptionRequest", 243, {}, "F3 00 00 00 00", 5),
            ("StreamFragmentAck", 13, dict.fromkeys((f.name for f in
                                                     M["StreamFragmentAck"].fields), 0),
             "0D 14 00 00 00", 25),
        ]
        for cls, item_id, values, head, length in cases:
            with self.subTest(cls):
                framed = codec.frame(item_id, codec.encode(M[cls], values))
                self.assertEqual((framed[:5], len(framed)), (hexbytes(head), length))

    def test_decodings(self):
        spot = struct.pack("<IiiihB", 1, 2, 3, 4, 5, 6)
        interface = (b"\x01\x01\x01" + struct.pack("<I", 1) + struct.pack("<I", 4) + b"\x0a\0\0\x01"
                     + struct.pack("<I", 10) + bytes(10))
        status = bytes(28) + struct.pack("<I", 0) + bytes(8)
        cases = [  # (class, payload, consumed or the error text)
            ("VehicleStatus", status, 40),
            ("VehicleStatus", status[:28] + struct.pack("<I", 4) + b"\x01\x02\x03", "1 0"),
            ("VehiclePosition", bytes(55), "4 3"),
            ("Ack", b"\x00", "4 0"),
            ("GimbalCameraStatus", bytes(36), "4 3"),
            ("GimbalCameraStatus", bytes(37), 37),
            ("VideoState", struct.pack("<I", 2) + bytes(28), 32),
            ("VideoState", struct.pack("<I", 2) + bytes(27), "4 3"),
            ("VideoState", bytes(4), 4),
            ("MediaKeyRequest", b"\x01\x02", 0),
            ("StreamFragment", bytes(32), 32),
            ("StreamFragment", bytes(31), "2 1"),
            ("VideoData", bytes(38), 38),
            ("UtmRegistrationMsg", bytes(10), "1 0"),
            ("RegistrationRequest", struct.pack("<I", 5) + b"abcd", "5 4"),
            ("VehicleDevicesDescription", bytes(12), 12),
            ("VehicleDevicesDescription", struct.pack("<I", 1) + b"\x01\x00" + struct.pack("<I", 3)
             + b"abc\x00\x01" + bytes(8), 23),
            ("VehicleDevicesDescription", bytes(8) + struct.pack("<I", 2) + struct.pack("<I", 0),
             "4 0"),
            ("VehicleDevicesStatus", bytes(18), "4 3"),
            ("NetworkStatus", bytes(4), 4),
            ("NetworkStatus", struct.pack("<I", 1) + interface, 33),
            ("NetworkStatus", struct.pack("<I", 1) + interface[:-4], "10 6"),
            ("WifiStats", hexbytes("FB C4 40 42 0F 00 5E D0 B2 4E")[:9], "4 3"),
            ("StationMotorState", bytes(23), "1 0"),
            ("StationMotorState", bytes(24), 24),
            ("StationLandspotStatus", b"", "1 0"),
            ("GnssCorrData", bytes(4), 4),
            ("StationBatteryInfo", bytes(116), "1 0"),
            ("StationBatteryInfo", bytes(117), 117),
            ("StationBatteryInfo", bytes(22), "1 0"),
            ("AirTraffic", bytes(52), "1 0"),
            ("AirTraffic", bytes(53), 53),
            ("EmergencyLandingSpotList", struct.pack("<I", 2) + spot * 2, 42),
            ("EmergencyLandingSpotList", struct.pack("<I", 2) + (spot * 2)[:30], "4 3"),
            ("ReverseSsh", bytes(13), 13),
            ("ParameterUpdate", bytes(8), 8),
        ]
        for cls, payload, expected in cases:
            with self.subTest(cls=cls, length=len(payload)):
                if isinstance(expected, int):
                    self.assertEqual(codec.decode(M[cls], payload)[1], expected)
                else:
                    n, m = expected.split()
                    with self.assertRaisesRegex(codec.DecodeError,
                                                f"^Need {n} bytes but only {m} available$"):
                        codec.decode(M[cls], payload)

    def test_wifi_stats_values(self):
        values, consumed = codec.decode(M["WifiStats"], hexbytes("FB C4 40 42 0F 00 5E D0 B2 4E"))
        self.assertEqual((values, consumed),
                         ({"snr": -5, "rssi": -60, "bitrate": 1000000, "frequency": 1.5e9}, 10))

    def test_invalid_utf8_fails_the_decode(self):
        for raw in (b"\xc3\x28", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"):
            with self.subTest(raw=raw.hex()):
                with self.assertRaisesRegex(codec.DecodeError, "^Failed to decode UTF-8 string: "):
                    codec.decode(M["StatusText"], bytes(9) + struct.pack("<I", len(raw)) + raw)


class TextExamples(unittest.TestCase):
    def test_message_texts(self):
        cases = [
            ("Lla", lla(1, 2, 3), "Lla(lat: 1, lon: 2, alt_el: 3)"),
            ("SystemCommand", {"cmd": 3, "param0": 1, "param1": 7},
             "SystemCommand(cmd: arm_disarm, param0: 1, param1: 7)"),
            ("Ack", {"error": 0, "error_str": ""}, "Ack(error: 0, error_str: )"),
            ("ParameterRequest", {"offs": 0, "count": 10}, "ParameterRequest(offs: 0, count: 10)"),
            ("ParameterValue", parameter_value(),
             "ParameterValue(name: A, value_type: int32, value: [5, 0, 0, 0], "
             "default_value: [0, 0, 0, 0], parameter_space: user)"),
            ("MissionStartAck", {"mission_counter": 65535},
             "MissionStartAck(mission_counter: 65535)"),
            ("MissionContextRequest", {"mission_hash": 0xE71FA2190541574B},
             "MissionContextRequest(mission_hash: -1792535898324117685)"),
            ("MediaKeyRequest", {}, "MediaKeyRequest()"),
            ("ConsoleData", {"console_data": b"\x01\xff"}, "ConsoleData(console_data: [1, 255])"),
            ("MediaKey", {"key": [7] * 16, "key_id": 9}, "MediaKey(key: <redacted>, key_id: 9)"),
            ("CameraLla", {"lat": 1e21, "lon": -1e-7,
                           "alt": struct.unpack("<f", struct.pack("<f", 0.1))[0]},
             "CameraLla(lat: 1e+21, lon: -1e-7, alt: 0.10000000149011612)"),
            ("SetTargetLla", {"lat": float("nan"), "lon": 1.0, "alt": 1e20},
             "SetTargetLla(lat: NaN, lon: 1.0, alt: 100000000000000000000.0)"),
        ]
        for cls, values, expected in cases:
            with self.subTest(cls):
                self.assertEqual(codec.text(M[cls], values), expected)

    def test_enum_and_flag_texts(self):
        cases = [
            ("VehicleStatusFlags", 3, "{armed | on_ground}"), ("VehicleStatusFlags", 64, "{}"),
            ("VehicleErrorFlags", 1 | 1 << 16, "{rpm_out_of_range | battery_not_locked}"),
            ("GnssSolutionType", 2, "unknown(2)"), ("ControlMode", 9, "unknown(9)"),
            ("CameraControlFlags", 0x300, "{tracking | stabilization}"),
            ("CameraType", 9, "unknown(9)"), ("CameraMode", 1, "manual"),
            ("VideoFormat", 7, "unknown(7)"), ("VideoFlags", 0, "{}"),
            ("VideoFlags", 1, "{video_flags_keyframe}"),
            ("NetworkInterfaceType", 9, "unknown(9)"), ("RadioLinkState", 4, "unknown(4)"),
            ("StationMotorFlags", 0x83, "{home | end | present}"),
            ("StationMotorFlags", 0x7C, "{}"),
            ("StationMotorAction", 7, "unknown(7)"), ("StationSequenceState", 3, "error"),
            ("BatteryChemistry", 0, "unknown"), ("BatteryChemistry", 4, "unknown(4)"),
            ("BatteryChemistry", 32, "pbacid"), ("BatteryStatusFlags", 0x300, "{cold | hot}"),
            ("StationChargerErrorFlags", 0x101, "{overcurrent | battery_gradient_overheat}"),
            ("VehicleType", 16, "unassgined3"), ("VehicleType", 7, "rotocraft"),
            ("VehicleType", 2, "small"), ("VehicleType", 20, "unknown(20)"),
            ("SshStatusFlags", 5, "{keys_exist | usr_pwd_access_active}"),
            ("SshStatusFlags", 8, "{}"), ("MissionState", 7, "unknown(7)"),
            ("SensorType", 9, "unknown(9)"),
        ]
        for cls, value, expected in cases:
            with self.subTest(cls=cls, value=value):
                self.assertEqual(SCHEMA.lookup(cls).text(value), expected)

    def test_float_texts(self):
        cases = [(1.0, "1.0"), (0.0, "0.0"), (0.1, "0.1"), (1e-6, "0.000001"), (1e-7, "1e-7"),
                 (1.5e-7, "1.5e-7"), (1e20, "100000000000000000000.0"), (1e21, "1e+21"),
                 (123.456, "123.456"), (5e-324, "5e-324"),
                 (1.7976931348623157e308, "1.7976931348623157e+308"), (float("inf"), "Infinity"),
                 (float("-inf"), "-Infinity"), (-0.00001234, "-0.00001234"),
                 (1e16, "10000000000000000.0"), (2.5e-5, "0.000025")]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(codec.float_text(value), expected)


class Vectors(unittest.TestCase):
    def test_vectors_cover_every_decoder_and_replay(self):
        out = io.StringIO()
        make_vectors.write(out, SCHEMA)
        covered, fails = set(), 0
        for block in out.getvalue().split("vector ")[1:]:
            lines = dict(line.split(" ", 1) for line in block.strip().split("\n")[1:-1]
                         if not line.startswith("fail "))
            cls = block.split("\n", 1)[0]
            covered.add(cls)
            values, consumed = codec.decode(M[cls], bytes.fromhex(lines["payload"]))
            self.assertEqual((consumed, codec.text(M[cls], values)),
                             (int(lines["consumed"]), lines["text"]), cls)
            fails += block.count("\nfail ")
        self.assertEqual(covered, {m.name for m in M.values() if "deserialize" in m.ops})
        self.assertGreater(fails, 1000)


if __name__ == "__main__":
    unittest.main()
