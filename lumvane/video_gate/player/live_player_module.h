#pragma once

// The live player is built as a module of its own and loaded when the first live stream starts:
// the station starts, and draws its first frame, without the media framework and the decoders'
// libraries.

#include <memory>

#include "common/errors/error_types.h"
#include "lumvane/video_gate/player/video_player.h"

namespace lumvane::video_gate {

// A player that loads the module and makes the live player at the first setMedia("stream:live"),
// handing it every setting made before. Until then it has no media, no texture, no picture and
// no scaler, and it takes every option name (the live player checks them when it is made, and logs
// those it refuses). An error when the module is missing. The module stays loaded until the
// process ends.
[[nodiscard]] common::Result<std::unique_ptr<VideoPlayer>> makeModuleLivePlayer();

}  // namespace lumvane::video_gate

// The module's entry: a new live player, owned by the caller.
extern "C" lumvane::video_gate::VideoPlayer* lumvane_make_live_player();
