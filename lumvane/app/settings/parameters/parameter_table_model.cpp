/*
 * Loads the active drone's parameters, lists them sorted and filtered, and lets the operator edit
 * or reset one row at a time. A load fills parameters_, sorting fills ordered_, and the filter
 * pass fills listed_ with its modified flags and then resets the list model, which holds no data
 * and reads back from the table. The three vectors share the same Parameter objects, so a written
 * value shows without a new load. Loads and writes are coroutines; after a wait they compare the
 * load generation or the edited name, since either may have changed meanwhile.
 */
#include "lumvane/app/settings/parameters/parameter_table_model.h"

#include <algorithm>
#include <utility>

#include "lumvane/app/providers/active_drone_manager_provider.h"
#include "lumvane/app/providers/settings_providers.h"
#include "lumvane/app/settings/parameters/parameter_format.h"

namespace lumvane {
namespace {

using korvesta::ParameterValueType;

const QColor kGreen = QColor::fromRgba(0xFF00FF00);
const QColor kBlue = QColor::fromRgba(0xFF00AAFF);
const QColor kOrange = QColor::fromRgba(0xFFFF6B00);
const QColor kGrey = QColor::fromRgba(0xFF888888);
// Green at 12 % and 70 %, blue at 50 %.

bool isTimeout(const common::QxErrorPtr& error) {
  // Looks at the error itself and, for a UserError, at its direct cause, no deeper. A null error
  // gives false, as dynamic_cast passes null through.
  if (dynamic_cast<const common::TimeoutError*>(error.get()) != nullptr) {
    return true;
  }
  const auto* user = dynamic_cast<const common::UserError*>(error.get());
  return user != nullptr &&
         dynamic_cast<const common::TimeoutError*>(user->cause().get()) != nullptr;
}

// Takes the new value apart from the parameter, so that the parameter keeps its old value until
// the drone has accepted the write.
korvesta::ParameterValue wireValue(const Parameter& parameter,
                                   const korvesta::ParameterNumber& value) {
  korvesta::ParameterValue wire;
  wire.name = parameter.name;
  wire.valueType = parameter.valueType;
  wire.value = encodeParam(value, parameter.valueType);
  wire.defaultValue = encodeParam(parameter.defaultValue, parameter.valueType);
  wire.parameterSpace = parameter.parameterSpace;
  return wire;
}

}  // namespace

// Background, bar, text and icon are decided one after another, so states can mix: a modified row
// being edited has the blue background and the 2 wide blue bar, but orange name, value and icon.
ParameterRowLook parameterRowLook(const ParameterRowState& state) {
  ParameterRowLook look;
  const bool odd = state.index % 2 == 1;
  if (state.justReset) {
    look.background = QColor::fromRgba(0x1F00FF00);
  } else if (state.editing) {
    look.background = QColor::fromRgba(0x1A00AAFF);
  } else if (state.dimmed) {
    look.background = QColor::fromRgba(0xFF0E0E0E);
  } else if (state.modified) {
    look.background = QColor::fromRgba(0x33FF0000);
  } else {
    look.background = QColor::fromRgba(odd ? 0xFF1C1C1C : 0xFF161616);
  }
  // Dimmed sets no bar: the modified state's bar shows through.
  look.bar = Qt::transparent;
  if (state.justReset) {
    look.bar = kGreen;
    look.barWidth = 3;
  } else if (state.editing) {
    look.bar = kBlue;
    look.barWidth = 2;
  } else if (state.modified) {
    look.bar = kOrange;
    look.barWidth = 3;
  }
  // Editing sets no text colour: dimmed, modified or the plain colours decide.
  if (state.justReset) {
    look.name = look.value = kGreen;
  } else if (state.dimmed) {
    look.name = look.value = kGrey;
  } else if (state.modified) {
    look.name = look.value = kOrange;
  } else {
    look.name = Qt::white;
    look.value = kBlue;
  }
  if (state.justReset) {
    look.icon = QColor::fromRgba(0xB300FF00);
  } else if (look.value == kBlue) {
    // Only a plain row still has the blue value here, so this is its icon; dimmed and modified
    // rows pass their text colour on.
    look.icon = QColor::fromRgba(0x8000AAFF);
  } else {
    look.icon = look.value;
  }
  return look;
}

double editingBottomPadding(bool editing, bool onscreenKeyboard, double availableHeight,
                            double pageWidth) {
  if (!editing || !onscreenKeyboard) {
    return 0;
  }
  // The larger of two needs: a page 700 wide with 600 available gives 224 against 536, so 536;
  // 1400 wide with 400 available gives 424 against 336, so 424.
  return std::max(pageWidth / 3.5 + 24, availableHeight - 64);
}

// Compares the texts as shown, not the numbers: a float32 of 1.0000001 with default 1 reads "1"
// both times and counts as unmodified.
bool isModified(const Parameter& parameter) {
  return formatParam(parameter.value, parameter.valueType) !=
         formatParam(parameter.defaultValue, parameter.valueType);
}

int ParameterListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : table_.entryCount();
}

