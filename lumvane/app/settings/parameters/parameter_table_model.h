#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/provider_property.h"
#include "lumvane/drone_controller/drone_controller.h"
#include "lumvane/drone_session/drone_manager.h"

namespace lumvane {

// What a row shows, element by element, from its states; each element takes the first state
// that sets it, in the order just reset, editing, dimmed, modified, otherwise.
struct ParameterRowState {
  bool justReset = false;
  bool editing = false;
  bool dimmed = false;
  bool modified = false;
  int index = 0;
};
struct ParameterRowLook {
  QColor background;
  QColor bar;  // transparent: none
  int barWidth = 0;
  QColor name;
  QColor value;
  QColor icon;

  bool operator==(const ParameterRowLook&) const = default;
};
[[nodiscard]] ParameterRowLook parameterRowLook(const ParameterRowState& state);

// The list's bottom padding while a row is edited with the on-screen keyboard on, so that the
// last rows can scroll up to the top above the keyboard.
[[nodiscard]] double editingBottomPadding(bool editing, bool onscreenKeyboard,
                                          double availableHeight, double pageWidth);

[[nodiscard]] bool isModified(const Parameter& parameter);

class ParameterTableModel;

// The listed parameters, one row each, keyed by name; the editor's text, caret, inline error
// and busy flag live here too, since the list destroys rows scrolled out of view.
class ParameterListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by its screen")

 public:
  enum Role {
    nameRole = Qt::UserRole + 1,
    valueTextRole,
    defaultTextRole,
    modifiedRole,
    editingRole,
    dimmedRole,
    justResetRole,
    backgroundRole,
    barColorRole,
    barWidthRole,
    nameColorRole,
    valueColorRole,
    iconColorRole,
    editTextRole,
    editCaretRole,
    editErrorRole,
    busyRole,
  };

  explicit ParameterListModel(const ParameterTableModel& table, QObject* parent = nullptr)
      : QAbstractListModel(parent), table_(table) {}

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  void reset() {
    beginResetModel();
    endResetModel();
  }
  // Every row's look and editor, after a state change that does not move rows.
  void refreshAll();

 private:
  const ParameterTableModel& table_;
};

