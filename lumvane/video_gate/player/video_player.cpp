/*
 * Spells a media status out for the logs: known bits by name, the rest as one hexadecimal number,
 * joined by '|'.
 */
#include "lumvane/video_gate/player/video_player.h"

#include <array>
#include <charconv>
#include <utility>

namespace lumvane::video_gate {

std::string mediaStatusText(MediaStatus status) {
  if (status == media_status::noMedia) {
    return "none";
  }
  static constexpr std::array<std::pair<MediaStatus, std::string_view>, 4> names{{
      {media_status::unloaded, "unloaded"},
      {media_status::loading, "loading"},
      {media_status::loaded, "loaded"},
      {media_status::end, "end"},
  }};
  std::string text;
  const auto addName = [&text](std::string_view name) {
    if (!text.empty()) {
      text += '|';
    }
    text += name;
  };
  for (const auto& [bit, name] : names) {
    if ((status & bit) != 0) {
      addName(name);
    }
  }
  // Bit 31 is the highest of the 32, so this comparison is true exactly when it is set.
  if (status >= media_status::invalid) {
    addName("invalid");
  }
  constexpr MediaStatus named =
      media_status::unloaded | media_status::loading | media_status::loaded | media_status::end;
  // Bits with neither a name nor the invalid mark: 0xc gives "loaded|0x8".
  if (const MediaStatus other = status & ~named & (media_status::invalid - 1); other != 0) {
    std::array<char, 8> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), other, 16);
    // to_chars writes no terminator, so the text's end comes from result.ptr.
    addName("0x" + std::string(digits.data(), result.ptr));
  }
  return text;
}

}  // namespace lumvane::video_gate
