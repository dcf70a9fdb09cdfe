// The entry of the live player's module.

#include <QtGlobal>

#include <memory>

#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/player/live_player_module.h"

extern "C" Q_DECL_EXPORT lumvane::video_gate::VideoPlayer* lumvane_make_live_player() {
  return std::make_unique<lumvane::video_gate::LivePlayer>().release();
}
