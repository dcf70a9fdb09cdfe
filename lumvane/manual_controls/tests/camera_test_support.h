#pragma once

#include <cstdint>
#include <vector>

#include "common/testing/spin.h"
#include "korvesta/types/manet/camera.h"
#include "korvesta/types/manet/command.h"
#include "lumvane/flight/tests/drone_rig.h"

namespace lumvane::testing_support {

template <typename M>
simdrone::Bytes payloadOf(const M& message) {
  simdrone::Bytes bytes(static_cast<std::size_t>(message.serializedSize()));
  [[maybe_unused]] const auto error = message.serialize(bytes);
  return bytes;
}

// A drone connection whose simulated drone keeps every message of type M the station sends.
template <typename M>
struct RecordingLink {
  RecordingLink() {
    ok = link.start();
    link.drone().setDataHandler([this](const simdrone::Frame& frame) {
      if (frame.id != M::kMessageId) {
        return;
      }
      if (auto decoded = M::deserialize(frame.payload); decoded.message) {
        received.push_back(*decoded.message);
      }
    });
  }

  template <typename T>
  void fromDrone(const T& message) {
    link.drone().sendData({static_cast<std::uint8_t>(T::kMessageId), payloadOf(message)});
  }

  // Lets what is on its way arrive, in real time.
  static void settle() {
    common::spinUntil([] { return false; }, std::chrono::milliseconds(100));
  }

  bool ok = false;
  DroneRig link;
  std::vector<M> received;
};

}  // namespace lumvane::testing_support
