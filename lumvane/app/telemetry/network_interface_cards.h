#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/state/async_value.h"
#include "common/state/provider_container.h"

namespace lumvane::telemetry {

// One existing interface of the drone's network status, ready to show.
struct InterfaceCard {
  bool linked = false;
  std::string type;
  // Every address, joined by ", "; empty without addresses.
  std::string addresses;
  // The decoded radio figures; empty when there are none or they do not decode.
  std::string radio;

  friend bool operator==(const InterfaceCard&, const InterfaceCard&) = default;
};

using InterfaceCardsValue = common::AsyncValue<std::vector<InterfaceCard>>;

// The interfaces of the latest network status whose `exists` is set, in the message's order.
// A radio block that does not decode is logged once per interface position until that
// interface's outcome changes (a new connection starts afresh), not on every message.
class InterfaceCardsNotifier : public common::Notifier<InterfaceCardsValue> {
 public:
  InterfaceCardsValue build() override;

 private:
  // Interface position -> the decoding error last logged for it.
  std::map<std::size_t, std::string> logged_;
};

extern const common::NotifierProvider<InterfaceCardsNotifier> networkInterfaceCardsProvider;

}  // namespace lumvane::telemetry
