#!/usr/bin/env python3
"""Generates the message classes, the protocol table and the flight-log field lists.

Reads every *.schema file and protocol.txt of the schema folder (format in schema/FORMAT.md) and
writes C++ sources under the output folder:

  korvesta/types/<folder>/<family>.h/.cpp   message, record, enum and flag-set classes
  korvesta/proto/manet/manet_protocol.h/.cpp  id -> decoder and id -> schema name
  korvesta/proto/manet/flight_log_fields.h/.cpp  per protocol id, the flight-log field list
  korvesta/testing/message_catalog.h/.cpp     every class with a sample value, for tests

Fails (exit status 1) when the schema is inconsistent, in particular when the fields of a class
do not add up to its stated size.

  generate.py --schema DIR --out DIR          write the sources (unchanged files are left alone)
  generate.py --schema DIR --list-outputs     print the .cpp files it would write, one per line
"""

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

SCALARS = {
    # wire type: (width, C type of the flight log, reader, writer)
    "u8": (1, "uint8_t", "readUint8", "writeUint8"),
    "i8": (1, "int8_t", "readInt8", "writeUint8"),
    "u16": (2, "uint16_t", "readUint16", "writeUint16"),
    "i16": (2, "int16_t", "readInt16", "writeInt16"),
    "u32": (4, "uint32_t", "readUint32", "writeUint32"),
    "i32": (4, "int32_t", "readInt32", "writeInt32"),
    "u64": (8, "uint64_t", "readInt64", "writeUint64"),
    "i64": (8, "int64_t", "readInt64", "writeInt64"),
    "f32": (4, "float", "readFloat32", "writeFloat32"),
    "f64": (8, "double", "readFloat64", "writeFloat64"),
}
FLAG_WIDTHS = {"u8": 1, "u16": 2, "u32": 4}
FLAG_C_TYPES = {"u8": "uint8_t", "u16": "uint16_t", "u32": "uint32_t"}
OPS = {"deserialize", "serialize", "size", "copy", "empty"}
FOLDERS = ("manet", "mission", "video")

# Identifiers that platform headers define as macros, and words that must not be members.
RESERVED = {
    "small", "near", "far", "interface", "None", "Status", "Bool", "True", "False", "ERROR",
    "DELETE", "IGNORE", "IN", "OUT", "OPTIONAL", "CONST", "VOID", "BOOL", "errno", "stdin",
    "stdout", "stderr", "assert", "unix", "linux", "major", "minor",
}
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
    "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export",
    "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
    "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires",
    "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while",
    "xor", "xor_eq",
}
# Members and locals of every generated message class.
MEMBER_NAMES = {"deserialize", "serialize", "writeTo", "serializedSize", "toString", "copyWith",
                "empty", "input", "decodeReader", "decodeError", "decoded", "encodeWriter",
                "listCount", "listIndex", "listItem", "arrayItem", "writeError",
                "decodeAt"}


class SchemaError(Exception):
    pass


@dataclass
class Enum:
    name: str
    family: str
    folder: str
    values: list  # (value, name text)


@dataclass
class Flags:
    name: str
    family: str
    folder: str
    width: str
    bits: list  # (bit, name text)
    mutable: bool
    copy: bool


@dataclass
class Field:
    name: str
    type: str
    attrs: dict
    kind: str = ""  # scalar, string, bytes, array, list, record, enum, flags
    item: str = ""  # scalar or class of an array or list; class of a record, enum or flags
    count: int = 0
    note: str = ""  # the schema's comment on the field

    @property
    def member(self):
        return member_name(self.name)


@dataclass
class Message:
    name: str
    schema_name: str
    family: str
    folder: str
    space: str
    ident: int
    ops: set
    fixed: int
    variable: bool
    fields: list = field(default_factory=list)


def camel(snake, upper):
    parts = [p for p in snake.split("_") if p]
    text = "".join(p[:1].upper() + p[1:] for p in parts)
    if not upper:
        text = text[:1].lower() + text[1:]
    return text