QVariant ParameterListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) {
    return {};
  }
  const Parameter& parameter = *table_.listed()[static_cast<std::size_t>(index.row())];
  const ParameterRowState state = table_.rowState(index.row());
  switch (role) {
    case nameRole:
      return QString::fromStdString(parameter.name);
    case valueTextRole:
      return formatParam(parameter.value, parameter.valueType);
    case defaultTextRole:
      return formatParam(parameter.defaultValue, parameter.valueType);
    case modifiedRole:
      return state.modified;
    case editingRole:
      return state.editing;
    case dimmedRole:
      return state.dimmed;
    case justResetRole:
      return state.justReset;
    case backgroundRole:
      return parameterRowLook(state).background;
    case barColorRole:
      return parameterRowLook(state).bar;
    case barWidthRole:
      return parameterRowLook(state).barWidth;
    case nameColorRole:
      return parameterRowLook(state).name;
    case valueColorRole:
      return parameterRowLook(state).value;
    case iconColorRole:
      return parameterRowLook(state).icon;
    case editTextRole:
      // The table has one editor for all rows, so the edit roles answer from it only for the
      // edited row and are empty elsewhere.
      return state.editing ? table_.editor().text : QString();
    case editCaretRole:
      return state.editing ? table_.editor().caret : 0;
    case editErrorRole:
      return state.editing ? table_.editor().error : QString();
    case busyRole:
      return state.editing && table_.editor().busy;
    default:
      return {};
  }
}

// The names by which QML reaches the roles; a role added to the enum and to data() also needs its
// entry here.
QHash<int, QByteArray> ParameterListModel::roleNames() const {
  return {{nameRole, "name"},
          {valueTextRole, "valueText"},
          {defaultTextRole, "defaultText"},
          {modifiedRole, "modified"},
          {editingRole, "editing"},
          {dimmedRole, "dimmed"},
          {justResetRole, "justReset"},
          {backgroundRole, "background"},
          {barColorRole, "barColor"},
          {barWidthRole, "barWidth"},
          {nameColorRole, "nameColor"},
          {valueColorRole, "valueColor"},
          {iconColorRole, "iconColor"},
          {editTextRole, "editText"},
          {editCaretRole, "editCaret"},
          {editErrorRole, "editError"},
          {busyRole, "busy"}};
}

void ParameterListModel::refreshAll() {
  // An empty list has no first or last index to report. Without a role list, dataChanged stands
  // for all roles.
  if (rowCount() > 0) {
    emit dataChanged(index(0), index(rowCount() - 1));
  }
}

ParameterTableModel::ParameterTableModel(QObject* parent)
    : ScreenModel(parent), rows_(*this, this) {}

ParameterTableModel::~ParameterTableModel() = default;

void ParameterTableModel::attached() {
  keyboard_.emplace(
      container(), enableOnscreenKeyboardProvider, [](bool on) { return on; },
      [this] { emit onscreenKeyboardChanged(); });
  developerModeSub_ = container().listen(developerModeProvider, [this](bool, bool allSpaces) {
    // A load may have applied the new mode already; the comparison saves a second pass. While
    // nothing has been applied, the empty optional differs from both modes.
    if (appliedAllSpaces_ != allSpaces) {
      recomputeFilteredParams(allSpaces);
    }
  });
  watchedDrone_ = container().read(activeDroneManagerProvider);
  droneSub_ = container().listen(
      activeDroneManagerProvider,
      [this](const std::shared_ptr<DroneManager>&, const std::shared_ptr<DroneManager>& next) {
        // Losing the drone does not reload, so the rows stay, and the same drone coming back does
        // not reload either. If the watched drone is gone, lock() gives null and any next drone
        // counts as new.
        if (next && next != watchedDrone_.lock()) {
          watchedDrone_ = next;
          reload();
        }
      });
  appliedAllSpaces_ = std::nullopt;
  reload();
}

void ParameterTableModel::reload() { scope().spawn(loadParameters()); }

