#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace lumvane {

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

// The filters for QML ("TextFilters"): a field passes the kind's name.
class TextFilters : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // {"text": ..., "caret": ...}; an unknown kind lets everything through.
  Q_INVOKABLE QVariantMap apply(const QString& kind, const QString& previous, int previousCaret,
                                const QString& proposed, int proposedCaret) const;
};

}  // namespace lumvane
