"""Reads the message schema and models its wire layout.

Independent of the code generator: the checks and the test vectors of this folder use it to
reproduce the layouts with Python's struct module.
"""

import pathlib
import re
import struct

SCHEMA_DIR = pathlib.Path(__file__).resolve().parent.parent

SCALARS = {
    "u8": "<B", "i8": "<b", "u16": "<H", "i16": "<h", "u32": "<I", "i32": "<i",
    "u64": "<Q", "i64": "<q", "f32": "<f", "f64": "<d",
}
FLAG_WIDTHS = ("u8", "u16", "u32")
FOLDERS = ("manet", "mission", "video")
ID_SPACES = ("manet", "mission", "video")
OPS = ("deserialize", "serialize", "size", "copy", "empty")
FIELD_ATTRS = ("enum", "na", "redact", "items", "order", "by", "frame")

CLASS_RE = re.compile(r"[A-Z][A-Za-z0-9]*$")
NAME_RE = re.compile(r"[a-z][a-z0-9_]*$")
ARRAY_RE = re.compile(r"([a-z0-9]+)\[([0-9]+)\]$")
LIST_RE = re.compile(r"list<([A-Za-z0-9]+)>$")
SIZE_RE = re.compile(r"([0-9]+)(\+var)?$")


class SchemaError(Exception):
    pass


def snake_case(class_name):
    return re.sub(r"(?<!^)([A-Z])", r"_\1", class_name).lower()


def scalar_width(scalar):
    return struct.calcsize(SCALARS[scalar])


class Enum:
    def __init__(self, name, family, folder, flags):
        self.name, self.family, self.folder = name, family, folder
        self.copy = "copy" in flags
        self.plain = "plain" in flags
        self.names = {}  # value -> name text

    def text(self, value):
        return self.names.get(value, f"unknown({value})")


class Flags:
    def __init__(self, name, family, width, folder, flags):
        self.name, self.family, self.width, self.folder = name, family, width, folder
        self.copy = "copy" in flags
        self.mutable = "mutable" in flags
        self.bits = {}  # bit -> name

    def text(self, value):
        names = [self.bits[b] for b in sorted(self.bits) if value >> b & 1]
        return "{" + " | ".join(names) + "}"


class Field:
    def __init__(self, name, type_text, attrs):
        self.name, self.type_text, self.attrs = name, type_text, attrs
        self.kind = None  # scalar, array, list, string, bytes, record, enum, flags
        self.scalar = None  # element scalar for scalar, array and scalar lists
        self.count = None  # array length
        self.ref = None  # record, enum or flag-set class (also the item of a list of records)

    @property
    def redacted(self):
        return "redact" in self.attrs


class Message:
    def __init__(self, name, schema_name, family, attrs, line):
        self.name, self.schema_name, self.family, self.line = name, schema_name, family, line
        self.folder = attrs["folder"]
        self.id_space, self.id = None, None
        if attrs["id"] != "none":
            space, _, number = attrs["id"].partition(":")
            if space not in ID_SPACES or not number.isdigit():
                raise SchemaError(f"{line}: bad id {attrs['id']}")
            self.id_space, self.id = space, int(number)
        self.ops = set(attrs["ops"].split(","))
        size = SIZE_RE.match(attrs["size"])
        if not size:
            raise SchemaError(f"{line}: bad size {attrs['size']}")
        self.stated_fixed, self.stated_variable = int(size.group(1)), bool(size.group(2))
        self.fields = []

    def fixed_size(self):
        return sum(field_fixed_size(f) for f in self.fields)

    def is_variable(self):
        return any(field_is_variable(f) for f in self.fields)


def field_fixed_size(f):
    if f.kind == "scalar":
        return scalar_width(f.scalar)
    if f.kind == "array":
        return scalar_width(f.scalar) * f.count
    if f.kind in ("string", "bytes", "list"):
        return 4
    if f.kind == "enum":
        return 1
    if f.kind == "flags":
        return scalar_width(f.ref.width)
    return f.ref.fixed_size()


