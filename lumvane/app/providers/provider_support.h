#pragma once

#include <memory>
#include <utility>

#include "common/async/observable.h"
#include "common/async/scheduler.h"
#include "common/async/subscription.h"
#include "common/state/provider_container.h"

namespace lumvane::detail {

// Keeps a timer running until the provider rebuilds or is disposed.
inline void keepUntilRebuild(common::Ref& ref, common::Timer timer) {
  auto kept = std::make_shared<common::Timer>(std::move(timer));
  ref.onDispose([kept] { kept->cancel(); });
}

inline void keepUntilRebuild(common::Ref& ref, common::Subscription subscription) {
  auto kept = std::make_shared<common::Subscription>(std::move(subscription));
  ref.onDispose([kept] { kept->cancel(); });
}

// A read-only holder's value; the provider rebuilds on every notification of it.
template <typename T>
T watchHolder(common::Ref& ref, const common::Observable<T>& holder) {
  keepUntilRebuild(ref, holder.listen([&ref](const T&) { ref.invalidateSelf(); }));
  return holder.value();
}

}  // namespace lumvane::detail
