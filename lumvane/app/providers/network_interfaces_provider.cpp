/*
 * Lists the machine's IP addresses as text and emits the list again at every poll interval.
 * platformInterfaces() gathers the raw addresses per interface, fetchNetworkAddresses() filters
 * and formats them, and the provider supplies the timing. When station services exist, their
 * networkAddressFetch replaces the default.
 */
#include "lumvane/app/providers/network_interfaces_provider.h"

#include <QNetworkInterface>

#include <memory>

#include "common/async/scheduler.h"
#include "lumvane/app/providers/station_services_provider.h"

namespace lumvane {

std::optional<std::vector<std::vector<QHostAddress>>> platformInterfaces() {
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  // Every system lists at least its loopback interface: nothing at all is a failed call.
  if (interfaces.isEmpty()) {
    return std::nullopt;
  }
  std::vector<std::vector<QHostAddress>> listing;
  listing.reserve(static_cast<std::size_t>(interfaces.size()));
  for (const QNetworkInterface& interface : interfaces) {
    std::vector<QHostAddress>& addresses = listing.emplace_back();
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
      addresses.push_back(entry.ip());
    }
  }
  return listing;
}

std::vector<std::string> fetchNetworkAddresses(const InterfaceListing& listing) {
  const auto interfaces = listing();
  // A failed listing gives an empty result, without even the loopback entry that ends every
  // successful one.
  if (!interfaces) {
    return {};
  }
  std::vector<std::string> texts;
  for (const auto& addresses : *interfaces) {
    // Copied on purpose: the scope id is cleared on the copy, as the listing is const.
    for (QHostAddress address : addresses) {
      if (address.isNull() || address.isLoopback() || address.isLinkLocal()) {
        continue;
      }
      // Otherwise an IPv6 text could end in "%" and an interface name.
      address.setScopeId(QString());
      texts.push_back(address.toString().toStdString());
    }
  }
  // Loopback addresses were skipped above, so this entry comes once and last, even when no other
  // address is left.
  texts.emplace_back("127.0.0.1");
  return texts;
}

const common::StreamProvider<std::vector<std::string>> networkInterfacesProvider(
    [](common::Ref& ref, common::StreamEmitter<std::vector<std::string>> emitter) {
      const StationServices* const services = ref.watch(stationServicesProvider);
      const NetworkAddressFetch fetch = services != nullptr ? services->networkAddressFetch : [] {
        return fetchNetworkAddresses();
      };
      // Captures copies because the posted call and the timer run after this build function has
      // returned.
      const auto emitList = [emitter, fetch] { emitter.add(fetch()); };
      common::Scheduler& scheduler = common::Scheduler::current();
      // Later than the build, so that whoever made the provider by listening sees the first list.
      scheduler.post(emitList);
      // The dispose callback shares ownership of the timer, which keeps it alive after the build
      // and lets disposal stop the polling.
      auto poll = std::make_shared<common::Timer>(scheduler.every(kNetworkPollInterval, emitList));
      ref.onDispose([poll] { poll->cancel(); });
    });

}  // namespace lumvane
