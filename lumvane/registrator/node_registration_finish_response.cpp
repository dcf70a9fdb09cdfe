#include "lumvane/registrator/node_registration_finish_response.h"

#include <QByteArray>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace lumvane {
namespace {

template <std::size_t N>
common::Result<std::string> randomBase64() {
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return common::InternalError::create("Secure random source failed");
  }
  const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(N));
  std::string text = raw.toBase64().toStdString();
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

}  // namespace

nlohmann::ordered_json NodeRegistrationFinishResponse::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["node_manet_addr"] = nodeManetAddr;
  json["node_manet_key"] = nodeManetKey;
  json["node_public_key"] = nodePublicKey;
  json["node_private_key"] = nodePrivateKey;
  json["utm_public_key"] = utmPublicKey;
  json["utm_inet_addr"] = utmInetAddr;
  json["utm_manet_addr"] = utmManetAddr;
  json["firmware_updater_url"] = firmwareUpdaterUrl;
  return json;
}

std::string NodeRegistrationFinishResponse::encode() const {
  // A configured text that is not UTF-8 must not stop the answer: its bad bytes are replaced.
  return toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

common::Result<KeyShapedTexts> generateKeyShapedTexts() {
  auto publicPart = randomBase64<32>();
  if (!publicPart.ok()) {
    return publicPart.error();
  }
  auto privatePart = randomBase64<64>();
  if (!privatePart.ok()) {
    return privatePart.error();
  }
  KeyShapedTexts texts;
  texts.publicKey = "ssh-ed25519 " + publicPart.value();
  texts.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + privatePart.value() +
                     "\n-----END OPENSSH PRIVATE KEY-----";
  return texts;
}

}  // namespace lumvane
