// The simulated drone's registration codecs, written from the layouts alone, against the
// station's generated message classes.

#include <gmock/gmock.h>

#include <vector>

#include "korvesta/types/manet/registration.h"
#include "tools/simdrone/registration_messages.h"

namespace simdrone {
namespace {

// The buffer has exactly the size the message announces, and serialize returns an empty optional
// on success.
template <typename M>
Bytes serialized(const M& message) {
  Bytes bytes(static_cast<std::size_t>(message.serializedSize()));
  EXPECT_FALSE(message.serialize(bytes).has_value());
  return bytes;
}

TEST(RegistrationMessages, OfferDecodesWhatTheStationEncodes) {
  korvesta::UtmRegistrationMsg offer;
  offer.utmManetAddr = 1;
  for (std::size_t i = 0; i < offer.manetKey.size(); ++i) {
    // The key runs from 0xF0 to 0xFF, so every byte has its high bit set and a sign mistake in
    // either codec would show.
    offer.manetKey[i] = static_cast<std::int64_t>(0xF0 + i);
  }
  offer.manetEndpoint = "10.0.0.5:9001";
  const Bytes bytes = serialized(offer);
  // The endpoint text takes 13 of the 37 bytes. Cutting one byte loses its last character, and one
  // extra byte is refused too: the size must match exactly.
  ASSERT_EQ(bytes.size(), 37U);

  const auto decoded = decodeOffer(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stationNode, 1U);
  EXPECT_EQ(decoded->key[0], 0xF0);
  EXPECT_EQ(decoded->key[15], 0xFF);
  EXPECT_EQ(decoded->endpoint, "10.0.0.5:9001");

  EXPECT_FALSE(decodeOffer(std::span(bytes).first(10)));
  EXPECT_FALSE(decodeOffer(std::span(bytes).first(36)));
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(decodeOffer(longer));
}

TEST(RegistrationMessages, RequestAndNodeConfigMatchTheStationsLayouts) {
  const Bytes request = encodeRegistrationRequest("ABC123.xyz");
  const auto decoded = korvesta::RegistrationRequest::deserialize(request);
  ASSERT_TRUE(decoded.message);
  EXPECT_EQ(decoded.message->nodeSerial, "ABC123.xyz");
  EXPECT_EQ(decoded.consumed, static_cast<std::int64_t>(request.size()));

  for (const std::string json : {"", R"({"node_manet_addr":"a"})"}) {
    korvesta::NodeConfig config;
    config.jsonConfigStr = json;
    EXPECT_EQ(decodeNodeConfig(serialized(config)), json);
  }
  // The length says five bytes in little-endian order, but only one follows.
  EXPECT_FALSE(decodeNodeConfig(Bytes{5, 0, 0, 0, '{'}));
}

TEST(RegistrationMessages, EndpointTexts) {
  EXPECT_EQ(parseHostPort("127.0.0.1:9001")->host, "127.0.0.1");
  EXPECT_EQ(parseHostPort("127.0.0.1:9001")->port, 9001);
  // Each text breaks one rule: no colon, no host, port 0, a port one above 65535, a letter after
  // the digits, no port.
  for (const char* bad : {"127.0.0.1", ":9001", "127.0.0.1:0", "127.0.0.1:65536", "h:90x", "h:"}) {
    EXPECT_FALSE(parseHostPort(bad)) << bad;
  }
}

}  // namespace
}  // namespace simdrone
