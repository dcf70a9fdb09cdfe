#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "common/errors/error_types.h"

namespace lumvane {

// The configuration a registered drone receives, as the texts of its JSON document.
struct NodeRegistrationFinishResponse {
  std::string nodeManetAddr;
  std::string nodeManetKey;
  std::string nodePublicKey;
  std::string nodePrivateKey;
  std::string utmPublicKey;
  std::string utmInetAddr;
  std::string utmManetAddr;
  std::string firmwareUpdaterUrl;

  // The keys in the order the drones read them.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // Compact: no blanks or line breaks between tokens, no final line feed.
  [[nodiscard]] std::string encode() const;
};

// Random bytes in the shapes of an Ed25519 key pair's texts; neither is derived from the other.
struct KeyShapedTexts {
  // The public-key line: "ssh-ed25519 " and the Base64 text of 32 random bytes.
  std::string publicKey;
  // The private-key block around the Base64 text of 64 random bytes, without a final line feed.
  std::string privateKey;
};

// Fails only when the secure random source does.
[[nodiscard]] common::Result<KeyShapedTexts> generateKeyShapedTexts();

}  // namespace lumvane
