"""Writes layout test vectors for the generated message classes.

Usage: make_vectors.py <output file>

Every class that has a decoder gets samples whose payload is packed with struct from the schema,
independently of the code generator, with the bytes consumed, the expected text form and, for one
sample per class, the error of every shorter prefix. The file format is described in VECTORS.md.
The output is the same on every run.
"""

import random
import struct
import sys

import codec
import schema_model

SAMPLES_PER_CLASS = 4
ALPHABET = "abcxyzABCXYZ0189 _-:./,()é€😀"
INT_RANGES = {
    "u8": (0, 2**8 - 1), "i8": (-2**7, 2**7 - 1), "u16": (0, 2**16 - 1),
    "i16": (-2**15, 2**15 - 1), "u32": (0, 2**32 - 1), "i32": (-2**31, 2**31 - 1),
    "u64": (0, 2**64 - 1), "i64": (-2**63, 2**63 - 1),
}


class Sampler:
    def __init__(self, schema, rng):
        self.schema, self.rng = schema, rng

    def message(self, message, zero=False):
        values = {}
        for f in message.fields:
            values[f.name] = self.field(message, f, values, zero)
        return values

    def field(self, message, f, values, zero):
        rng = self.rng
        if f.kind == "scalar":
            return self.scalar(f.scalar, zero)
        if f.kind == "array":
            return [self.scalar(f.scalar, zero) for _ in range(f.count)]
        if f.kind == "string":
            return "" if zero else "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 6)))
        if f.kind == "bytes":
            return b"" if zero else self.bytes_field(message, f, values)
        if f.kind == "enum":
            names = sorted(f.ref.names)
            if zero:
                return 0
            if names and rng.random() < 0.8:
                return rng.choice(names)
            return rng.randint(0, 255)
        if f.kind == "flags":
            return 0 if zero else self.scalar(f.ref.width, False)
        if f.kind == "list":
            count = 0 if zero else rng.randint(0, 3)
            if f.scalar:
                return [self.scalar(f.scalar, False) for _ in range(count)]
            return [self.message(f.ref) for _ in range(count)]
        return self.message(f.ref, zero)

    def bytes_field(self, message, f, values):
        rng = self.rng
        if "order" in f.attrs:  # an address: IPv4 or IPv6
            return bytes(rng.randrange(256) for _ in range(rng.choice((4, 16))))
        if "items" in f.attrs:
            item = self.schema.messages[f.attrs["items"]]
            return b"".join(
                codec.encode(item, self.message(item)) for _ in range(rng.randint(0, 2)))
        if "frame" in f.attrs:
            selector = next(g for g in message.fields if g.name == f.attrs["by"])
            chosen = dict(pair.split(":") for pair in f.attrs["frame"].split(","))
            name = selector.ref.names.get(values[selector.name])
            if name in chosen:
                record = self.schema.messages[chosen[name]]
                return codec.encode(record, self.message(record))
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 8)))

    def scalar(self, scalar, zero):
        rng = self.rng
        if zero:
            return 0.0 if scalar in ("f32", "f64") else 0
        if scalar in ("f32", "f64"):
            return self.floating(scalar)
        low, high = INT_RANGES[scalar]
        return rng.choice((low, high, rng.randint(low, high), rng.randint(low, high)))

    def floating(self, scalar):
        rng = self.rng
        fmt = schema_model.SCALARS[scalar]
        choice = rng.randrange(4)
        if choice == 0:  # any finite bit pattern, so exponent forms appear
            while True:
                raw = bytes(rng.randrange(256) for _ in range(struct.calcsize(fmt)))
                value = struct.unpack(fmt, raw)[0]
                if value == value and abs(value) != float("inf") and value != 0:
                    return value
        if choice == 1:
            value = float(rng.randint(-100000, 100000))
        elif choice == 2:
            value = round(rng.uniform(-1000, 1000), rng.randint(0, 6))
        else:
            value = rng.uniform(-1, 1) * 10.0 ** rng.randint(-9, 22)
        value = struct.unpack(fmt, struct.pack(fmt, value))[0]  # an f32 holds its widened value
        return value if value != 0 else 1.0


def special_samples(schema):
    """Cases random sampling would rarely hit: NaN, a u64 of 2^63 and more, unnamed values."""
    target = schema.messages["SetTargetLla"]
    position = schema.messages["MissionStatus"]
    nan = float("nan")
    yield target, {"lat": nan, "lon": nan, "alt": nan}
    yield position, {"time": 2**64 - 1, "mission_hash": 2**63, "progress": 0.5, "curr_item": -1,
                     "state": 7, "mission_counter": 65535, "altitude_offset": -0.25}


def vectors(schema, seed=5):
    rng = random.Random(seed)
    sampler = Sampler(schema, rng)
    decodable = [m for m in schema.messages.values() if "deserialize" in m.ops]
    for message in decodable:
        for index in range(SAMPLES_PER_CLASS):
            values = sampler.message(message, zero=index == 0)
            trailing = bytes(rng.randrange(256) for _ in range(index % 2 * 3))
            yield message, values, trailing, index == 1
    for message, values in special_samples(schema):
        yield message, values, b"", False


def write(out, schema):
    out.write("# Layout vectors, packed from the schema with struct. See VECTORS.md.\n")
    for message, values, trailing, sweep in vectors(schema):
        payload = codec.encode(message, values)
        data = payload + trailing
        decoded, consumed = codec.decode(message, data)
        if consumed != len(payload) or codec.text(message, decoded) != codec.text(message, values):
            raise SystemExit(f"reference codec disagrees with itself on {message.name}")
        out.write(f"vector {message.name}\n")
        out.write(f"payload {data.hex()}\n")
        out.write(f"consumed {consumed}\n")
        out.write(f"text {codec.text(message, values)}\n")
        if sweep:
            for cut in range(len(payload)):
                try:
                    codec.decode(message, payload[:cut])
                except codec.DecodeError as error:
                    out.write(f"fail {cut} {error}\n")
        out.write("end\n")


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    with open(argv[1], "w", encoding="utf-8", newline="\n") as out:
        write(out, schema_model.load())


if __name__ == "__main__":
    main(sys.argv)
