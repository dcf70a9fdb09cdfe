#pragma once

#include <functional>
#include <utility>

#include "common/async/subscription.h"
#include "common/state/provider_container.h"

namespace lumvane {

// One provider, or a part of it, as the value behind a facade's Q_PROPERTY: `notify` runs after
// the container's wave, and only when the selected value differs from the one held.
template <typename T>
class ProviderProperty {
 public:
  template <typename P, typename Select>
  ProviderProperty(common::ProviderContainer& container, const P& provider, Select select,
                   std::function<void()> notify)
      : value_(select(container.read(provider))) {
    subscription_ =
        container.listen(provider, [this, select = std::move(select), notify = std::move(notify)](
                                       const typename P::State&, const typename P::State& next) {
          T selected = select(next);
          if (selected == value_) {
            return;
          }
          value_ = std::move(selected);
          notify();
        });
  }
  ProviderProperty(const ProviderProperty&) = delete;
  ProviderProperty& operator=(const ProviderProperty&) = delete;

  [[nodiscard]] const T& value() const noexcept { return value_; }

 private:
  T value_;
  common::Subscription subscription_;
};

}  // namespace lumvane
