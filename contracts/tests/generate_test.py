"""Checks that the message generator refuses inconsistent schemas and keeps name texts exact."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "generate.py")

BASE = """\
message Ping ping folder=manet id=manet:1 ops=deserialize,serialize size={size}
  time u64
  mode PingMode
  interface u8
  items list<Item>

message Item item folder=manet id=none ops=deserialize,size size={item_size}
{item_fields}

enum PingMode u8 folder=manet
  0 none
  2 small
  3 unassgined3
"""


def run(schema_text, protocol="1 ping Ping sends\n"):
    with tempfile.TemporaryDirectory() as folder:
        schema = os.path.join(folder, "schema")
        os.mkdir(schema)
        with open(os.path.join(schema, "family.schema"), "w", encoding="utf-8") as f:
            f.write(schema_text)
        with open(os.path.join(schema, "protocol.txt"), "w", encoding="utf-8") as f:
            f.write(protocol)
        out = os.path.join(folder, "out")
        result = subprocess.run([sys.executable, "-B", GENERATOR, "--schema", schema, "--out", out],
                                capture_output=True, text=True, check=False)
        header = ""
        path = os.path.join(out, "korvesta", "types", "manet", "family.h")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                header = f.read()
        return result, header


def schema(size="14+var", item_size="2", item_fields="  a u16"):
    return BASE.format(size=size, item_size=item_size, item_fields=item_fields)


class GenerateTest(unittest.TestCase):
    def test_consistent_schema_generates(self):
        result, header = run(schema())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("kSmall = 2", header)
        self.assertIn("interfaceValue", header)

    def test_refusals(self):
        cases = {
            "stated size differs": (schema(size="15+var"), "stated size 15+var"),
            "variable part missing": (schema(size="14"), "fields add up to 14+var"),
            "list of empty records": (
                schema(size="12+var", item_size="0", item_fields=""), "a list of empty records"),
            "id missing from the table": (schema().replace("id=manet:1", "id=manet:2"),
                                          "does not match its class"),
            "unknown type": (schema(item_fields="  a u24"), "unknown type u24"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                result, _ = run(text)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)

    def test_names_colliding_as_identifiers(self):
        text = schema() + textwrap.dedent("""\
            enum Twins u8 folder=manet
              0 rtk_fix
              1 rtk__fix
            """)
        result, _ = run(text)
        self.assertEqual(result.returncode, 1)
        self.assertIn("two names give the same identifier", result.stderr)


if __name__ == "__main__":
    unittest.main()
