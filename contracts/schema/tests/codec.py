"""A reference codec over the schema model, built on Python's struct module.

Values are plain Python data: int for integers, enums and flag sets (u64 unsigned, as on the
wire), float, str, bytes, lists, and dicts (field name -> value) for messages and records.
"""

import math
import struct

import schema_model

NOT_PRINTABLE = "<redacted>"


class DecodeError(Exception):
    """A failed read; the text is the message of the system's BufferError."""


def _need(n, m):
    return DecodeError(f"Need {n} bytes but only {m} available")


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        remaining = len(self.data) - self.pos
        if n > remaining:
            raise _need(n, remaining)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def scalar(self, scalar):
        fmt = schema_model.SCALARS[scalar]
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]

    def counted(self):
        return self.take(self.scalar("u32"))


def decode(message, data):
    """(values, consumed) of one payload; raises DecodeError as the system's decoder fails."""
    reader = _Reader(bytes(data))
    values = {f.name: _read_field(reader, f) for f in message.fields}
    return values, reader.pos


def _read_field(reader, f):
    if f.kind == "scalar":
        return reader.scalar(f.scalar)
    if f.kind == "array":
        return [reader.scalar(f.scalar) for _ in range(f.count)]
    if f.kind == "string":
        raw = reader.counted()
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as error:
            raise DecodeError(f"Failed to decode UTF-8 string: {error}") from None
    if f.kind == "bytes":
        return reader.counted()
    if f.kind == "enum":
        return reader.scalar("u8")
    if f.kind == "flags":
        return reader.scalar(f.ref.width)
    if f.kind == "list":
        count = reader.scalar("u32")
        items = []
        while len(items) < count:  # never trusts the count for an allocation
            items.append(reader.scalar(f.scalar) if f.scalar else _read_record(reader, f.ref))
        return items
    return _read_record(reader, f.ref)


def _read_record(reader, record):
    values, _ = decode(record, reader.data[reader.pos:])
    reader.pos += encoded_size(record, values)
    return values


def encode(message, values):
    return b"".join(_write_field(f, values[f.name]) for f in message.fields)


def _write_field(f, value):
    if f.kind == "scalar":
        return _pack(f.scalar, value)
    if f.kind == "array":
        if len(value) != f.count:
            raise ValueError(f"{f.name} needs {f.count} items")
        return b"".join(_pack(f.scalar, v) for v in value)
    if f.kind in ("string", "bytes"):
        raw = value.encode("utf-8") if f.kind == "string" else bytes(value)
        return struct.pack("<I", len(raw)) + raw
    if f.kind == "enum":
        return _pack("u8", value)
    if f.kind == "flags":
        return _pack(f.ref.width, value)
    if f.kind == "list":
        body = b"".join(_pack(f.scalar, v) if f.scalar else encode(f.ref, v) for v in value)
        return struct.pack("<I", len(value)) + body
    return encode(f.ref, value)


def _pack(scalar, value):
    return struct.pack(schema_model.SCALARS[scalar], value)


def encoded_size(message, values):
    return len(encode(message, values))


def frame(item_id, payload):
    """A message frame: u8 id, u32 little-endian payload size, payload."""
    return struct.pack("<BI", item_id, len(payload)) + payload


def text(message, values):
    """The system's text form of a message or record."""
    parts = []
    for f in message.fields:
        value = NOT_PRINTABLE if f.redacted else _field_text(f, values[f.name])
        parts.append(f"{f.name}: {value}")
    return f"{message.name}(" + ", ".join(parts) + ")"


def _field_text(f, value):
    if f.kind == "scalar":
        return _scalar_text(f.scalar, value)
    if f.kind in ("array", "bytes"):
        scalar = f.scalar or "u8"
        return "[" + ", ".join(_scalar_text(scalar, v) for v in value) + "]"
    if f.kind == "list":
        items = [_scalar_text(f.scalar, v) if f.scalar else text(f.ref, v) for v in value]
        return "[" + ", ".join(items) + "]"
    if f.kind == "string":
        return value
    if f.kind in ("enum", "flags"):
        return f.ref.text(value)
    return text(f.ref, value)


def _scalar_text(scalar, value):
    if scalar in ("f32", "f64"):
        return float_text(value)
    if scalar == "u64" and value >= 1 << 63:
        return str(value - (1 << 64))
    return str(value)


def float_text(x):
    """Shortest round-trip digits laid out as fixed from 1e-6 up to 1e21, with '.0' on whole
    numbers, and as d.ddde+-x outside that range."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "Infinity" if x > 0 else "-Infinity"
    if x == 0:
        if math.copysign(1.0, x) < 0:
            raise ValueError("negative zero has no agreed text")
        return "0.0"
    mantissa, _, exponent = repr(abs(x)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = whole + fraction
    point = len(whole) + int(exponent or "0")  # digits[:point] is the integer part
    stripped = digits.lstrip("0")
    point -= len(digits) - len(stripped)
    digits = stripped.rstrip("0")
    k = len(digits)
    if k <= point <= 21:
        out = digits + "0" * (point - k) + ".0"
    elif 0 < point <= 21:
        out = digits[:point] + "." + digits[point:]
    elif -6 < point <= 0:
        out = "0." + "0" * -point + digits
    else:
        e = point - 1
        tail = "." + digits[1:] if k > 1 else ""
        out = digits[0] + tail + ("e+" if e >= 0 else "e-") + str(abs(e))
    return ("-" if x < 0 else "") + out