def snake(camel_name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", camel_name).lower()


def member_name(schema_field):
    name = camel(schema_field, upper=False)
    if name in CPP_KEYWORDS or name in RESERVED or name in MEMBER_NAMES:
        name += "Value"
    return name


def constant_name(text):
    name = "k" + camel(re.sub(r"[^a-z0-9_]", "_", text.lower()), upper=True)
    if not re.fullmatch(r"k[A-Za-z0-9]+", name) or name == "k":
        raise SchemaError(f"no identifier for the name {text!r}")
    return name


def tokens_of(line):
    words = line.split("#", 1)[0].split()
    plain = [w for w in words if "=" not in w]
    attrs = {}
    for w in words:
        if "=" in w:
            key, value = w.split("=", 1)
            attrs[key] = value
    return plain, attrs


class Schema:
    def __init__(self):
        self.enums = {}
        self.flags = {}
        self.messages = {}
        self.order = []  # class names in declaration order, per file
        self.protocol = []  # (id, schema name, class)

    def load(self, folder):
        files = sorted(f for f in os.listdir(folder) if f.endswith(".schema"))
        if not files:
            raise SchemaError(f"no .schema files in {folder}")
        for name in files:
            self.load_file(os.path.join(folder, name), name[: -len(".schema")])
        protocol = os.path.join(folder, "protocol.txt")
        if not os.path.exists(protocol):
            raise SchemaError("protocol.txt is missing")
        with open(protocol, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                if len(words) < 3 or not words[0].isdigit():
                    raise SchemaError(f"protocol.txt:{number}: expected <id> <schema_name> <Class>")
                self.protocol.append((int(words[0]), words[1], words[2]))
        self.resolve()

    def load_file(self, path, family):
        block = None
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                where = f"{os.path.basename(path)}:{number}"
                plain, attrs = tokens_of(raw)
                if not plain and not attrs:
                    continue
                if not raw[0].isspace():
                    block = self.open_block(plain, attrs, family, where)
                elif block is None:
                    raise SchemaError(f"{where}: member line outside a block")
                else:
                    note = raw.split("#", 1)[1].strip() if "#" in raw else ""
                    self.add_member(block, plain, attrs, where, note)

    def open_block(self, plain, attrs, family, where):
        kind = plain[0]
        folder = attrs.get("folder")
        if folder not in FOLDERS:
            raise SchemaError(f"{where}: folder must be one of {FOLDERS}")
        name = plain[1] if len(plain) > 1 else ""
        if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", name):
            raise SchemaError(f"{where}: bad class name {name!r}")
        if name in self.enums or name in self.flags or name in self.messages:
            raise SchemaError(f"{where}: {name} declared twice")
        words = set(plain[2:])
        if kind == "enum":
            if plain[2:3] != ["u8"]:
                raise SchemaError(f"{where}: enums are u8")
            block = Enum(name, family, folder, [])
            self.enums[name] = block
        elif kind == "flags":
            width = plain[2] if len(plain) > 2 else ""
            if width not in FLAG_WIDTHS:
                raise SchemaError(f"{where}: flag width must be u8, u16 or u32")
            block = Flags(name, family, folder, width, [], "mutable" in words, "copy" in words)
            self.flags[name] = block
        elif kind == "message":
            schema_name = plain[2] if len(plain) > 2 else ""
            if schema_name != snake(name):
                raise SchemaError(f"{where}: schema name of {name} must be {snake(name)}")
            ident = attrs.get("id", "")
            if ident == "none":
                space, number = "none", 0
            else:
                match = re.fullmatch(r"(manet|mission|video):(\d+)", ident)
                if not match:
                    raise SchemaError(f"{where}: bad id {ident!r}")
                space, number = match.group(1), int(match.group(2))
                if not 0 <= number <= 255:
                    raise SchemaError(f"{where}: id {number} does not fit a byte")
            ops = set(filter(None, attrs.get("ops", "").split(",")))
            if not ops <= OPS:
                raise SchemaError(f"{where}: unknown ops {sorted(ops - OPS)}")
            size = re.fullmatch(r"(\d+)(\+var)?", attrs.get("size", ""))
            if not size:
                raise SchemaError(f"{where}: bad size {attrs.get('size')!r}")
            block = Message(name, schema_name, family, folder, space, number, ops,
                            int(size.group(1)), bool(size.group(2)))
            self.messages[name] = block
        else:
            raise SchemaError(f"{where}: unknown block {kind!r}")
        self.order.append(name)
        return block

    def add_member(self, block, plain, attrs, where, note=""):
        if isinstance(block, (Enum, Flags)):
            if len(plain) != 2 or not plain[0].isdigit():
                raise SchemaError(f"{where}: expected <number> <name>")
            entries = block.values if isinstance(block, Enum) else block.bits
            number = int(plain[0])
            if any(n == number for n, _ in entries):
                raise SchemaError(f"{where}: {number} named twice")
            if isinstance(block, Flags) and number >= 8 * FLAG_WIDTHS[block.width]:
                raise SchemaError(f"{where}: bit {number} outside the flag word")
            entries.append((number, plain[1]))
        else:
            if len(plain) < 2:
                raise SchemaError(f"{where}: expected <field> <type>")
            if len(plain) > 2:
                attrs = dict(attrs, **{w: "" for w in plain[2:]})
            block.fields.append(Field(plain[0], plain[1], attrs, note=note))

    def resolve(self):
        for message in self.messages.values():
            members = set()
            for f in message.fields:
                self.resolve_field(message, f)
                if f.member in members:
                    raise SchemaError(f"{message.name}: two fields named {f.member}")
                members.add(f.member)
        for name in self.order:
            if name in self.messages:
                self.check_size(self.messages[name])
        for entries, owner in [(e.values, e.name) for e in self.enums.values()] + [
            (f.bits, f.name) for f in self.flags.values()
        ]:
            names = [constant_name(n) for _, n in entries]
            if len(set(names)) != len(names):
                raise SchemaError(f"{owner}: two names give the same identifier")
        seen = {}
        for ident, schema_name, cls in self.protocol:
            message = self.messages.get(cls)
            if message is None or message.space != "manet" or message.ident != ident:
                raise SchemaError(f"protocol.txt: {ident} {cls} does not match its class")
            if message.schema_name != schema_name or ident in seen:
                raise SchemaError(f"protocol.txt: {ident} {schema_name} is wrong or repeated")
            if "deserialize" not in message.ops:
                raise SchemaError(f"protocol.txt: {cls} has no deserialize")
            seen[ident] = cls
        manet = {m.ident for m in self.messages.values() if m.space == "manet"}
        if manet != set(seen):
            raise SchemaError(f"protocol.txt and the classes disagree on ids {sorted(manet ^ set(seen))}")
        if [i for i, _, _ in self.protocol] != sorted(seen):
            raise SchemaError("protocol.txt is not in ascending id order")

    def resolve_field(self, message, f):
        t = f.type
        array = re.fullmatch(r"([a-z0-9]+)\[(\d+)\]", t)
        lst = re.fullmatch(r"list<([A-Za-z0-9]+)>", t)
        if t in SCALARS:
            f.kind, f.item = "scalar", t
        elif t in ("string", "bytes"):
            f.kind = t
        elif array:
            if array.group(1) not in SCALARS or int(array.group(2)) < 1:
                raise SchemaError(f"{message.name}.{f.name}: arrays hold scalars")
            f.kind, f.item, f.count = "array", array.group(1), int(array.group(2))
        elif lst:
            item = lst.group(1)
            if item not in SCALARS and item not in self.messages:
                raise SchemaError(f"{message.name}.{f.name}: unknown list item {item}")
            f.kind, f.item = "list", item
        elif t in self.messages:
            f.kind, f.item = "record", t
        elif t in self.enums:
            f.kind, f.item = "enum", t
        elif t in self.flags:
            f.kind, f.item = "flags", t
        else:
            raise SchemaError(f"{message.name}.{f.name}: unknown type {t}")
        if "enum" in f.attrs and (f.kind != "scalar" or f.attrs["enum"] not in self.enums):
            raise SchemaError(f"{message.name}.{f.name}: enum= names no enum")

    def sizes(self, name, stack=()):
        """The fixed part of a class and whether it has a variable part."""
        if name in stack:
            raise SchemaError(f"{name} contains itself")
        message = self.messages[name]
        fixed, variable = 0, False
        for f in message.fields:
            if f.kind == "scalar":
                fixed += SCALARS[f.item][0]
            elif f.kind == "array":
                fixed += SCALARS[f.item][0] * f.count
            elif f.kind in ("string", "bytes"):
                fixed, variable = fixed + 4, True
            elif f.kind == "list":
                fixed, variable = fixed + 4, True
                if f.item in self.messages:
                    item_fixed, item_variable = self.sizes(f.item, stack + (name,))
                    if item_fixed == 0 and not item_variable:
                        raise SchemaError(f"{name}.{f.name}: a list of empty records")
            elif f.kind == "record":
                inner_fixed, inner_variable = self.sizes(f.item, stack + (name,))
                fixed, variable = fixed + inner_fixed, variable or inner_variable
            elif f.kind == "enum":
                fixed += 1
            elif f.kind == "flags":
                fixed += FLAG_WIDTHS[self.flags[f.item].width]
        return fixed, variable

    def check_size(self, message):
        fixed, variable = self.sizes(message.name)
        if (fixed, variable) != (message.fixed, message.variable):
            stated = f"{message.fixed}{'+var' if message.variable else ''}"
            found = f"{fixed}{'+var' if variable else ''}"
            raise SchemaError(f"{message.name}: stated size {stated}, fields add up to {found}")

    def flight_log_fields(self, name, prefix=""):
        parts = []
        for f in self.messages[name].fields:
            if f.kind == "scalar":
                parts.append(f"{SCALARS[f.item][1]} {prefix}{f.name};")
            elif f.kind == "array":
                parts.append(f"{SCALARS[f.item][1]} {prefix}{f.name}[{f.count}];")
            elif f.kind == "enum":
                parts.append(f"uint8_t {prefix}{f.name};")
            elif f.kind == "flags":
                parts.append(f"{FLAG_C_TYPES[self.flags[f.item].width]} {prefix}{f.name};")
            elif f.kind == "record":
                parts.append(self.flight_log_fields(f.item, f"{prefix}{f.name}_"))
        return "".join(parts)


# ---------------------------------------------------------------------------------------------
# C++ emission


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Emitter:
    def __init__(self, schema):
        self.schema = schema

    def member_type(self, f):
        if f.kind == "scalar":
            return "double" if f.item in ("f32", "f64") else "std::int64_t"
        if f.kind == "string":
            return "std::string"
        if f.kind == "bytes":
            return "std::vector<std::uint8_t>"
        if f.kind == "array":
            item = "double" if f.item in ("f32", "f64") else "std::int64_t"
            return f"std::array<{item}, {f.count}>"
        if f.kind == "list":
            if f.item in SCALARS:
                return "std::vector<double>" if f.item in ("f32", "f64") else "std::vector<std::int64_t>"
            return f"std::vector<{f.item}>"
        return f.item

    def initializer(self, f):
        if f.kind == "scalar":
            return " = 0"
        if f.kind == "array":
            return "{}"
        if f.kind == "enum":
            return "{}"
        return ""

    def dependencies(self, cls):
        """Classes of other (family, folder) units that a class's header needs."""
        deps = set()
        if cls in self.schema.messages:
            for f in self.schema.messages[cls].fields:
                if f.kind in ("record", "enum", "flags") or (f.kind == "list" and f.item not in SCALARS):
                    deps.add(f.item)
        return deps

    def unit_of(self, cls):
        s = self.schema
        block = s.messages.get(cls) or s.enums.get(cls) or s.flags.get(cls)
        return block.family, block.folder

    # -- enums and flags ----------------------------------------------------------------------

    def enum_header(self, e):
        lines = [f"enum class {e.name} : std::int64_t {{"]
        lines += [f"  {constant_name(n)} = {v}," for v, n in e.values]
        lines += ["};", "",
                  f"// The name text of a value; nothing for a value without a name.",
                  f"[[nodiscard]] std::optional<std::string_view> enumName({e.name} value) noexcept;",
                  f"[[nodiscard]] std::string toString({e.name} value);", ""]
        return lines

    def enum_source(self, e):
        lines = [f"std::optional<std::string_view> enumName({e.name} value) noexcept {{"]
        if e.values:
            lines.append("  switch (value) {")
            for v, n in e.values:
                lines += [f"    case {e.name}::{constant_name(n)}:", f"      return {cpp_string(n)};"]
            lines.append("  }")
        else:
            lines.append("  static_cast<void>(value);")
        lines += ["  return std::nullopt;", "}", "",
                  f"std::string toString({e.name} value) {{",
                  "  return zaddle::enumText(enumName(value), static_cast<std::int64_t>(value));",
                  "}", ""]
        return lines

    def flags_header(self, fl):
        n = fl.name
        lines = [f"class {n} final : public zaddle::FlagBits {{", " public:",
                 "  using FlagBits::FlagBits;", ""]
        lines += [f"  static constexpr std::int64_t {constant_name(b)} = {bit};" for bit, b in fl.bits]
        if fl.bits:
            lines.append("")
        lines.append("  [[nodiscard]] std::string toString() const;")
        if fl.copy:
            lines.append(f"  [[nodiscard]] {n} copyWith() const {{ return *this; }}")
        if fl.mutable:
            lines += [f"  {n}& set(std::int64_t bit) noexcept {{",
                      "    setBit(bit);", "    return *this;", "  }",
                      f"  {n}& clear(std::int64_t bit) noexcept {{",
                      "    clearBit(bit);", "    return *this;", "  }"]
        lines += [f"  friend bool operator==(const {n}& a, const {n}& b) noexcept {{",
                  "    return a.value() == b.value();", "  }", "};", ""]
        return lines

    def flags_source(self, fl):
        names = ", ".join(f"{{{bit}, {cpp_string(b)}}}" for bit, b in sorted(fl.bits))
        if fl.bits:
            return [f"std::string {fl.name}::toString() const {{",
                    f"  static constexpr BitName kNames[] = {{{names}}};",
                    "  return text(kNames);", "}", ""]
        return [f"std::string {fl.name}::toString() const {{ return text({{}}); }}", ""]

    # -- messages -----------------------------------------------------------------------------

    def message_header(self, m):
        fixed, variable = self.schema.sizes(m.name)
        lines = [f"class {m.name} final : public zaddle::Serializable {{", " public:"]
        lines.append(f"  static constexpr std::string_view kSchemaName = {cpp_string(m.schema_name)};")
        if m.space != "none":
            const = {"manet": "kMessageId", "mission": "kItemId", "video": "kVideoLinkId"}[m.space]
            lines.append(f"  static constexpr std::int64_t {const} = {m.ident};")
        if not variable:
            lines.append(f"  static constexpr std::int64_t kFixedSize = {fixed};")
        lines.append("")
        for f in m.fields:
            notes = [f.note] if f.note else []
            if "na" in f.attrs:
                notes.append(f"{f.attrs['na']}: not available")
            if "enum" in f.attrs:
                notes.append(f"a {f.attrs['enum']} value")
            comment = f"  // {'; '.join(notes)}" if notes else ""
            lines.append(f"  {self.member_type(f)} {f.member}{self.initializer(f)};{comment}")
        if m.fields:
            lines.append("")
        lines += [f"  [[nodiscard]] static zaddle::Decoded<{m.name}> deserialize(",
                  "      std::span<const std::uint8_t> input);"]
        _, _, direct = self.direct_path(m)
        into, private = self.direct_decoders(m) if direct else ([
            "  // Decodes into a message the caller holds and may reuse; after an error its fields are",
            "  // unspecified.",
            "  static zaddle::DecodeStatus deserializeInto(std::span<const std::uint8_t> input,",
            f"                                              {m.name}& decoded);"], [])
        lines += into
        if not variable and m.fields:
            lines += [f"  {m.name}() = default;",
                      "  // The fields from the kFixedSize bytes at `decodeAt`, whose length the caller checked.",
                      f"  {m.name}(zaddle::FixedLayout, const std::uint8_t* decodeAt) noexcept;"]
        lines += [
                  "  [[nodiscard]] std::optional<zaddle::BufferError> writeTo(",
                  "      zaddle::BufferWriter& encodeWriter) const override;",
                  "  [[nodiscard]] std::int64_t serializedSize() const override;",
                  "  [[nodiscard]] std::string toString() const override;"]
        if "copy" in m.ops:
            lines.append(f"  [[nodiscard]] {m.name} copyWith() const {{ return *this; }}")
        if "empty" in m.ops:
            lines.append(f"  [[nodiscard]] static {m.name} empty() {{ return {{}}; }}")
        if private:
            lines += [""] + private
        lines += ["};", ""]
        return lines

    def item_size(self, item):
        return SCALARS[item][0] if item in SCALARS else self.schema.sizes(item)[0]

    def read_call(self, scalar):
        return f"decodeReader.{SCALARS[scalar][2]}()"

    def load_call(self, scalar, offset):
        return f"zaddle::load{SCALARS[scalar][2][len('read'):]}(decodeAt + {offset})"

    def fixed_values(self, fields, base=0):
        """Each field's value loaded straight from its offset after `decodeAt` (a list of values
        for an array, the offset for a nested record), starting `base` bytes in, and the bytes
        they take."""
        values, offset = [], base
        for f in fields:
            if f.kind == "scalar":
                values.append((f, self.load_call(f.item, offset)))
                offset += SCALARS[f.item][0]
            elif f.kind == "enum":
                values.append((f, f"{f.item}({self.load_call('u8', offset)})"))
                offset += 1
            elif f.kind == "flags":
                width = self.schema.flags[f.item].width
                values.append((f, f"{f.item}({self.load_call(width, offset)})"))
                offset += FLAG_WIDTHS[width]
            elif f.kind == "array":
                width = SCALARS[f.item][0]
                values.append((f, [self.load_call(f.item, offset + i * width) for i in range(f.count)]))
                offset += width * f.count
            elif f.kind == "record":
                values.append((f, offset))
                offset += self.schema.sizes(f.item)[0]
        return values, offset - base

    def fixed_loads(self, fields, indent="  ", target="decoded", base=0):
        """Each field assigned straight from its offset after `decodeAt`, the fields of a nested
        record too (no temporary record, no call), and the bytes they take."""
        values, size = self.fixed_values(fields, base)
        lines = []
        for f, value in values:
            member = f"{target}.{f.member}"
            if f.kind == "record":
                lines += self.fixed_loads(self.schema.messages[f.item].fields, indent, member, value)[0]
            elif isinstance(value, list):
                lines += [f"{indent}{member}[{i}] = {item};" for i, item in enumerate(value)]
            else:
                lines.append(f"{indent}{member} = {value};")
        return lines, size

    def fixed_initializers(self, fields):
        """Each field initialised straight from its offset after `decodeAt`; a nested record is
        built in place."""
        values, _ = self.fixed_values(fields)
        inits = []
        for f, value in values:
            if f.kind == "record":
                inits.append(f"{f.member}(zaddle::FixedLayout(), decodeAt + {value})")
            elif isinstance(value, list):
                inits.append(f"{f.member}{{{', '.join(value)}}}")
            else:
                inits.append(f"{f.member}({value})")
        return inits

    def is_fixed(self, f):
        """Whether a field always takes the same bytes."""
        return f.kind in ("scalar", "enum", "flags", "array") or (
            f.kind == "record" and not self.schema.sizes(f.item)[1])

    def leading_count(self, m):
        """How many leading fields of a variable layout are fixed or lists of scalars, whose lengths
        the input shows; 0 when too few to be worth a decoder of their own."""
        count = 0
        for f in m.fields:
            if not (self.is_fixed(f) or (f.kind == "list" and f.item in SCALARS)):
                break
            count += 1
        has_list = any(f.kind == "list" for f in m.fields[:count])
        return count if count > 1 or has_list else 0

    def direct_path(self, m):
        """The message's decoder split: whether its layout is fixed, how many leading fields
        decode directly, and whether those are all of its fields, so that a direct path decodes
        what it takes and hands the rest of the input to the field-by-field reader."""
        fixed_layout = not self.schema.sizes(m.name)[1]
        lead = 0 if fixed_layout else self.leading_count(m)
        return fixed_layout, lead, bool(m.fields) and (fixed_layout or lead == len(m.fields))

    def decode_leading(self, m, lead):
        """Decodes the leading fields with one length check per run of fixed fields (and the
        count of a list after it) and one per list of scalars, then direct loads. Gives the
        bytes they take, or -1 for input short of them. Without kSizeLists, also -1 for a list
        of another length than the message holds: then it never allocates, and the direct path
        that calls it needs no stack frame. The body of the function, indented by two."""
        out = ["  const std::uint8_t* decodeAt = input.data();",
               "  std::int64_t decodeLeft = static_cast<std::int64_t>(input.size());"]
        fields = m.fields[:lead]
        index = 0
        while index < len(fields):
            end = index
            while end < len(fields) and self.is_fixed(fields[end]):
                end += 1
            loads, size = self.fixed_loads(fields[index:end])
            listed = fields[end] if end < len(fields) else None
            if listed is not None:
                count = f"{listed.member}Count"
                loads.append(f"  const std::int64_t {count} = {self.load_call('u32', size)};")
                size += 4
            out += [f"  if (decodeLeft < {size}) [[unlikely]] {{", "    return -1;", "  }"] + loads
            if listed is None:
                out.append(f"  return static_cast<std::int64_t>(input.size()) - decodeLeft + {size};")
            else:
                out += [f"  decodeAt += {size};", f"  decodeLeft -= {size};"]
            if listed is not None:
                width = SCALARS[listed.item][0]
                target = f"decoded.{listed.member}"
                out += [f"  if ({count} > decodeLeft / {width}) [[unlikely]] {{", "    return -1;", "  }",
                        "  if constexpr (kSizeLists) {",
                        f"    {target}.resize(static_cast<std::size_t>({count}));",
                        f"  }} else if ({target}.size() != static_cast<std::size_t>({count})) [[unlikely]] {{",
                        "    return -1;", "  }",
                        f"  for (std::size_t listIndex = 0; listIndex < {target}.size(); ++listIndex) {{",
                        f"    {target}[listIndex] = {self.load_call(listed.item, f'listIndex * {width}')};",
                        "  }"]
                end += 1
                if end == len(fields):
                    out.append(f"  return static_cast<std::int64_t>(input.size()) - decodeLeft + {count} * {width};")
                else:
                    out += [f"  decodeAt += {count} * {width};", f"  decodeLeft -= {count} * {width};"]
            index = end
        return out

    def direct_decoders(self, m):
        """For a message with a direct path: deserializeInto inline in the header, so that a
        decode by class makes no call before the loads; privately, the direct path, inline too
        (the protocol table calls it and builds no status), and the field-by-field reader,
        defined in the source."""
        n = m.name
        fixed_layout, _, _ = self.direct_path(m)
        into = ["  // Decodes into a message the caller holds and may reuse; after an error its fields are",
                "  // unspecified.",
                f"  static zaddle::DecodeStatus deserializeInto(std::span<const std::uint8_t> input, {n}& decoded) {{",
                "    if (const std::int64_t taken = decodeDirectly(input, decoded); taken >= 0) [[likely]] {",
                "      return {taken, std::nullopt};", "    }",
                "    return decodeChecked(input, decoded);", "  }"]
        private = [" private:"]
        if any(cls == n for _, _, cls in self.schema.protocol):
            private.append("  friend class ManetProtocol;")
        private += ["  // The field-by-field reader, which names the field that ran out.",
                    f"  static zaddle::DecodeStatus decodeChecked(std::span<const std::uint8_t> input, {n}& decoded);"]
        if fixed_layout:
            loads, _ = self.fixed_loads(m.fields, "    ")
            private += ["  // The bytes the fields take, or -1 for input short of them.",
                        f"  static std::int64_t decodeDirectly(std::span<const std::uint8_t> input, {n}& decoded) noexcept {{",
                        "    if (input.size() < static_cast<std::size_t>(kFixedSize)) [[unlikely]] {",
                        "      return -1;", "    }",
                        "    const std::uint8_t* decodeAt = input.data();"] + loads + [
                        "    return kFixedSize;", "  }"]
        else:
            private += ["  // The bytes the fields take, or -1 for input short of them or a list of another",
                        "  // length than the message holds.",
                        f"  static std::int64_t decodeDirectly(std::span<const std::uint8_t> input, {n}& decoded) noexcept {{",
                        "    return decodeLeading<false>(input, decoded);", "  }",
                        "  template <bool kSizeLists>",
                        f"  static std::int64_t decodeLeading(std::span<const std::uint8_t> input, {n}& decoded) {{"]
            private += ["  " + line for line in self.decode_leading(m, len(m.fields))] + ["  }"]
        return into, private

    def decode_fixed(self, m):
        """One length check by the caller, then every field loaded straight from its offset."""
        n = m.name
        inits = self.fixed_initializers(m.fields)
        return ([f"{n}::{n}(zaddle::FixedLayout, const std::uint8_t* decodeAt) noexcept",
                 "    : " + ",\n      ".join(inits) + " {}", ""])

    def message_source(self, m):
        n = m.name
        lines = []
        # deserialize and deserializeInto
        if not m.fields:
            lines += [f"zaddle::Decoded<{n}> {n}::deserialize(std::span<const std::uint8_t>) {{",
                      f"  return {{{n}{{}}, 0, std::nullopt}};", "}", "",
                      f"zaddle::DecodeStatus {n}::deserializeInto(std::span<const std::uint8_t>, {n}&) {{",
                      "  return {0, std::nullopt};", "}", ""]
        else:
            fixed_layout, lead, apart = self.direct_path(m)
            if fixed_layout:
                lines += self.decode_fixed(m)
            elif lead and not apart:
                lines += (["namespace {", "", "template <bool kSizeLists>",
                           f"std::int64_t decodeLeading{n}(std::span<const std::uint8_t> input, {n}& decoded) {{"]
                          + self.decode_leading(m, lead) + ["}", "", "}  // namespace", ""])
            # Input that the direct path cannot take is read field by field apart from it, so
            # that the direct path needs no stack frame.
            fresh = [f"zaddle::Decoded<{n}> {n}::deserialize(std::span<const std::uint8_t> input) {{"]
            if fixed_layout:
                # Short input takes the field-by-field path, which names the field that ran out.
                fresh += ["  if (input.size() >= static_cast<std::size_t>(kFixedSize)) [[likely]] {",
                          # Built in the caller's result, the message in place: nothing is copied.
                          f"    return zaddle::Decoded<{n}>{{std::optional<{n}>(std::in_place, zaddle::FixedLayout(), input.data()),",
                          "                                kFixedSize, std::nullopt};", "  }"]
            # A new message's lists are empty: the direct path would refuse a list with items.
            into = "decodeChecked" if apart and not fixed_layout else "deserializeInto"
            fresh += [f"  zaddle::Decoded<{n}> result{{{n}(), 0, std::nullopt}};",
                      f"  auto status = {into}(input, *result.message);",
                      "  if (status.error) {",
                      f"    return zaddle::Decoded<{n}>::failure(std::move(*status.error));", "  }",
                      "  result.consumed = status.consumed;", "  return result;", "}", ""]
            reader = "decodeChecked" if apart else "deserializeInto"
            lines.append(f"zaddle::DecodeStatus {n}::{reader}(std::span<const std::uint8_t> input, {n}& decoded) {{")
            if apart and not fixed_layout:
                lines += ["  if (const std::int64_t taken = decodeLeading<true>(input, decoded); taken >= 0) {",
                          "    return {taken, std::nullopt};", "  }"]
            lines += ["  zaddle::BufferReader decodeReader(input);",
                      "  std::optional<zaddle::BufferError> decodeError;"]
            fail = "return {0, std::move(decodeError)};"

            def take(call, target, indent="  "):
                return f"{indent}if (!zaddle::take({call}, {target}, decodeError)) {{ {fail} }}"

            def take_record(cls, target, indent="  "):
                return (f"{indent}if (!zaddle::takeRecord<{cls}>(decodeReader, {target}, decodeError)) "
                        f"{{ {fail} }}")

            def read_one(f):
                """A field read by the checked reader, which names what ran out."""
                target = f"decoded.{f.member}"
                if f.kind == "scalar":
                    return [take(self.read_call(f.item), target)]
                if f.kind == "string":
                    return [take("decodeReader.readString()", target)]
                if f.kind == "bytes":
                    return [take("decodeReader.readBytes()", target)]
                if f.kind == "enum":
                    return [take("decodeReader.readUint8()", target)]
                if f.kind == "flags":
                    read = {"u8": "readUint8", "u16": "readUint16", "u32": "readUint32"}[
                        self.schema.flags[f.item].width]
                    return [take(f"decodeReader.{read}()", target)]
                if f.kind == "array":
                    return [f"  for (auto& arrayItem : {target}) {{",
                            take(self.read_call(f.item), "arrayItem", "    "), "  }"]
                if f.kind == "record":
                    return [take_record(f.item, target)]
                # The count comes from the peer: room is reserved only for the items that the
                # unread bytes can hold. A reused message keeps its list's room.
                out = ["  {", "    std::int64_t listCount = 0;",
                       take("decodeReader.readUint32()", "listCount", "    "),
                       f"    {target}.clear();",
                       f"    {target}.reserve(zaddle::presentCount(listCount, decodeReader.remaining(), "
                       f"{self.item_size(f.item)}));",
                       "    for (std::int64_t listIndex = 0; listIndex < listCount; ++listIndex) {"]
                if f.item in SCALARS:
                    item_type = "double" if f.item in ("f32", "f64") else "std::int64_t"
                    out += [f"      {item_type} listItem = 0;",
                            take(self.read_call(f.item), "listItem", "      ")]
                else:
                    out += [f"      {f.item} listItem;", take_record(f.item, "listItem", "      ")]
                return out + [f"      {target}.push_back(std::move(listItem));", "    }", "  }"]

            checked = [line for f in m.fields for line in read_one(f)]
            if 0 < lead < len(m.fields):
                # The leading fields as a whole, then the rest one by one; input short of the
                # leading fields reads them one by one too, for the same error.
                first = [line for f in m.fields[:lead] for line in read_one(f)]
                lines += [f"  if (const std::int64_t taken = decodeLeading{n}<true>(input, decoded); taken >= 0) [[likely]] {{",
                          "    static_cast<void>(decodeReader.advance(taken));", "  } else {"]
                lines += ["  " + line for line in first] + ["  }"]
                checked = [line for f in m.fields[lead:] for line in read_one(f)]
            lines += checked
            lines += ["  return {decodeReader.position(), std::nullopt};", "}", ""]
            lines += fresh
        # writeTo
        if not m.fields:
            lines += [f"std::optional<zaddle::BufferError> {n}::writeTo(zaddle::BufferWriter&) const {{",
                      "  return std::nullopt;", "}", ""]
        else:
            lines.append(f"std::optional<zaddle::BufferError> {n}::writeTo("
                         "zaddle::BufferWriter& encodeWriter) const {")

            def put(call, indent="  "):
                return f"{indent}if (auto writeError = {call}) {{ return writeError; }}"

            for f in m.fields:
                v = f.member
                if f.kind == "scalar":
                    lines.append(put(f"encodeWriter.{SCALARS[f.item][3]}({v})"))
                elif f.kind == "string":
                    lines.append(put(f"encodeWriter.writeString({v})"))
                elif f.kind == "bytes":
                    lines.append(put(f"encodeWriter.writeBytes({v})"))
                elif f.kind == "enum":
                    lines.append(put(f"encodeWriter.writeUint8(static_cast<std::int64_t>({v}))"))
                elif f.kind == "flags":
                    write = {"u8": "writeUint8", "u16": "writeUint16", "u32": "writeUint32"}[
                        self.schema.flags[f.item].width]
                    lines.append(put(f"encodeWriter.{write}({v}.value())"))
                elif f.kind == "array":
                    lines += [f"  for (const auto arrayItem : {v}) {{",
                              put(f"encodeWriter.{SCALARS[f.item][3]}(arrayItem)", "    "), "  }"]
                elif f.kind == "record":
                    lines.append(put(f"{v}.writeTo(encodeWriter)"))
                elif f.kind == "list":
                    lines.append(put(f"encodeWriter.writeUint32(static_cast<std::int64_t>({v}.size()))"))
                    if f.item in SCALARS:
                        lines += [f"  for (const auto listItem : {v}) {{",
                                  put(f"encodeWriter.{SCALARS[f.item][3]}(listItem)", "    "), "  }"]
                    else:
                        lines += [f"  for (const auto& listItem : {v}) {{",
                                  put("listItem.writeTo(encodeWriter)", "    "), "  }"]
            lines += ["  return std::nullopt;", "}", ""]
        # serializedSize
        fixed, variable = self.schema.sizes(n)
        if not variable:
            lines += [f"std::int64_t {n}::serializedSize() const {{ return kFixedSize; }}", ""]
        else:
            terms = [str(fixed)]
            for f in m.fields:
                v = f.member
                if f.kind == "string":
                    terms.append(f"zaddle::encodedStringSize({v})")
                elif f.kind == "bytes":
                    terms.append(f"static_cast<std::int64_t>({v}.size())")
                elif f.kind == "record" and self.schema.sizes(f.item)[1]:
                    inner_fixed = self.schema.sizes(f.item)[0]
                    terms.append(f"({v}.serializedSize() - {inner_fixed})")
                elif f.kind == "list":
                    if f.item in SCALARS:
                        terms.append(f"static_cast<std::int64_t>({v}.size()) * {SCALARS[f.item][0]}")
                    else:
                        terms.append(f"zaddle::sizeOfAll({v})")
            lines += [f"std::int64_t {n}::serializedSize() const {{",
                      f"  return {' + '.join(terms)};", "}", ""]
        # toString
        chain = ""
        for f in m.fields:
            if "redact" in f.attrs:
                chain += f".redacted({cpp_string(f.name)})"
            else:
                chain += f".field({cpp_string(f.name)}, {f.member})"
        lines += [f"std::string {n}::toString() const {{",
                  f"  return zaddle::TextForm({cpp_string(n)}){chain}.finish();", "}", ""]
        return lines

    # -- units --------------------------------------------------------------------------------

    def units(self):
        units = {}
        for name in self.schema.order:
            units.setdefault(self.unit_of(name), []).append(name)
        return units

    def ordered(self, names):
        """Classes of one unit with every class after the classes of this unit it uses."""
        done, out = set(), []

        def visit(name):
            if name in done:
                return
            done.add(name)
            for dep in sorted(self.dependencies(name)):
                if dep in names:
                    visit(dep)
            out.append(name)

        for name in names:
            visit(name)
        return out

    def unit_files(self, family, folder, names):
        s = self.schema
        path = f"korvesta/types/{folder}/{family}"
        includes = set()
        for name in names:
            for dep in self.dependencies(name):
                unit = self.unit_of(dep)
                if unit != (family, folder):
                    includes.add(f"korvesta/types/{unit[1]}/{unit[0]}.h")
        header = ["// Generated from the message schema; do not edit.", "#pragma once", "",
                  "#include <array>", "#include <cstdint>", "#include <optional>", "#include <span>",
                  "#include <string>", "#include <string_view>", "#include <vector>", ""]
        header += [f'#include "{inc}"' for inc in sorted(includes)]
        header += ['#include "zaddle/buffer_reader.h"', '#include "zaddle/serializable.h"',
                   '#include "zaddle/text_form.h"', "", "namespace korvesta {", "",
                   "class ManetProtocol;", ""]
        source = ["// Generated from the message schema; do not edit.", f'#include "{path}.h"', "",
                  "#include <utility>", "", '#include "zaddle/buffer_reader.h"',
                  '#include "zaddle/codec.h"', "", "namespace korvesta {", ""]
        for name in self.ordered(names):
            if name in s.enums:
                header += self.enum_header(s.enums[name])
                source += self.enum_source(s.enums[name])
            elif name in s.flags:
                header += self.flags_header(s.flags[name])
                source += self.flags_source(s.flags[name])
            else:
                header += self.message_header(s.messages[name])
                source += self.message_source(s.messages[name])
        header += ["}  // namespace korvesta", ""]
        source += ["}  // namespace korvesta", ""]
        return {f"{path}.h": header, f"{path}.cpp": source}

    def all_headers(self):
        return sorted(f"korvesta/types/{folder}/{family}.h" for family, folder in self.units())

    def protocol_files(self):
        s = self.schema
        header = ["// Generated from the message schema; do not edit.", "#pragma once", "",
                  "#include <array>", "#include <cstdint>", "#include <map>", "#include <memory>",
                  "#include <span>", "#include <string_view>", "", '#include "zaddle/serializable.h"', "",
                  "namespace korvesta {", "",
                  "// The drone protocol by message id. Video-link and mission item ids are other",
                  "// numberings and are never looked up here.",
                  "class ManetProtocol {", " public:",
                  "  using Decoded = zaddle::Decoded<std::shared_ptr<const zaddle::Serializable>>;",
                  "  using Decoder = Decoded (*)(std::span<const std::uint8_t>);", "",
                  "  ManetProtocol() = delete;", "",
                  f"  static constexpr std::size_t kMessageCount = {len(s.protocol)};", "",
                  "  // Every protocol id with the decoder of its class, in ascending id order.",
                  "  [[nodiscard]] static const std::map<std::int64_t, Decoder>& messageIdToConstructor();",
                  "  // The decoder of an id, or nothing for an id outside the protocol.",
                  "  [[nodiscard]] static Decoder decoderFor(std::int64_t id) noexcept;",
                  "  // The schema name of an id; \"unknown\" for every other number.",
                  "  [[nodiscard]] static std::string_view messageName(std::int64_t id) noexcept;", "",
                  "  // One message per id that every decode of the id by decodeInto writes over, so",
                  "  // decoding by id allocates only when an id first comes.",
                  "  class Messages {",
                  "   public:",
                  "    // The message of the last decode of `id` if that decode succeeded, else null.",
                  "    [[nodiscard]] const zaddle::Serializable* of(std::int64_t id) const noexcept {",
                  "      if (id < 0 || id >= static_cast<std::int64_t>(slots_.size())) {",
                  "        return nullptr;", "      }",
                  "      const Slot& slot = slots_[static_cast<std::size_t>(id)];",
                  "      return slot.decoded ? slot.message.get() : nullptr;", "    }", "",
                  "   private:",
                  "    friend class ManetProtocol;",
                  "    struct Slot {",
                  "      std::unique_ptr<zaddle::Serializable> message;",
                  "      bool decoded = false;",
                  "    };",
                  "    std::array<Slot, 256> slots_;",
                  "  };",
                  "  using DecoderInto = zaddle::DecodeStatus (*)(std::span<const std::uint8_t>,",
                  "                                               std::unique_ptr<zaddle::Serializable>&, bool&);", "",
                  "  // Decodes a frame of `id` into the message of its id in `messages` (then",
                  "  // `messages.of(id)`); an id outside the protocol is an error. Inline: every",
                  "  // received unit passes here, and the class's direct path is then one call away,",
                  "  // a call that needs no stack frame and hands no status back.",
                  "  static zaddle::DecodeStatus decodeInto(std::int64_t id, std::span<const std::uint8_t> bytes,",
                  "                                         Messages& messages) {",
                  "    const auto index = static_cast<std::size_t>(id);",
                  "    if (index >= kDecodersById.size()) [[unlikely]] {",
                  "      return noMessageOf(id);", "    }",
                  "    const IdDecoders& decoders = kDecodersById[index];",
                  "    Messages::Slot& slot = messages.slots_[index];",
                  "    if (decoders.direct != nullptr && slot.message) [[likely]] {",
                  "      if (const std::int64_t taken = decoders.direct(bytes, *slot.message); taken >= 0) [[likely]] {",
                  "        slot.decoded = true;", "        return {taken, std::nullopt};", "      }", "    }",
                  "    // An id without a class has no direct path either.",
                  "    if (decoders.into == nullptr) [[unlikely]] {",
                  "      return noMessageOf(id);", "    }",
                  "    return decoders.into(bytes, slot.message, slot.decoded);", "  }", "",
                  " private:",
                  "  // A class's direct path: the bytes it took, or -1 for input it leaves to deserializeInto.",
                  "  using DirectDecoder = std::int64_t (*)(std::span<const std::uint8_t>, zaddle::Serializable&) noexcept;",
                  "  // Both decoders of an id side by side, so a decode looks up one entry.",
                  "  struct IdDecoders {",
                  "    // Null for a class without a direct path.",
                  "    DirectDecoder direct = nullptr;",
                  "    // Null for an id without a class.",
                  "    DecoderInto into = nullptr;",
                  "  };",
                  "",
                  "  [[nodiscard, gnu::cold]] static zaddle::DecodeStatus noMessageOf(std::int64_t id);",
                  "  template <typename M>",
                  "  static std::int64_t decodeDirectly(std::span<const std::uint8_t> bytes, zaddle::Serializable& message) noexcept;",
                  "  static const std::array<IdDecoders, 256> kDecodersById;",
                  "};", "", "}  // namespace korvesta", ""]
        source = ["// Generated from the message schema; do not edit.",
                  '#include "korvesta/proto/manet/manet_protocol.h"', "", "#include <string>",
                  "#include <utility>", ""]
        source += [f'#include "{h}"' for h in self.all_headers()]
        source += ["", "namespace korvesta {", "namespace {", "",
                   "template <typename M>",
                   "ManetProtocol::Decoded decodeAs(std::span<const std::uint8_t> bytes) {",
                   "  auto decoded = M::deserialize(bytes);",
                   "  if (!decoded.message) {",
                   "    return ManetProtocol::Decoded::failure(std::move(*decoded.error));",
                   "  }",
                   "  return {std::make_shared<const M>(std::move(*decoded.message)), decoded.consumed,",
                   "          std::nullopt};", "}", "",
                   "// Only this function fills the slot of M's id, so a slot it finds filled holds an M.",
                   "// One return of one named status, so that it is built in the caller's result.",
                   "template <typename M>",
                   "zaddle::DecodeStatus decodeIntoSlot(std::span<const std::uint8_t> bytes,",
                   "                                    std::unique_ptr<zaddle::Serializable>& slot, bool& decoded) {",
                   "  if (!slot) [[unlikely]] {", "    slot = std::make_unique<M>();", "  }",
                   "  zaddle::DecodeStatus status = M::deserializeInto(bytes, static_cast<M&>(*slot));",
                   "  decoded = !status.error;", "  return status;", "}", "",
                   "struct Entry {", "  std::string_view name;", "  ManetProtocol::Decoder decoder;",
                   "  ManetProtocol::DecoderInto decoderInto;", "};",
                   "", "constexpr std::array<Entry, 256> kEntries = [] {",
                   "  std::array<Entry, 256> entries{};"]
        for ident, schema_name, cls in s.protocol:
            source.append(f"  entries[{ident}] = {{{cpp_string(schema_name)}, &decodeAs<{cls}>, &decodeIntoSlot<{cls}>}};")
        source += ["  return entries;", "}();", "", "}  // namespace", "",
                   "// A filled slot of M's id holds an M (decodeIntoSlot).",
                   "template <typename M>",
                   "std::int64_t ManetProtocol::decodeDirectly(std::span<const std::uint8_t> bytes,",
                   "                                           zaddle::Serializable& message) noexcept {",
                   "  return M::decodeDirectly(bytes, static_cast<M&>(message));", "}", "",
                   "constinit const std::array<ManetProtocol::IdDecoders, 256> ManetProtocol::kDecodersById = [] {",
                   "  std::array<IdDecoders, 256> decoders{};",
                   "  for (std::size_t id = 0; id < kEntries.size(); ++id) {",
                   "    decoders[id].into = kEntries[id].decoderInto;", "  }"]
        for ident, _, cls in s.protocol:
            if self.direct_path(s.messages[cls])[2]:
                source.append(f"  decoders[{ident}].direct = &decodeDirectly<{cls}>;")
        source += ["  return decoders;", "}();", "",
                   "zaddle::DecodeStatus ManetProtocol::noMessageOf(std::int64_t id) {",
                   '  return {0, zaddle::BufferError("No message of id " + std::to_string(id))};', "}", "",
                   "const std::map<std::int64_t, ManetProtocol::Decoder>& ManetProtocol::messageIdToConstructor() {",
                   "  static const std::map<std::int64_t, Decoder> table = [] {",
                   "    std::map<std::int64_t, Decoder> map;",
                   "    for (std::size_t id = 0; id < kEntries.size(); ++id) {",
                   "      if (kEntries[id].decoder != nullptr) {",
                   "        map.emplace(static_cast<std::int64_t>(id), kEntries[id].decoder);",
                   "      }", "    }", "    return map;", "  }();", "  return table;", "}", "",
                   "ManetProtocol::Decoder ManetProtocol::decoderFor(std::int64_t id) noexcept {",
                   "  if (id < 0 || id >= static_cast<std::int64_t>(kEntries.size())) {",
                   "    return nullptr;", "  }",
                   "  return kEntries[static_cast<std::size_t>(id)].decoder;", "}", "",
                   "std::string_view ManetProtocol::messageName(std::int64_t id) noexcept {",
                   "  if (id < 0 || id >= static_cast<std::int64_t>(kEntries.size()) ||",
                   "      kEntries[static_cast<std::size_t>(id)].decoder == nullptr) {",
                   '    return "unknown";', "  }",
                   "  return kEntries[static_cast<std::size_t>(id)].name;", "}", "",
                   "}  // namespace korvesta", ""]
        return {"korvesta/proto/manet/manet_protocol.h": header,
                "korvesta/proto/manet/manet_protocol.cpp": source}

    def flight_log_files(self):
        s = self.schema
        header = ["// Generated from the message schema; do not edit.", "#pragma once", "",
                  "#include <cstdint>", "#include <optional>", "#include <string_view>", "",
                  "namespace korvesta {", "",
                  "// The flight-log field list of a protocol id: its fixed-size fields in wire order as",
                  "// \"<C type> <name>;\", arrays as \"<name>[N]\", nested records flattened with their",
                  "// field name as prefix, variable-length fields left out. Nothing for other ids.",
                  "[[nodiscard]] std::optional<std::string_view> flightLogFields(std::int64_t id) noexcept;",
                  "", "}  // namespace korvesta", ""]
        source = ["// Generated from the message schema; do not edit.",
                  '#include "korvesta/proto/manet/flight_log_fields.h"', "", "namespace korvesta {", "",
                  "std::optional<std::string_view> flightLogFields(std::int64_t id) noexcept {",
                  "  switch (id) {"]
        for ident, _, cls in s.protocol:
            source += [f"    case {ident}:", f"      return {cpp_string(s.flight_log_fields(cls))};"]
        source += ["    default:", "      return std::nullopt;", "  }", "}", "",
                   "}  // namespace korvesta", ""]
        return {"korvesta/proto/manet/flight_log_fields.h": header,
                "korvesta/proto/manet/flight_log_fields.cpp": source}

    # -- test catalog -------------------------------------------------------------------------

    def sample_value(self, f, k):
        """A C++ expression of a value of field number k that survives a round trip exactly;
        records take the run-time `seed` so that list items differ."""
        if f.kind in ("scalar", "array"):
            scalar = f.item
            width = SCALARS[scalar][0]

            def one(j):
                if scalar in ("f32", "f64"):
                    return f"{(k + j) % 97 - 40}.5"
                if scalar == "u64" and (k + j) % 2:
                    return "std::numeric_limits<std::int64_t>::min() + 5"  # 2^63 and above
                signed = scalar.startswith("i")
                bits = min(8 * width, 62) - (1 if signed else 0)
                value = ((k + 1) * 2654435761 + j * 40503) % (1 << bits)
                if signed and (k + j) % 2:
                    value = -value
                return f"std::int64_t{{{value}}}"

            if f.kind == "scalar":
                return one(0)
            return "{" + ", ".join(one(j) for j in range(f.count)) + "}"
        if f.kind == "string":
            return f"std::string({cpp_string(f't{k}-')}) + \"\\xC3\\xA9\""
        if f.kind == "bytes":
            values = ", ".join(str((k * 31 + j * 7) % 256) for j in range(k % 5 + 1))
            return f"std::vector<std::uint8_t>{{{values}}}"
        if f.kind == "enum":
            return f"{f.item}{{{k % 7}}}"
        if f.kind == "flags":
            width = FLAG_WIDTHS[self.schema.flags[f.item].width]
            return f"{f.item}{{{((k + 1) * 2654435761) % (1 << (8 * width))}}}"
        if f.kind == "record":
            return f"sample{f.item}(seed + {k + 1})"
        if f.kind == "list":
            if f.item in SCALARS:
                item = Field(f.name, f.item, {}, "scalar", f.item)
                return f"{{{self.sample_value(item, k)}, {self.sample_value(item, k + 1)}}}"
            return f"{{sample{f.item}(seed + {k + 1}), sample{f.item}(seed + {k + 2})}}"
        raise AssertionError(f.kind)

    def catalog_files(self):
        s = self.schema
        header = ["// Generated from the message schema; do not edit.", "#pragma once", "",
                  "#include <cstdint>", "#include <memory>", "#include <span>", "#include <string_view>",
                  "#include <vector>", "", '#include "zaddle/serializable.h"', "",
                  "namespace korvesta::testing {", "",
                  "// One message or record class, for tests that cover every class alike.",
                  "struct CatalogEntry {", "  std::string_view className;", "  std::string_view space;",
                  "  std::int64_t id;", "  // The fixed size, or the fixed part of a variable layout.",
                  "  std::int64_t fixedSize;", "  bool variable;",
                  "  // A value with every field set, lists of two items and non-empty texts and bytes.",
                  "  std::shared_ptr<const zaddle::Serializable> (*sample)();",
                  "  zaddle::Decoded<std::shared_ptr<const zaddle::Serializable>> (*decode)(",
                  "      std::span<const std::uint8_t>);",
                  "  // Decodes into the message `held` (made first when empty), as a caller reusing one does.",
                  "  zaddle::DecodeStatus (*decodeInto)(std::span<const std::uint8_t>,",
                  "                                     std::unique_ptr<zaddle::Serializable>& held);", "};", "",
                  "[[nodiscard]] const std::vector<CatalogEntry>& messageCatalog();", "",
                  "}  // namespace korvesta::testing", ""]
        source = ["// Generated from the message schema; do not edit.",
                  '#include "korvesta/testing/message_catalog.h"', "", "#include <limits>",
                  "#include <utility>", ""]
        source += [f'#include "{h}"' for h in self.all_headers()]
        source += ["", "namespace korvesta::testing {", "namespace {", ""]
        messages = self.ordered_all()
        for name in messages:
            source.append(f"{name} sample{name}(int seed);")
        source.append("")
        for name in messages:
            m = s.messages[name]
            source += [f"{name} sample{name}([[maybe_unused]] int seed) {{", f"  {name} m;"]
            for k, f in enumerate(m.fields):
                source.append(f"  m.{f.member} = {self.sample_value(f, k)};")
            source += ["  return m;", "}", ""]
        source += ["template <typename M>",
                   "zaddle::Decoded<std::shared_ptr<const zaddle::Serializable>> decodeErased(",
                   "    std::span<const std::uint8_t> bytes) {",
                   "  auto decoded = M::deserialize(bytes);",
                   "  if (!decoded.message) {",
                   "    return zaddle::Decoded<std::shared_ptr<const zaddle::Serializable>>::failure(",
                   "        std::move(*decoded.error));", "  }",
                   "  return {std::make_shared<const M>(std::move(*decoded.message)), decoded.consumed,",
                   "          std::nullopt};", "}", "",
                   "template <typename M>",
                   "zaddle::DecodeStatus decodeIntoHeld(std::span<const std::uint8_t> bytes,",
                   "                                    std::unique_ptr<zaddle::Serializable>& held) {",
                   "  if (!held) {", "    held = std::make_unique<M>();", "  }",
                   "  return M::deserializeInto(bytes, dynamic_cast<M&>(*held));", "}", "",
                   "}  // namespace", "",
                   "const std::vector<CatalogEntry>& messageCatalog() {",
                   "  static const std::vector<CatalogEntry> entries = {"]
        for name in sorted(messages):
            m = s.messages[name]
            fixed, variable = s.sizes(name)
            source += [f"      {{{cpp_string(name)}, {cpp_string(m.space)}, {m.ident}, {fixed}, {'true' if variable else 'false'},",
                       f"       [] {{ return std::shared_ptr<const zaddle::Serializable>(std::make_shared<const {name}>(sample{name}(0))); }},",
                       f"       &decodeErased<{name}>, &decodeIntoHeld<{name}>}},"]
        source += ["  };", "  return entries;", "}", "", "}  // namespace korvesta::testing", ""]
        return {"korvesta/testing/message_catalog.h": header,
                "korvesta/testing/message_catalog.cpp": source}

    def ordered_all(self):
        return [n for n in self.ordered(list(self.schema.messages)) if n in self.schema.messages]

    def files(self):
        out = {}
        for (family, folder), names in self.units().items():
            out.update(self.unit_files(family, folder, names))
        out.update(self.protocol_files())
        out.update(self.flight_log_files())
        out.update(self.catalog_files())
        return out


def list_outputs(schema_dir):
    """The sources a generation writes, read from block headers alone so that a schema in the
    middle of an edit still configures."""
    units = set()
    for name in sorted(os.listdir(schema_dir)) if os.path.isdir(schema_dir) else []:
        if not name.endswith(".schema"):
            continue
        with open(os.path.join(schema_dir, name), encoding="utf-8") as f:
            for line in f:
                match = re.match(r"(message|enum|flags)\s.*\bfolder=(\w+)", line.split("#", 1)[0])
                if match and match.group(2) in FOLDERS:
                    units.add((name[: -len(".schema")], match.group(2)))
    files = [f"korvesta/types/{folder}/{family}.cpp" for family, folder in sorted(units)]
    files += ["korvesta/proto/manet/manet_protocol.cpp", "korvesta/proto/manet/flight_log_fields.cpp",
              "korvesta/testing/message_catalog.cpp"]
    return files


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--out")
    parser.add_argument("--list-outputs", action="store_true")
    args = parser.parse_args()
    if args.list_outputs:
        print("\n".join(list_outputs(args.schema)))
        return 0
    if not args.out:
        parser.error("--out is required")
    schema = Schema()
    try:
        schema.load(args.schema)
        files = Emitter(schema).files()
    except SchemaError as error:
        print(f"message schema: {error}", file=sys.stderr)
        return 1
    expected = set(list_outputs(args.schema))
    produced = {p for p in files if p.endswith(".cpp")}
    if expected != produced:
        print(f"message schema: outputs {sorted(produced ^ expected)} differ from the listing",
              file=sys.stderr)
        return 1
    for path, lines in files.items():
        write_if_changed(os.path.join(args.out, path), "\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
