#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/state/provider_container.h"

namespace lumvane {

class NoticeModel;

// The marks that keep a run of text in one direction inside a line of the other; "Copy" leaves
// them out.
inline constexpr char16_t kLeftToRightIsolate = 0x2066;
inline constexpr char16_t kPopDirectionalIsolate = 0x2069;

// The pages' own notices in the page frame, beside the notice bus: persistent bars, shown one at
// a time with the others waiting, each closed by its "Copy" action (which copies the whole line)
// or a swipe; and short toasts. A bus notice clears every local one, shown or waiting, and none
// shows while a bus notice is on screen.
class LocalNotices : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY noticeChanged)
  Q_PROPERTY(QString message READ message NOTIFY noticeChanged)
  Q_PROPERTY(bool error READ error NOTIFY noticeChanged)
  Q_PROPERTY(bool toast READ toast NOTIFY noticeChanged)

 public:
  static constexpr std::chrono::milliseconds kToastDuration{2000};

  // Without `bus`, nothing clears or holds back the local notices.
  LocalNotices(common::ProviderContainer& container, const NoticeModel* bus,
               QObject* parent = nullptr);

  [[nodiscard]] bool shown() const { return current_.has_value(); }
  [[nodiscard]] QString message() const { return current_ ? current_->message : QString(); }
  [[nodiscard]] bool error() const { return current_ && current_->error; }
  [[nodiscard]] bool toast() const { return current_ && current_->toast; }
  [[nodiscard]] int waiting() const { return static_cast<int>(waiting_.size()); }

  // A persistent bar, behind those already shown or waiting.
  void showBar(const QString& message, bool error);
  // A bar that follows a bus report published just before: it waits for that report's notice,
  // which would otherwise clear it, and shows once that notice has left.
  void showBarAfterBusNotice(const QString& message, bool error);
  // Clears every local notice and shows `message` for two seconds.
  void showToast(const QString& message);

  // The bar's "Copy": its whole text, without direction marks, to the clipboard; then it closes.
  Q_INVOKABLE void copy();
  // Swiped away (or a toast's end).
  Q_INVOKABLE void dismiss();

 signals:
  void noticeChanged();

 private:
  struct Notice {
    QString message;
    bool error = false;
    bool toast = false;
  };

  void busReported();
  void showNext();
  [[nodiscard]] bool busShown() const;

  QPointer<const NoticeModel> bus_;
  std::optional<Notice> current_;
  std::deque<Notice> waiting_;
  std::vector<Notice> afterBus_;
  common::Timer toastTimer_;
  common::Subscription busReports_;
};

}  // namespace lumvane
