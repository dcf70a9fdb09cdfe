#!/usr/bin/env python3
"""Makes the typed text table (AppLocalizations and one class per language) from texts.tsv.

    generate_localizations.py TABLE --header OUT.h --source OUT.cpp [--catalog OUT.h]

The catalog is a test aid: every key with its placeholders and a call of its function.
Any fault in the table stops the build with the row's line number.
"""

import argparse
import re
import sys

FIXED_COLUMNS = ["key", "placeholders"]
IDENTIFIER = re.compile(r"[a-z][A-Za-z0-9]*\Z")
LANGUAGE = re.compile(r"[a-z]{2,3}\Z")
PLACEHOLDER = re.compile(r"\{([^{}]*)\}")


class TableError(Exception):
    pass


class Entry:
    def __init__(self, key, placeholders, texts):
        self.key = key
        self.placeholders = placeholders
        # Per language: a list of parts, each ("text", str) or ("arg", name).
        self.texts = texts


def unescape(raw, where):
    out = []
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            nxt = raw[i + 1] if i + 1 < len(raw) else ""
            if nxt == "n":
                out.append("\n")
            elif nxt == "\\":
                out.append("\\")
            else:
                raise TableError(f"{where}: unknown escape '\\{nxt}'")
            i += 2
            continue
        if ord(c) < 0x20 or ord(c) == 0x7F:
            raise TableError(f"{where}: control character U+{ord(c):04X}")
        out.append(c)
        i += 1
    return "".join(out)


def split_parts(text, placeholders, where):
    parts = []
    pos = 0
    for match in PLACEHOLDER.finditer(text):
        name = match.group(1)
        if name not in placeholders:
            raise TableError(f"{where}: unknown placeholder {{{name}}}")
        if match.start() > pos:
            parts.append(("text", text[pos:match.start()]))
        parts.append(("arg", name))
        pos = match.end()
    if pos < len(text):
        parts.append(("text", text[pos:]))
    for kind, value in parts:
        if kind == "text" and ("{" in value or "}" in value):
            raise TableError(f"{where}: stray brace")
    used = {value for kind, value in parts if kind == "arg"}
    if used != set(placeholders):
        missing = ", ".join(sorted(set(placeholders) - used))
        raise TableError(f"{where}: placeholders not used: {missing}")
    return parts


def read_table(path):
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    rows = [
        (number, line)
        for number, line in enumerate(lines, 1)
        if line and not line.startswith("#")
    ]
    if not rows:
        raise TableError(f"{path}: no header")
    header_line, header = rows[0]
    columns = header.split("\t")
    languages = columns[len(FIXED_COLUMNS):]
    if columns[: len(FIXED_COLUMNS)] != FIXED_COLUMNS or not languages:
        raise TableError(f"{path}:{header_line}: header must be key, placeholders, languages...")
    for language in languages:
        if not LANGUAGE.match(language):
            raise TableError(f"{path}:{header_line}: bad language code '{language}'")
    if len(set(languages)) != len(languages):
        raise TableError(f"{path}:{header_line}: a language appears twice")

    entries = []
    keys = set()
    for number, line in rows[1:]:
        where = f"{path}:{number}"
        fields = line.split("\t")
        if len(fields) != len(columns):
            raise TableError(f"{where}: {len(fields)} fields, expected {len(columns)}")
        key, placeholder_field = fields[0], fields[1]
        if not IDENTIFIER.match(key):
            raise TableError(f"{where}: bad key '{key}'")
        if key in keys:
            raise TableError(f"{where}: key '{key}' appears twice")
        keys.add(key)
        placeholders = placeholder_field.split(",") if placeholder_field else []
        for name in placeholders:
            if not IDENTIFIER.match(name):
                raise TableError(f"{where}: bad placeholder name '{name}'")
        if len(set(placeholders)) != len(placeholders):
            raise TableError(f"{where}: a placeholder appears twice")
        texts = {}
        for language, raw in zip(languages, fields[2:]):
            text = unescape(raw, f"{where} ({language})")
            if not text:
                raise TableError(f"{where} ({language}): empty text")
            texts[language] = split_parts(text, placeholders, f"{where} ({language})")
        entries.append(Entry(key, placeholders, texts))
    if not entries:
        raise TableError(f"{path}: no keys")
    return languages, entries


def cpp_literal(text):
    out = []
    for c in text:
        code = ord(c)
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif code < 0x80:
            out.append(c)
        elif code < 0x10000:
            out.append(f"\\u{code:04X}")
        else:
            out.append(f"\\U{code:08X}")
    return '"' + "".join(out) + '"'


def class_name(language):
    return "AppLocalizations" + language.capitalize()


def parameters(entry):
    return ", ".join(f"const QString& {name}" for name in entry.placeholders)


def english_comment(entry, languages):
    parts = entry.texts[languages[0]]
    text = "".join(value if kind == "text" else "{" + value + "}" for kind, value in parts)
    return "// " + text.replace("\\", "\\\\").replace("\n", "\\n")


BANNER = "// Made from lumvane/l10n/texts.tsv at build time; edit the table, not this file.\n"