common::Task<void> ParameterTableModel::loadParameters() {
  cancelEdit();
  // Marks this load as the latest. If a second load starts while this one waits, the counter goes
  // from 1 to 2, and the first answer is dropped below without touching loading_, which then
  // belongs to the second.
  const int generation = ++loadGeneration_;
  errorText_.reset();
  loading_ = true;
  emit loadingChanged();
  const std::shared_ptr<DroneManager> drone = container().read(activeDroneManagerProvider);
  // Without a drone the rows already listed stay, with no error text.
  if (!drone) {
    if (generation == loadGeneration_) {
      loading_ = false;
      emit loadingChanged();
    }
    co_return;
  }
  common::Result<DroneController::Parameters> result =
      co_await drone->controller().getAllParameters();
  if (generation != loadGeneration_) {
    co_return;
  }
  loading_ = false;
  // Cleared on failure too, so that the error does not stand beside old values.
  parameters_.clear();
  if (result.ok()) {
    for (const auto& [name, value] : result.value()) {
      if (std::optional<Parameter> parameter = fromParameterValue(value)) {
        parameters_.push_back(std::make_shared<Parameter>(std::move(*parameter)));
      }
    }
    // The drone that was asked, not the one active by now: writeTarget compares with it before a
    // write.
    tableSource_ = drone;
  } else {
    errorText_ = isTimeout(result.error()) ? texts().errorTimeout() : texts().errorInternal();
    // The old rows stay usable during the wait, so an edit may have begun on one that now
    // disappears.
    cancelEdit();
    tableSource_.reset();
  }
  emit loadingChanged();
  orderStale_ = true;
  // Developer mode as it is now: its listener hears only later changes.
  recomputeFilteredParams(container().read(developerModeProvider));
}

// Rebuilds ordered_ with the modified flag and both name forms worked out once per parameter,
// since the comparison runs many times and isModified formats two texts.
void ParameterTableModel::sortParameters() {
  ordered_.clear();
  ordered_.reserve(parameters_.size());
  for (const auto& parameter : parameters_) {
    QString name = QString::fromStdString(parameter->name);
    QString lowerName = name.toLower();
    ordered_.push_back(
        OrderedParameter{parameter, std::move(name), std::move(lowerName), isModified(*parameter)});
  }
  std::sort(ordered_.begin(), ordered_.end(),
            [](const OrderedParameter& a, const OrderedParameter& b) {
              if (a.modified != b.modified) {
                return a.modified;
              }
              if (a.parameter->parameterSpace != b.parameter->parameterSpace) {
                return a.parameter->parameterSpace < b.parameter->parameterSpace;
              }
              // Compares the names as written, so upper case comes first: "B" before "a". The
              // lower-case form serves the search only.
              return a.name < b.name;
            });
  orderStale_ = false;
}

// Filters the sorted entries by space and search text. The mode is remembered so that a new search
// text can reuse it, and modifiedCount_ counts listed rows only.
void ParameterTableModel::recomputeFilteredParams(bool allSpaces) {
  appliedAllSpaces_ = allSpaces;
  if (orderStale_) {
    sortParameters();
  }
  const QString search = searchText_.toLower();
  listed_.clear();
  listedModified_.clear();
  modifiedCount_ = 0;
  for (const OrderedParameter& entry : ordered_) {
    if (entry.parameter->parameterSpace != korvesta::ParameterSpace::kUser && !allSpaces) {
      continue;
    }
    if (!search.isEmpty() && !entry.lowerName.contains(search)) {
      continue;
    }
    listed_.push_back(entry.parameter);
    listedModified_.push_back(entry.modified);
    modifiedCount_ += entry.modified ? 1 : 0;
  }
  // Comes after the vectors are filled, because views answer the reset by reading the rows back.
  rows_.reset();
  emit listChanged();
}

void ParameterTableModel::setSearchText(const QString& text) {
  if (text == searchText_) {
    return;
  }
  searchText_ = text;
  // Before the first pass no mode is known, and only the user space is listed.
  recomputeFilteredParams(appliedAllSpaces_.value_or(false));
}

void ParameterTableModel::updateModified(const Parameter& parameter) {
  // Its place in the listing may have changed with its value; the next pass sorts again.
  orderStale_ = true;
  // The row keeps its place for now, and only its flag and the count follow the value: with 3
  // modified, writing one back to its default leaves 2. A row hidden by the search has neither to
  // correct.
  const int row = indexOf(QString::fromStdString(parameter.name));
  if (row < 0) {
    return;
  }
  const bool modified = isModified(parameter);
  if (listedModified_[static_cast<std::size_t>(row)] != modified) {
    listedModified_[static_cast<std::size_t>(row)] = modified;
    modifiedCount_ += modified ? 1 : -1;
    emit listChanged();
  }
}