def field_is_variable(f):
    if f.kind in ("string", "bytes", "list"):
        return True
    return f.kind == "record" and f.ref.is_variable()


class Schema:
    def __init__(self):
        self.messages, self.enums, self.flags = {}, {}, {}

    def lookup(self, name):
        return self.messages.get(name) or self.enums.get(name) or self.flags.get(name)


def _split(line):
    words, attrs = [], {}
    for token in line.split():
        if "=" in token:
            key, _, value = token.partition("=")
            attrs[key] = value
        else:
            words.append(token)
    return words, attrs


def load(schema_dir=SCHEMA_DIR):
    schema = Schema()
    files = sorted(schema_dir.glob("*.schema"))
    if not files:
        raise SchemaError(f"no schema files in {schema_dir}")
    for path in files:
        _load_file(schema, path)
    _resolve(schema)
    return schema


def _load_file(schema, path):
    family = path.stem
    block = None
    for number, raw in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        where = f"{path.name}:{number}"
        line = raw.split("#", 1)[0].rstrip()
        if not line:
            continue
        words, attrs = _split(line)
        if not line[0].isspace():
            block = _open_block(schema, family, words, attrs, where)
        elif block is None:
            raise SchemaError(f"{where}: member line outside a block")
        else:
            _add_member(block, words, attrs, where)


def _open_block(schema, family, words, attrs, where):
    kind, rest = words[0], words[1:]
    if not rest or not CLASS_RE.match(rest[0]):
        raise SchemaError(f"{where}: expected a class name")
    name = rest[0]
    if schema.lookup(name):
        raise SchemaError(f"{where}: {name} declared twice")
    if attrs.get("folder") not in FOLDERS:
        raise SchemaError(f"{where}: bad or missing folder")
    if kind == "message":
        if len(rest) != 2 or not NAME_RE.match(rest[1]):
            raise SchemaError(f"{where}: expected message <Class> <schema_name>")
        if set(attrs) != {"folder", "id", "ops", "size"}:
            raise SchemaError(f"{where}: a message has exactly folder, id, ops and size")
        block = Message(name, rest[1], family, attrs, where)
        if not block.ops <= set(OPS):
            raise SchemaError(f"{where}: unknown ops {block.ops - set(OPS)}")
        schema.messages[name] = block
    elif kind == "enum":
        if len(rest) < 2 or rest[1] != "u8" or not set(rest[2:]) <= {"copy", "plain"}:
            raise SchemaError(f"{where}: expected enum <Class> u8 [copy] [plain]")
        block = schema.enums[name] = Enum(name, family, attrs["folder"], rest[2:])
    elif kind == "flags":
        if len(rest) < 2 or rest[1] not in FLAG_WIDTHS or not set(rest[2:]) <= {"copy", "mutable"}:
            raise SchemaError(f"{where}: expected flags <Class> <u8|u16|u32> [copy] [mutable]")
        block = schema.flags[name] = Flags(name, family, rest[1], attrs["folder"], rest[2:])
    else:
        raise SchemaError(f"{where}: unknown block {kind}")
    return block


def _add_member(block, words, attrs, where):
    if isinstance(block, Message):
        if len(words) < 2 or not NAME_RE.match(words[0]):
            raise SchemaError(f"{where}: expected <field> <type> [attributes]")
        unknown = (set(attrs) | set(words[2:])) - set(FIELD_ATTRS)
        if unknown:
            raise SchemaError(f"{where}: unknown attributes {unknown}")
        if any(f.name == words[0] for f in block.fields):
            raise SchemaError(f"{where}: field {words[0]} declared twice")
        block.fields.append(Field(words[0], words[1], {**attrs, **{w: "" for w in words[2:]}}))
        return
    if len(words) != 2 or attrs or not words[0].isdigit() or not NAME_RE.match(words[1]):
        raise SchemaError(f"{where}: expected <number> <name>")
    number, name = int(words[0]), words[1]
    table = block.names if isinstance(block, Enum) else block.bits
    limit = 256 if isinstance(block, Enum) else 8 * scalar_width(block.width)
    if number >= limit or number in table or name in table.values():
        raise SchemaError(f"{where}: value {number} {name} out of range or repeated")
    table[number] = name


