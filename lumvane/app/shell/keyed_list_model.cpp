/*
 * Turns a complete new list of rows into single model changes that views can follow. `setRows`
 * first removes the rows whose key is gone, then walks the new list from the top. At step i the
 * rows before i are already final, so `find` searches from i on, and its answer decides between
 * update, move and insertion.
 */
#include "lumvane/app/shell/keyed_list_model.h"

#include <QSet>

#include <utility>

namespace lumvane {
namespace {

int size(const std::vector<KeyedListModel::Row>& rows) { return static_cast<int>(rows.size()); }

}  // namespace

KeyedListModel::KeyedListModel(QByteArrayList roleNames, QObject* parent)
    : QAbstractListModel(parent), roleNames_(std::move(roleNames)) {}

int KeyedListModel::find(const QVariant& key, int from) const {
  for (int i = from; i < size(rows_); ++i) {
    if (rows_[static_cast<std::size_t>(i)].value(0) == key) {
      return i;
    }
  }
  return -1;
}

void KeyedListModel::setRows(std::vector<Row> rows) {
  const int before = count();
  // Removal is decided by the key's text alone, so keys must be unique and differ as strings.
  QSet<QString> kept;
  for (const Row& row : rows) {
    kept.insert(row.value(0).toString());
  }
  // Runs backwards, so that erasing a row does not shift the ones still to be checked.
  for (int i = size(rows_) - 1; i >= 0; --i) {
    if (!kept.contains(rows_[static_cast<std::size_t>(i)].value(0).toString())) {
      beginRemoveRows(QModelIndex(), i, i);
      rows_.erase(rows_.begin() + i);
      endRemoveRows();
    }
  }
  for (int i = 0; i < size(rows); ++i) {
    Row& next = rows[static_cast<std::size_t>(i)];
    // With A, B, C shown and C, A wanted, B is already gone. C is then found at 1 and moved to 0,
    // after which A is in place at 1.
    const int at = find(next.value(0), i);
    if (at == i) {
      Row& shown = rows_[static_cast<std::size_t>(i)];
      if (shown != next) {
        shown = std::move(next);
        emit dataChanged(index(i), index(i));
      }
    } else if (at > i) {
      // Rows only ever move up here, so i is the right destination both for Qt and for the
      // insertion after the erase.
      beginMoveRows(QModelIndex(), at, at, QModelIndex(), i);
      Row moved = std::move(rows_[static_cast<std::size_t>(at)]);
      rows_.erase(rows_.begin() + at);
      rows_.insert(rows_.begin() + i, std::move(moved));
      endMoveRows();
      // A moved row may have new values as well, which the move alone does not report.
      if (rows_[static_cast<std::size_t>(i)] != next) {
        rows_[static_cast<std::size_t>(i)] = std::move(next);
        emit dataChanged(index(i), index(i));
      }
    } else {
      beginInsertRows(QModelIndex(), i, i);
      rows_.insert(rows_.begin() + i, std::move(next));
      endInsertRows();
    }
  }
  if (count() != before) {
    emit countChanged();
  }
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole;
  // Built-in roles below `Qt::UserRole` give a negative column and so an empty value.
  // `Qt::UserRole + 1` reads the second value, matching `roleNames`.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid) || column < 0 ||
      column >= roleNames_.size()) {
    return {};
  }
  return rows_[static_cast<std::size_t>(index.row())].value(column);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roleNames_.size(); ++i) {
    names.insert(Qt::UserRole + i, roleNames_[i]);
  }
  return names;
}

}  // namespace lumvane

#include "moc_keyed_list_model.cpp"
