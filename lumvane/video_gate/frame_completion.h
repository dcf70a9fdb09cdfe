#pragma once

#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_frame.h"
#include "lumvane/video_gate/video_stream.h"

namespace lumvane::video_gate {

// Handles a frame that has just turned complete: skips it when a later frame was delivered
// already, assembles its bytes and walks the video-link messages in them. A picture goes to the
// camera state and then to the stream's listeners when it is the next frame, a key frame, or
// more than five frames ahead; otherwise it is dropped, waiting for a key frame.
void completeFrame(VideoStream& stream, const VideoFrame& frame, CameraStateNotifier& camera);

}  // namespace lumvane::video_gate
