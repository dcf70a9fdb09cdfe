/*
 * Queues notices and shows one at a time, giving way to the notice bus. New ones enter waiting_,
 * and showNext() moves the front one into current_ once that slot is empty and the bus shows
 * nothing. A bus report empties both and lets in the notices held in afterBus_, which show when
 * the bus notice leaves.
 */
#include "lumvane/app/widgets/settings/common/local_notices.h"

#include "lumvane/app/errors/user_error_bus.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/app/widgets/settings/common/clipboard.h"

namespace lumvane {

LocalNotices::LocalNotices(common::ProviderContainer& container, const NoticeModel* bus,
                           QObject* parent)
    : QObject(parent), bus_(bus) {
  if (bus == nullptr) {
    return;
  }
  busReports_ = container.listen(userErrorEventsProvider,
                                 [this](const common::AsyncValue<UserErrorReport>&,
                                        const common::AsyncValue<UserErrorReport>& next) {
                                   if (next.dataOnly()) {
                                     busReported();
                                   }
                                 });
  connect(bus, &NoticeModel::shownChanged, this, [this] {
    if (!busShown()) {
      showNext();
    }
  });
}

bool LocalNotices::busShown() const { return bus_ && bus_->shown(); }

void LocalNotices::busReported() {
  // The order matters: the old queue goes first, so that the notices kept for after this report
  // survive it.
  waiting_.clear();
  waiting_.insert(waiting_.end(), afterBus_.begin(), afterBus_.end());
  afterBus_.clear();
  if (current_) {
    toastTimer_.cancel();
    current_.reset();
    emit noticeChanged();
  }
}

void LocalNotices::showBar(const QString& message, bool error) {
  waiting_.push_back({message, error, false});
  showNext();
}

void LocalNotices::showBarAfterBusNotice(const QString& message, bool error) {
  if (!bus_) {
    showBar(message, error);
    return;
  }
  afterBus_.push_back({message, error, false});
}

void LocalNotices::showToast(const QString& message) {
  waiting_.clear();
  waiting_.push_back({message, false, true});
  toastTimer_.cancel();
  // showNext() signals only when it shows something. If the bus holds the toast back, the notice
  // just removed still has to be announced.
  const bool wasShown = current_.has_value();
  current_.reset();
  showNext();
  if (wasShown && !current_) {
    emit noticeChanged();
  }
}

void LocalNotices::copy() {
  if (!current_ || current_->toast) {
    return;
  }
  QString line = current_->message;
  line.remove(QChar(kLeftToRightIsolate)).remove(QChar(kPopDirectionalIsolate));
  Clipboard().setText(line);
  dismiss();
}

void LocalNotices::dismiss() {
  if (!current_) {
    return;
  }
  toastTimer_.cancel();
  current_.reset();
  emit noticeChanged();
  showNext();
}

void LocalNotices::showNext() {
  if (current_ || waiting_.empty() || busShown()) {
    return;
  }
  current_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (current_->toast) {
    // The two seconds start when the toast appears, not while it waits behind a bus notice.
    toastTimer_ = common::Scheduler::current().after(kToastDuration, [this] { dismiss(); });
  }
  emit noticeChanged();
}

}  // namespace lumvane