// The index must be a listed row; it is not checked here. With no row edited the optional is empty
// and equals no name, so nothing is editing or dimmed.
ParameterRowState ParameterTableModel::rowState(int index) const {
  const Parameter& parameter = *listed_[static_cast<std::size_t>(index)];
  const QString name = QString::fromStdString(parameter.name);
  ParameterRowState state;
  state.index = index;
  state.editing = editingName_ == name;
  state.dimmed = editingName_.has_value() && !state.editing;
  state.modified = listedModified_[static_cast<std::size_t>(index)];
  state.justReset = justResetName_ == name;
  return state;
}

// Searches all loaded parameters, while indexOf searches the listed ones: a row that the search
// text hides during its edit is still found here but has index -1.
std::shared_ptr<Parameter> ParameterTableModel::find(const QString& name) const {
  const std::string wanted = name.toStdString();
  for (const auto& parameter : parameters_) {
    if (parameter->name == wanted) {
      return parameter;
    }
  }
  return nullptr;
}

int ParameterTableModel::indexOf(const QString& name) const {
  const std::string wanted = name.toStdString();
  for (std::size_t i = 0; i < listed_.size(); ++i) {
    if (listed_[i]->name == wanted) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ParameterTableModel::setEditingName(std::optional<QString> name) {
  // The same name again changes nothing, so the typed text survives. Any other name starts a fresh
  // editor, which also drops the old error and busy flag.
  if (name == editingName_) {
    return;
  }
  editingName_ = std::move(name);
  editor_ = Editor();
  if (editingName_) {
    if (const auto parameter = find(*editingName_)) {
      editor_.text = formatParam(parameter->value, parameter->valueType);
      editor_.caret = static_cast<int>(editor_.text.size());
    }
  }
  // All rows, not just two: starting or ending an edit dims or undims the others.
  rows_.refreshAll();
  emit editingChanged();
}

void ParameterTableModel::startEdit(const QString& name, int index) {
  if (editingName_ == name) {
    return;
  }
  setEditingName(name);
  emit editingRowToTop(index);
}

void ParameterTableModel::cancelEdit() {
  setEditingName(std::nullopt);
  // Asked for even when no row was being edited.
  emit focusTableRequested();
}

QVariantMap ParameterTableModel::edit(const QString& name, const QString& text, int caret) {
  const auto parameter = find(name);
  // A late change from a row that is no longer edited gets its own text back and leaves the editor
  // alone.
  if (editingName_ != name || !parameter) {
    return {{QStringLiteral("text"), text}, {QStringLiteral("caret"), caret}};
  }
  // The editor still holds the text and caret from before the change, which the filters need for
  // comparison.
  const ParamEdit tidied = tidyParamEdit(
      parameter->valueType, ParamEdit{editor_.text, editor_.caret}, ParamEdit{text, caret});
  editor_.text = tidied.text;
  editor_.caret = tidied.caret;
  // Set on each change, so typing also clears the error of a failed write.
  editor_.error = tidied.invalid ? texts().invalidNumber() : QString();
  const int row = indexOf(name);
  if (row >= 0) {
    emit rows_.dataChanged(rows_.index(row), rows_.index(row),
                           {ParameterListModel::editTextRole, ParameterListModel::editCaretRole,
                            ParameterListModel::editErrorRole});
  }
  return {{QStringLiteral("text"), tidied.text}, {QStringLiteral("caret"), tidied.caret}};
}

// Recorded without a signal, as the field already shows it; the next edit() then starts from the
// right caret.
void ParameterTableModel::moveCaret(const QString& name, int caret) {
  if (editingName_ == name) {
    editor_.caret = caret;
  }
}

double ParameterTableModel::bottomPadding(double availableHeight, double pageWidth) const {
  return editingBottomPadding(editingName_.has_value(), onscreenKeyboard(), availableHeight,
                              pageWidth);
}

std::optional<std::shared_ptr<DroneManager>> ParameterTableModel::writeTarget(QString& error) {
  std::shared_ptr<DroneManager> drone = container().read(activeDroneManagerProvider);
  if (!drone) {
    error = texts().noDroneRegistered();
    return std::nullopt;
  }
  // A table whose drone is gone locks to null and is refused in the same way.
  if (drone != tableSource_.lock()) {
    // The table shows another drone's values: say so, and keep the row as it is.
    error = texts().parameterNotWrittenDroneChanged();
    return std::nullopt;
  }
  return drone;
}

// Checks the text and the target before sending anything, and changes the parameter only after the
// drone has accepted. A returned error leaves the row in edit with its text; empty text ends the
// edit without a write.
common::Task<std::optional<QString>> ParameterTableModel::commitEdit(
    std::shared_ptr<Parameter> parameter, QString text) {
  if (text.isEmpty()) {
    cancelEdit();
    co_return std::nullopt;
  }
  const std::optional<korvesta::ParameterNumber> parsed = parseParam(text, parameter->valueType);
  if (!parsed) {
    co_return parameter->valueType == ParameterValueType::kInt32 ? texts().mustBeWholeNumber()
                                                                 : texts().mustBeDecimal();
  }
  QString error;
  const std::optional<std::shared_ptr<DroneManager>> drone = writeTarget(error);
  if (!drone) {
    co_return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
  }
  korvesta::ParameterValue wire = wireValue(*parameter, *parsed);
  const common::QxErrorPtr failed = co_await (*drone)->controller().setParameter(std::move(wire));
  if (failed) {
    co_return QString::fromStdString(failed->format());
  }
  parameter->value = *parsed;
  updateModified(*parameter);
  const QString name = QString::fromStdString(parameter->name);
  cancelEdit();
  emit toast(texts().parameterUpdated(name));
  emit scrollRequested(indexOf(name));
  co_return std::nullopt;
}

common::Task<std::optional<QString>> ParameterTableModel::resetParameter(
    std::shared_ptr<Parameter> parameter) {
  QString error;
  const std::optional<std::shared_ptr<DroneManager>> drone = writeTarget(error);
  if (!drone) {
    co_return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
  }
  korvesta::ParameterValue wire = wireValue(*parameter, parameter->defaultValue);
  const common::QxErrorPtr failed = co_await (*drone)->controller().setParameter(std::move(wire));
  if (failed) {
    co_return QString::fromStdString(failed->format());
  }
  parameter->value = parameter->defaultValue;
  updateModified(*parameter);
  const QString name = QString::fromStdString(parameter->name);
  // Ends the edit before the row is marked, without asking for focus yet; the cancelEdit at the
  // end then finds no edit and only makes that request, after the scroll.
  setEditingName(std::nullopt);
  markJustReset(name);
  emit toast(texts().parameterResetToDefault(name));
  emit scrollRequested(indexOf(name));
  cancelEdit();
  co_return std::nullopt;
}

void ParameterTableModel::markJustReset(const QString& name) {
  justResetName_ = name;
  justResetTimer_ = common::Scheduler::current().after(kJustResetHold, [this, name] {
    // If another row was reset within the hold time, the mark is that row's by now, and this
    // callback must not remove it.
    if (justResetName_ == name) {
      justResetName_.reset();
      rows_.refreshAll();
    }
  });
  rows_.refreshAll();
}

void ParameterTableModel::commit(const QString& name) { scope().spawn(runCommit(name)); }

void ParameterTableModel::resetToDefault(const QString& name) { scope().spawn(runReset(name)); }

// Run before the wait: it marks the row busy and clears the last error. The shared pointer it
// returns keeps the parameter alive even if a reload replaces the list.
std::shared_ptr<Parameter> ParameterTableModel::beginRowOperation(const QString& name) {
  std::shared_ptr<Parameter> parameter = find(name);
  if (!parameter || editingName_ != name) {
    return nullptr;
  }
  editor_.busy = true;
  editor_.error.clear();
  rows_.refreshAll();
  return parameter;
}

// The name is taken by value because the coroutine can outlive the caller's string. The text is
// read once, trimmed, so later typing does not change what is written.
common::Task<void> ParameterTableModel::runCommit(QString name) {
  const std::shared_ptr<Parameter> parameter = beginRowOperation(name);
  if (!parameter) {
    co_return;
  }
  const std::optional<QString> error = co_await commitEdit(parameter, editor_.text.trimmed());
  finishRowOperation(name, error);
}

// Ignores the typed text and writes the default, with the same start and finish as a commit.
common::Task<void> ParameterTableModel::runReset(QString name) {
  const std::shared_ptr<Parameter> parameter = beginRowOperation(name);
  if (!parameter) {
    co_return;
  }
  const std::optional<QString> error = co_await resetParameter(parameter);
  finishRowOperation(name, error);
}

void ParameterTableModel::finishRowOperation(const QString& name,
                                             const std::optional<QString>& error) {
  // A row whose edit ended meanwhile shows nothing of its write.
  if (!error || editingName_ != name) {
    return;
  }
  editor_.busy = false;
  editor_.error = *error;
  rows_.refreshAll();
}

}  // namespace lumvane

#include "moc_parameter_table_model.cpp"
