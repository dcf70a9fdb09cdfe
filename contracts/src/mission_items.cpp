/*
 * Packs items into one byte block by serialising each as a message under its type's `kItemId`; no
 * items give an empty block.
 */
#include "contracts/src/mission_items.h"

#include "zaddle/zaddle_protocol_message.h"

namespace korvesta {

common::Result<std::vector<std::uint8_t>> packMissionItems(std::span<const MissionItem> items) {
  std::vector<std::uint8_t> block;
  for (const auto& item : items) {
    auto frame = std::visit(
        [](const auto& typed) {
          using Item = std::decay_t<decltype(typed)>;
          return zaddle::ZaddleProtocolMessage::of(Item::kItemId, typed).serialize();
        },
        item);
    // The first item that fails ends the call, and the frames before it are dropped.
    if (!frame.ok()) {
      return frame.error();
    }
    block.insert(block.end(), frame.value().begin(), frame.value().end());
  }
  return block;
}

}  // namespace korvesta
