#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/subscription.h"
#include "common/state/async_value.h"
#include "lumvane/app/page_model/screen_model.h"
#include "lumvane/app/shell/keyed_list_model.h"

namespace lumvane::telemetry {

struct SectionEntry;

// One section of the All Telemetry panel, the one `section` names: what it shows below its
// header ("loading", a "placeholder" text or its "content"), its label/value rows and the lists
// the section declares. The section's entry says which providers it follows and how it shows
// them; it follows them for as long as it lives, open or closed, so an opened tile shows current
// values at once.
// The base is named in full for the QML type registration, which finds it by the name written.
class TelemetrySectionModel : public lumvane::ScreenModel {
  Q_OBJECT
  // Chosen before the model is attached.
  Q_PROPERTY(Section section READ section WRITE setSection NOTIFY sectionChanged)
  Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY phaseChanged)
  // Each {key, label, value}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  // The section's own lists (list models) by name, as its entry declares them.
  Q_PROPERTY(QVariantMap lists READ lists NOTIFY sectionChanged)

 public:
  enum class Section {
    Signal,
    Battery,
    Gnss,
    Motors,
    Sensors,
    Devices,
    Network,
    Traffic,
    VideoGate,
    PeerStats
  };
  Q_ENUM(Section)

  using Rows = std::vector<std::pair<QString, QString>>;

  explicit TelemetrySectionModel(QObject* parent = nullptr);

  [[nodiscard]] Section section() const noexcept;
  void setSection(Section section);
  [[nodiscard]] const QString& phase() const noexcept { return phase_; }
  [[nodiscard]] const QString& placeholder() const noexcept { return placeholder_; }
  [[nodiscard]] KeyedListModel* rows() noexcept { return &rows_; }
  // The list the section declares under `name`; null for a name it does not declare.
  [[nodiscard]] KeyedListModel* list(std::string_view name) noexcept;
  [[nodiscard]] QVariantMap lists() const;

  // What a section's entry uses.
  template <typename P>
  void follow(const P& provider) {
    subscriptions_.push_back(
        container().listen(provider, [this](const auto&, const auto&) { update(); }));
  }
  template <typename P>
  [[nodiscard]] typename P::State read(const P& provider) const {
    return container().read(provider);
  }
  using ScreenModel::texts;
  void showLoading();
  void showPlaceholder(const QString& text);
  void showContent();
  // An asynchronous value the usual way: the loading indicator, `noData` on an error, else what
  // `show` makes of the data.
  template <typename T, typename Show>
  void present(const common::AsyncValue<T>& value, const QString& noData, Show show) {
    if (value.isLoading()) {
      showLoading();
    } else if (value.hasError()) {
      showPlaceholder(noData);
    } else {
      show(*value.valueOrNull());
    }
  }
  // Rows keyed by their label; only changed rows reach the view.
  void setRows(const Rows& rows);

 signals:
  void sectionChanged();
  void phaseChanged();

 protected:
  void attached() final;

 private:
  void update();
  void setPhase(const QString& phase, const QString& placeholder);

  const SectionEntry* entry_;
  QString phase_ = QStringLiteral("loading");
  QString placeholder_;
  KeyedListModel rows_;
  // In the order of the entry's declarations.
  std::vector<std::unique_ptr<KeyedListModel>> lists_;
  std::vector<common::Subscription> subscriptions_;
};

}  // namespace lumvane::telemetry
