/*
 * Draws one fate for each submitted datagram and passes the surviving copies to the sink. submit
 * counts the fate, then drops the item, parks it in the single held slot or hands it to deliver,
 * which calls the sink at once or from a timer. A parked item leaves when a later datagram has
 * been delivered or when its hold time ends. Fates and jitter come from the same generator, so
 * extra draws in one shift the results of the other.
 */
#include "tools/simdrone/fault_injector.h"

#include <algorithm>

namespace simdrone {

FaultInjector::FaultInjector(std::uint64_t seed, Sink sink)
    : random_(seed), sink_(std::move(sink)) {}

template <typename F>
void FaultInjector::count(const WireItem& item, F field) {
  ++(total_.*field);
  if (item.key) {
    ++(byClass_[static_cast<std::size_t>(item.key->unitClass)].*field);
  }
}

FaultInjector::Fate FaultInjector::draw(const WireItem& item) {
  const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  // One roll is compared with stacked ranges: with loss 0.1, duplicate 0.2 and reorder 0.1, a roll
  // of 0.25 duplicates, 0.35 reorders and 0.4 or more passes.
  if (roll < plan_.loss) {
    if (plan_.maxLossesPerUnit < 0 || !item.key) {
      return Fate::lose;
    }
    if (lossesPerUnit_.size() >= kCappedUnits) {
      lossesPerUnit_.clear();
    }
    int& losses = lossesPerUnit_[*item.key];
    if (losses < plan_.maxLossesPerUnit) {
      ++losses;
      return Fate::lose;
    }
    return Fate::pass;
  }
  if (roll < plan_.loss + plan_.duplicate) {
    return Fate::duplicate;
  }
  if (roll < plan_.loss + plan_.duplicate + plan_.reorder) {
    // One datagram is held back at a time; a second candidate just passes.
    return held_ ? Fate::pass : Fate::reorder;
  }
  return Fate::pass;
}

bool FaultInjector::holding() const {
  return held_.has_value() ||
         std::any_of(delayTimers_.begin(), delayTimers_.end(),
                     [](const common::Timer& timer) { return timer.active(); });
}

void FaultInjector::submit(WireItem item) {
  std::erase_if(delayTimers_, [](const common::Timer& timer) { return !timer.active(); });
  switch (draw(item)) {
    case Fate::lose:
      count(item, &FaultCounts::lost);
      return;
    case Fate::reorder:
      held_ = std::move(item);
      heldTimer_ = common::Scheduler::current().after(kReorderHold, [this] { releaseHeld(false); });
      return;
    case Fate::duplicate:
      count(item, &FaultCounts::duplicated);
      deliver(item);
      deliver(item);
      break;
    case Fate::pass:
      count(item, &FaultCounts::passed);
      deliver(item);
      break;
  }
  // Runs after the delivery above, so the held item really goes out behind its overtaker; a lost
  // datagram returns earlier and overtakes nothing.
  releaseHeld(true);
}

void FaultInjector::releaseHeld(bool overtaken) {
  if (!held_) {
    return;
  }
  heldTimer_.cancel();
  // The slot is emptied before delivery, so a sink that submits again finds it free.
  const WireItem item = std::move(*held_);
  held_.reset();
  if (overtaken) {
    count(item, &FaultCounts::reordered);
  } else {
    count(item, &FaultCounts::passed);
  }
  deliver(item);
}

void FaultInjector::deliver(const WireItem& item) {
  if (plan_.delay.count() <= 0 && plan_.jitter.count() <= 0) {
    sink_(item);
    return;
  }
  common::Duration wait = plan_.delay;
  if (plan_.jitter.count() > 0) {
    wait += common::Duration(
        std::uniform_int_distribution<std::int64_t>(0, plan_.jitter.count())(random_));
  }
  count(item, &FaultCounts::delayed);
  // The item is captured by copy because the caller's reference may be gone when the timer fires.
  delayTimers_.push_back(common::Scheduler::current().after(wait, [this, item] { sink_(item); }));
}

}  // namespace simdrone
