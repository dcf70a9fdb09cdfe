/*
 * Takes one notice at a time through showing and leaving, with a single timer member serving both
 * phases. A live report waits in pending_ and earlier ones in held_; when an exit ends, pending_
 * goes first, then the front of held_.
 */
#include "lumvane/app/shell/notice_model.h"

namespace lumvane {

NoticeModel::NoticeModel(common::ProviderContainer& container, QObject* parent) : QObject(parent) {
  subscription_ = container.listen(userErrorEventsProvider,
                                   [this](const common::AsyncValue<UserErrorReport>&,
                                          const common::AsyncValue<UserErrorReport>& next) {
                                     if (const auto report = next.dataOnly()) {
                                       show(*report);
                                     }
                                   });
}

void NoticeModel::show(const UserErrorReport& report) {
  // Of several reports arriving during one exit only the last is shown, since each overwrites
  // pending_.
  held_.clear();
  pending_ = report;
  if (shown_) {
    leave();
  } else if (!leaving_) {
    showPending();
  }
}

void NoticeModel::showHeld(std::vector<UserErrorReport> reports) {
  held_.assign(std::make_move_iterator(reports.begin()), std::make_move_iterator(reports.end()));
  // If a notice is showing, leaving or pending, the held reports stay queued until the timer in
  // leave() takes them.
  if (!shown_ && !leaving_ && !pending_ && !held_.empty()) {
    pending_ = std::move(held_.front());
    held_.pop_front();
    showPending();
  }
}

void NoticeModel::leave() {
  // message_ and error_ keep their values, so the exit animation still has its text.
  shown_ = false;
  leaving_ = true;
  emit shownChanged();
  timer_ = common::Scheduler::current().after(kExitDuration, [this] {
    leaving_ = false;
    if (!pending_ && !held_.empty()) {
      pending_ = std::move(held_.front());
      held_.pop_front();
    }
    if (pending_) {
      showPending();
    }
  });
}

void NoticeModel::showPending() {
  message_ = QString::fromStdString(pending_->message);
  error_ = pending_->kind == UserReportKind::error;
  pending_.reset();
  shown_ = true;
  emit noticeChanged();
  emit shownChanged();
  timer_ = common::Scheduler::current().after(kShowDuration, [this] { leave(); });
}

}  // namespace lumvane

#include "moc_notice_model.cpp"