def _resolve(schema):
    for message in schema.messages.values():
        for f in message.fields:
            _resolve_field(schema, message, f)
    for message in schema.messages.values():  # after every field is typed: sizes may nest
        for f in message.fields:
            # a u32 count of zero-size items would loop four billion times on hostile input
            if f.kind == "list" and f.ref and f.ref.fixed_size() == 0 and not f.ref.is_variable():
                raise SchemaError(f"{message.line}: {message.name}.{f.name} lists zero-size items")
        if (message.fixed_size(), message.is_variable()) != (
                message.stated_fixed, message.stated_variable):
            raise SchemaError(
                f"{message.line}: {message.name} adds up to {message.fixed_size()}"
                f"{'+var' if message.is_variable() else ''}, stated "
                f"{message.stated_fixed}{'+var' if message.stated_variable else ''}")


def _resolve_field(schema, message, f):
    where = f"{message.line}: {message.name}.{f.name}"
    t = f.type_text
    array, listed = ARRAY_RE.match(t), LIST_RE.match(t)
    if t in SCALARS:
        f.kind, f.scalar = "scalar", t
    elif t in ("string", "bytes"):
        f.kind = t
    elif array and array.group(1) in SCALARS and int(array.group(2)) > 0:
        f.kind, f.scalar, f.count = "array", array.group(1), int(array.group(2))
    elif listed:
        f.kind = "list"
        item = listed.group(1)
        if item in SCALARS:
            f.scalar = item
        elif item in schema.messages:
            f.ref = schema.messages[item]
        else:
            raise SchemaError(f"{where}: unknown list item {item}")
    elif t in schema.messages:
        f.kind, f.ref = "record", schema.messages[t]
    elif t in schema.enums:
        f.kind, f.ref = "enum", schema.enums[t]
    elif t in schema.flags:
        f.kind, f.ref = "flags", schema.flags[t]
    else:
        raise SchemaError(f"{where}: unknown type {t}")
    if "enum" in f.attrs and (f.kind != "scalar" or f.attrs["enum"] not in schema.enums):
        raise SchemaError(f"{where}: enum= needs a plain integer and a known enum")
    if "items" in f.attrs and (f.kind != "bytes" or f.attrs["items"] not in schema.messages):
        raise SchemaError(f"{where}: items= needs bytes and a known class")
    if "order" in f.attrs and (f.kind != "bytes" or f.attrs["order"] != "msb"):
        raise SchemaError(f"{where}: order=msb only on bytes")
    if ("by" in f.attrs) != ("frame" in f.attrs) or ("by" in f.attrs and f.kind != "bytes"):
        raise SchemaError(f"{where}: by= and frame= go together, on bytes")
    if "frame" in f.attrs:
        selector = next((g for g in message.fields if g.name == f.attrs["by"]), None)
        if selector is None or selector.kind != "enum":
            raise SchemaError(f"{where}: by= must name an enum field before it")
        for pair in f.attrs["frame"].split(","):
            value, _, cls = pair.partition(":")
            if value not in selector.ref.names.values() or cls not in schema.messages:
                raise SchemaError(f"{where}: bad frame entry {pair}")


def read_protocol(path=SCHEMA_DIR / "protocol.txt"):
    """(id, schema name, class) of every protocol.txt line, in file order."""
    rows = []
    for raw in path.read_text(encoding="utf-8").split("\n"):
        line = raw.split("#", 1)[0].strip()
        if line:
            number, name, cls = line.split()[:3]
            rows.append((int(number), name, cls))
    return rows
