#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QVariant>

#include <vector>

namespace lumvane {

// A list for QML whose rows keep their identity: `setRows` compares the new rows with the shown
// ones by key (the first value of each row) and reports removals, moves, insertions and changed
// rows, so that the delegates of rows that stay keep their state.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using Row = QVariantList;

  // The role names in the order of each row's values; the first is the key.
  explicit KeyedListModel(QByteArrayList roleNames, QObject* parent = nullptr);

  void setRows(std::vector<Row> rows);

  [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }
  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  [[nodiscard]] int find(const QVariant& key, int from) const;

  QByteArrayList roleNames_;
  std::vector<Row> rows_;
};

}  // namespace lumvane
