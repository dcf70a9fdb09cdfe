#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "lumvane/app/shell/engine_singleton.h"

namespace lumvane {

// 0-9 only: QChar::isDigit takes the digits of every script.
[[nodiscard]] bool isAsciiDigit(QChar c);

// What a settings field lets through, typed or pasted.
enum class TextFilterKind {
  hexWithPrefix,    // drops all but hex digits and x/X ("0x11000022")
  digits,           // drops all but 0-9
  decimalList,      // drops all but 0-9 . ,
  signedDecimal,    // drops all but - 0-9 .
  signedInteger,    // keeps the leading match of -?\d*
  unsignedDecimal,  // keeps the leading match of \d*\.?\d*
  sixDigits,        // refuses an edit that leaves more than six digits
};

struct FilteredEdit {
  QString text;
  int caret = 0;

  bool operator==(const FilteredEdit&) const = default;
};

// The field after an edit of `previous` into `proposed`, with the caret where the operator left
// it, less what the filter took away before it.
[[nodiscard]] FilteredEdit filterEdit(TextFilterKind kind, const FilteredEdit& previous,
                                      const FilteredEdit& proposed);

// The whole of `text` read as an integer in `base` (a sign only in base 10), or nothing when it is
// empty, holds anything else or does not fit. Blanks are the caller's to trim.
[[nodiscard]] std::optional<std::int64_t> parseWholeNumber(const QString& text, int base = 10);

// The filters for QML ("TextFilters"): a field passes the kind's name.
class TextFilters : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static TextFilters* create(QQmlEngine* engine, QJSEngine*) {
    return engineSingleton<TextFilters>(*engine);
  }

  using QObject::QObject;

  // {"text": ..., "caret": ...}; an unknown kind lets everything through.
  Q_INVOKABLE QVariantMap apply(const QString& kind, const QString& previous, int previousCaret,
                                const QString& proposed, int proposedCaret) const;

  // Fixes a text input's paragraph direction to left to right, so text without a strong letter
  // ("-3", "0x1A", "/tmp") reads the same under a right-to-left keyboard; Qt offers this only
  // through the direction key.
  Q_INVOKABLE void keepLeftToRight(QObject* input) const;
};

// Gives the pages of `engine` the text filters ("TextFilters").
void attachTextFilters(QQmlEngine& engine);

}  // namespace lumvane
