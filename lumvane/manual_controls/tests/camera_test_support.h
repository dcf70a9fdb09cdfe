#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/testing/spin.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/command.h"
#include "lumvane/drone_session/tests/drone_rig.h"

namespace lumvane::testing_support {

// The centre of the terrain the camera tests trace their rays over.
inline constexpr double kLat = 47.0;
inline constexpr double kLon = 8.0;

template <typename M>
simdrone::Bytes payloadOf(const M& message) {
  simdrone::Bytes bytes(static_cast<std::size_t>(message.serializedSize()));
  [[maybe_unused]] const auto error = message.serialize(bytes);
  return bytes;
}

// A drone connection whose simulated drone keeps every message of type M the station sends.
template <typename M>
struct RecordingLink {
  RecordingLink() { ok = link.start(); }

  // What arrived since the last clear(), decoded.
  [[nodiscard]] std::vector<M> received() {
    const auto& frames = link.vehicle().received(static_cast<std::uint8_t>(M::kMessageId));
    std::vector<M> messages;
    for (std::size_t i = base_; i < frames.size(); ++i) {
      if (auto decoded = M::deserialize(frames[i].frame.payload); decoded.message) {
        messages.push_back(*decoded.message);
      }
    }
    return messages;
  }
  void clear() { base_ = link.vehicle().received(static_cast<std::uint8_t>(M::kMessageId)).size(); }

  template <typename T>
  void fromDrone(const T& message) {
    link.vehicle().drone().sendData({static_cast<std::uint8_t>(T::kMessageId), payloadOf(message)});
  }

  // Lets what is on its way, either way, arrive.
  static void settle() { EXPECT_TRUE(common::settle()); }

  bool ok = false;
  DroneRig link;

 private:
  std::size_t base_ = 0;
};

}  // namespace lumvane::testing_support