// The parameter table of the active drone: load, search, the spaces shown by developer mode,
// and the inline editor that writes one parameter at a time. Writes and resets go only to the
// drone the table was read from.
class ParameterTableModel : public lumvane::ScreenModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lumvane::ParameterListModel* rows READ rows CONSTANT)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
  Q_PROPERTY(int entryCount READ entryCount NOTIFY listChanged)
  Q_PROPERTY(int modifiedCount READ modifiedCount NOTIFY listChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  // Empty unless the last load failed.
  Q_PROPERTY(QString errorText READ errorText NOTIFY loadingChanged)
  Q_PROPERTY(QString editingName READ editingName NOTIFY editingChanged)
  Q_PROPERTY(bool onscreenKeyboard READ onscreenKeyboard NOTIFY onscreenKeyboardChanged)

 public:
  static constexpr common::Duration kJustResetHold = std::chrono::seconds(3);
  static constexpr double kRowHeight = 48;

  struct Editor {
    QString text;
    int caret = 0;
    QString error;
    bool busy = false;
  };

  explicit ParameterTableModel(QObject* parent = nullptr);
  ~ParameterTableModel() override;

  [[nodiscard]] ParameterListModel* rows() { return &rows_; }
  [[nodiscard]] QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  [[nodiscard]] int entryCount() const { return static_cast<int>(listed_.size()); }
  [[nodiscard]] int modifiedCount() const { return modifiedCount_; }
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] QString errorText() const { return errorText_.value_or(QString()); }
  [[nodiscard]] QString editingName() const { return editingName_.value_or(QString()); }
  [[nodiscard]] bool onscreenKeyboard() const { return keyboard_ && keyboard_->value(); }

  [[nodiscard]] const std::vector<std::shared_ptr<Parameter>>& listed() const { return listed_; }
  [[nodiscard]] const std::vector<std::shared_ptr<Parameter>>& parameters() const {
    return parameters_;
  }
  [[nodiscard]] ParameterRowState rowState(int index) const;
  [[nodiscard]] const Editor& editor() const { return editor_; }
  [[nodiscard]] std::optional<QString> justResetName() const { return justResetName_; }

  Q_INVOKABLE void reload();
  Q_INVOKABLE void startEdit(const QString& name, int index);
  Q_INVOKABLE void cancelEdit();
  // The operator's change of the edit field: {"text", "caret"} to show, with the inline error set.
  Q_INVOKABLE QVariantMap edit(const QString& name, const QString& text, int caret);
  Q_INVOKABLE void moveCaret(const QString& name, int caret);
  Q_INVOKABLE void commit(const QString& name);
  Q_INVOKABLE void resetToDefault(const QString& name);
  Q_INVOKABLE double bottomPadding(double availableHeight, double pageWidth) const;
  Q_INVOKABLE int indexOf(const QString& name) const;

  // The operations behind the rows' actions; each gives an error text or nothing.
  common::Task<std::optional<QString>> commitEdit(std::shared_ptr<Parameter> parameter,
                                                  QString text);
  common::Task<std::optional<QString>> resetParameter(std::shared_ptr<Parameter> parameter);
  common::Task<void> loadParameters();

 signals:
  void listChanged();
  void loadingChanged();
  void editingChanged();
  void onscreenKeyboardChanged();
  // A floating notice for 2 s.
  void toast(const QString& text);
  // Once the frame is drawn: the list to index × row height, held within its bounds.
  void scrollRequested(int index);
  // After two frames, when the edited row has its height.
  void editingRowToTop(int index);
  // Once the next frame is drawn, so Escape keeps working.
  void focusTableRequested();

 protected:
  void attached() override;

 private:
  // The search's pass over the listing order: sorts first when the order is stale.
  void recomputeFilteredParams(bool allSpaces);
  void sortParameters();
  void setEditingName(std::optional<QString> name);
  [[nodiscard]] std::shared_ptr<Parameter> find(const QString& name) const;
  // The drone to write to: the table's own; nothing (and the edit ended) for another one.
  [[nodiscard]] std::optional<std::shared_ptr<DroneManager>> writeTarget(QString& error);
  // The parameter of the edited row `name`, marked busy; null when that row is not edited.
  [[nodiscard]] std::shared_ptr<Parameter> beginRowOperation(const QString& name);
  common::Task<void> runCommit(QString name);
  common::Task<void> runReset(QString name);
  void finishRowOperation(const QString& name, const std::optional<QString>& error);
  void markJustReset(const QString& name);
  // The listed row's modified flag after its value changed.
  void updateModified(const Parameter& parameter);

  ParameterListModel rows_;
  QString searchText_;
  std::vector<std::shared_ptr<Parameter>> parameters_;
  // Every parameter in the listing order (modified first, then space, then name) with what the
  // search compares. The order does not depend on the search text: it is sorted again only after
  // a load or a write.
  struct OrderedParameter {
    std::shared_ptr<Parameter> parameter;
    QString name;
    QString lowerName;
    bool modified = false;
  };
  std::vector<OrderedParameter> ordered_;
  bool orderStale_ = true;
  std::vector<std::shared_ptr<Parameter>> listed_;
  // Each listed row's flag, computed once per pass.
  std::vector<bool> listedModified_;
  int modifiedCount_ = 0;
  std::optional<QString> errorText_;
  bool loading_ = false;
  std::optional<QString> editingName_;
  std::optional<QString> justResetName_;
  std::optional<bool> appliedAllSpaces_;
  Editor editor_;
  int loadGeneration_ = 0;
  std::weak_ptr<DroneManager> tableSource_;
  std::weak_ptr<DroneManager> watchedDrone_;
  std::optional<common::Timer> justResetTimer_;
  std::optional<ProviderProperty<bool>> keyboard_;
  common::Subscription developerModeSub_;
  common::Subscription droneSub_;
};

}  // namespace lumvane
