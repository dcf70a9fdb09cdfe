/*
 * Turns each network status into display cards, passing loading and error states through
 * unchanged. The build reads the watched status, skips interfaces that do not exist, formats the
 * others and decodes their radio block. Between builds it keeps only logged_, which holds back a
 * repeated decoding error until the outcome changes.
 */
#include "lumvane/app/telemetry/network_interface_cards.h"

#include "common/logger/logger.h"
#include "lumvane/app/providers/message_stream_providers.h"
#include "lumvane/app/telemetry/telemetry_format.h"

namespace lumvane::telemetry {

InterfaceCardsValue InterfaceCardsNotifier::build() {
  const common::AsyncValue<korvesta::NetworkStatus> status = ref().watch(networkStatusProvider);
  if (status.isLoading()) {
    logged_.clear();
    return InterfaceCardsValue::loading();
  }
  if (status.hasError()) {
    return InterfaceCardsValue::error(status.error());
  }
  std::vector<InterfaceCard> cards;
  // Copied, so the loop does not depend on the lifetime of what valueOrNull returns.
  const std::vector<korvesta::NetworkInterface> interfaces = status.valueOrNull()->interfaces;
  // i counts skipped interfaces too, so logged_ keys are message positions, not card indexes.
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const korvesta::NetworkInterface& interface = interfaces[i];
    if (interface.exists == 0) {
      logged_.erase(i);
      continue;
    }
    InterfaceCard card;
    card.linked = interface.link != 0;
    card.type = interfaceTypeText(interface.interfaceType);
    for (const korvesta::NetworkInterfaceIp& address : interface.addresses) {
      card.addresses += (card.addresses.empty() ? "" : ", ") + formatIp(address.addr);
    }
    RadioLine radio = decodeSpecificData(interface);
    if (!radio.error) {
      // Forgetting the old error lets the same one be logged again if decoding fails later.
      logged_.erase(i);
    } else if (const auto found = logged_.find(i);
               found == logged_.end() || found->second != *radio.error) {
      common::logError(common::lcUi(),
                       "Network interface " + std::to_string(i) + " (" + card.type +
                           "): its specific data does not decode",
                       std::string_view(*radio.error));
      logged_[i] = *radio.error;
    }
    card.radio = std::move(radio.text);
    cards.push_back(std::move(card));
  }
  return InterfaceCardsValue::data(std::move(cards));
}

const common::NotifierProvider<InterfaceCardsNotifier> networkInterfaceCardsProvider;

}  // namespace lumvane::telemetry
