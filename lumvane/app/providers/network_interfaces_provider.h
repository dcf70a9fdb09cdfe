#pragma once

#include <QHostAddress>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/state/provider_container.h"

namespace lumvane {

// The local addresses as texts; what `networkInterfacesProvider` publishes on each poll.
using NetworkAddressFetch = std::function<std::vector<std::string>()>;

// Each interface's addresses, interfaces and addresses in the platform's order; nothing when
// the platform cannot list them.
using InterfaceListing = std::function<std::optional<std::vector<std::vector<QHostAddress>>>()>;

[[nodiscard]] std::optional<std::vector<std::vector<QHostAddress>>> platformInterfaces();

// Every address of the listing but loopback and link-local ones, as numeric text in the
// listing's order (duplicates kept), then "127.0.0.1"; the empty list when the listing fails.
[[nodiscard]] std::vector<std::string> fetchNetworkAddresses(
    const InterfaceListing& listing = platformInterfaces);

inline constexpr std::chrono::seconds kNetworkPollInterval{2};

// The station services' address fetch: one list on a later turn after first use, then one every
// `kNetworkPollInterval`, each a new value even when nothing changed.
extern const common::StreamProvider<std::vector<std::string>> networkInterfacesProvider;

}  // namespace lumvane
