/*
 * Moves each notice through up to three slots, so that at most one is on screen. A new notice goes
 * through replace() into waiting_, and showWaiting() moves it to current_ unless a bus notice is
 * up. A bar meant to follow a bus report is parked in afterBus_ until busReported() promotes it to
 * waiting_; the bus's shownChanged then releases it. Every change of current_ emits noticeChanged.
 */
#include "lumvane/app/page_model/local_notices.h"

#include "lumvane/app/page_model/clipboard.h"
#include "lumvane/app/shell/notice_model.h"
#include "lumvane/notices/user_error_bus.h"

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
      showWaiting();
    }
  });
}

bool LocalNotices::busShown() const { return bus_ && bus_->shown(); }

void LocalNotices::busReported() {
  // One step drops whatever was waiting and promotes the parked bar; with none parked, nothing is
  // left to show later.
  waiting_ = std::exchange(afterBus_, std::nullopt);
  clearCurrent();
}

void LocalNotices::showBar(const QString& message, bool error, const QObject* page) {
  replace({message, error, false, page});
}

void LocalNotices::showBarAfterBusNotice(const QString& message, bool error, const QObject* page) {
  if (!bus_) {
    showBar(message, error, page);
    return;
  }
  afterBus_ = Notice{message, error, false, page};
}

void LocalNotices::showToast(const QString& message, const QObject* page) {
  // A bar still parked here would come up after the next bus report, although it is older than
  // this toast.
  afterBus_.reset();
  replace({message, false, true, page});
}

void LocalNotices::forget(const QObject* page) {
  if (waiting_ && waiting_->page == page) {
    waiting_.reset();
  }
  if (afterBus_ && afterBus_->page == page) {
    afterBus_.reset();
  }
  if (current_ && current_->page == page) {
    clearCurrent();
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

void LocalNotices::dismiss() { clearCurrent(); }

void LocalNotices::replace(Notice notice) {
  clearCurrent();
  // Goes through waiting_ even when nothing blocks it, so showWaiting() alone decides; while a bus
  // notice is up, a later call overwrites this one.
  waiting_ = std::move(notice);
  showWaiting();
}

void LocalNotices::clearCurrent() {
  if (!current_) {
    return;
  }
  // A timer left running would dismiss the successor: a bar replacing a toast after 1.5 seconds
  // would vanish half a second later.
  toastTimer_.cancel();
  current_.reset();
  emit noticeChanged();
}

void LocalNotices::showWaiting() {
  if (current_ || !waiting_ || busShown()) {
    return;
  }
  current_ = std::exchange(waiting_, std::nullopt);
  if (current_->toast) {
    toastTimer_ = common::Scheduler::current().after(kToastDuration, [this] { dismiss(); });
  }
  emit noticeChanged();
}

}  // namespace lumvane

#include "moc_local_notices.cpp"