def header_text(languages, entries):
    out = [BANNER, "#pragma once\n\n#include <QString>\n\n#include <utility>\n\n"]
    out.append("namespace lumvane {\n\n")
    out.append(
        "// Every localised screen text, one function per key. Composed texts take their\n"
        "// placeholders, already formatted by the caller, in the table's order.\n"
        "class AppLocalizations {\n"
        " public:\n"
        "  AppLocalizations(const AppLocalizations&) = delete;\n"
        "  AppLocalizations& operator=(const AppLocalizations&) = delete;\n"
        "  virtual ~AppLocalizations() = default;\n\n"
        "  // The language code these texts were made for.\n"
        "  [[nodiscard]] const QString& localeName() const noexcept { return localeName_; }\n"
    )
    for entry in entries:
        out.append(f"\n  {english_comment(entry, languages)}\n")
        signature = f"{entry.key}({parameters(entry)}) const"
        out.append(f"  [[nodiscard]] virtual QString {signature} = 0;\n")
    out.append(
        "\n protected:\n"
        "  explicit AppLocalizations(QString localeName)\n"
        "      : localeName_(std::move(localeName)) {}\n\n"
        " private:\n"
        "  QString localeName_;\n"
        "};\n"
    )
    for language in languages:
        name = class_name(language)
        out.append(f"\nclass {name} final : public AppLocalizations {{\n public:\n")
        locale_name = f"QStringLiteral(u{cpp_literal(language)})"
        out.append(f"  {name}() : AppLocalizations({locale_name}) {{}}\n\n")
        for entry in entries:
            signature = f"{entry.key}({parameters(entry)}) const"
            out.append(f"  [[nodiscard]] QString {signature} override;\n")
        out.append("};\n")
    out.append("\n}  // namespace lumvane\n")
    return "".join(out)


def body(parts):
    if len(parts) == 1 and parts[0][0] == "text":
        return f"return QStringLiteral(u{cpp_literal(parts[0][1])});"
    pieces = [("u" + cpp_literal(value)) if kind == "text" else value for kind, value in parts]
    return "return composeText({" + ", ".join(pieces) + "});"


def is_composed(entry):
    return bool(entry.placeholders)


COMPOSE_TEXT = """namespace {

// One allocation for the whole sentence; the values are inserted as they are.
QString composeText(std::initializer_list<QStringView> parts) {
  qsizetype size = 0;
  for (const QStringView part : parts) {
    size += part.size();
  }
  QString text;
  text.reserve(size);
  for (const QStringView part : parts) {
    text.append(part);
  }
  return text;
}

}  // namespace
"""


def source_text(languages, entries, header_include):
    out = [BANNER, f'#include "{header_include}"\n\n']
    out.append("#include <QStringView>\n\n#include <initializer_list>\n\nnamespace lumvane {\n")
    if any(is_composed(entry) for entry in entries):
        out.append("\n" + COMPOSE_TEXT)
    for language in languages:
        name = class_name(language)
        for entry in entries:
            out.append(f"\nQString {name}::{entry.key}({parameters(entry)}) const {{\n")
            out.append(f"  {body(entry.texts[language])}\n}}\n")
    out.append("\n}  // namespace lumvane\n")
    return "".join(out)


def catalog_text(entries, header_include):
    out = [BANNER, f'#pragma once\n\n#include "{header_include}"\n\n']
    out.append("#include <QString>\n#include <QStringList>\n\n#include <array>\n\n")
    out.append("namespace lumvane {\n\n")
    out.append(
        "// A key, its placeholder names, and its function called with each placeholder's own\n"
        "// {name} as the value, which gives back the language's text as written in the table.\n"
        "struct AppTextEntry {\n"
        "  const char* key;\n"
        "  QStringList placeholders;\n"
        "  QString (*pattern)(const AppLocalizations&);\n"
        "};\n\n"
    )
    out.append(f"inline const std::array<AppTextEntry, {len(entries)}> kAppTextCatalog{{{{\n")
    for entry in entries:
        names = ", ".join(f"QStringLiteral(u{cpp_literal(n)})" for n in entry.placeholders)
        tokens = ("{" + n + "}" for n in entry.placeholders)
        args = ", ".join(f"QStringLiteral(u{cpp_literal(token)})" for token in tokens)
        out.append(
            f"    {{{cpp_literal(entry.key)}, {{{names}}},\n"
            f"     [](const AppLocalizations& texts) {{ return texts.{entry.key}({args}); }}}},\n"
        )
    out.append("}};\n\n}  // namespace lumvane\n")
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--header")
    parser.add_argument("--source")
    parser.add_argument("--catalog")
    parser.add_argument("--include", default="lumvane/l10n/app_localizations.h",
                        help="how the generated header is included")
    options = parser.parse_args()
    try:
        languages, entries = read_table(options.table)
    except (TableError, OSError, UnicodeDecodeError) as error:
        print(f"error: {error}", file=sys.stderr)
        return 1
    if options.header:
        write_if_changed(options.header, header_text(languages, entries))
    if options.source:
        write_if_changed(options.source, source_text(languages, entries, options.include))
    if options.catalog:
        write_if_changed(options.catalog, catalog_text(entries, options.include))
    return 0


if __name__ == "__main__":
    sys.exit(main())
