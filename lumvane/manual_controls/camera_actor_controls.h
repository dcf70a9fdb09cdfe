#pragma once

#include "common/async/task.h"
#include "lumvane/manual_controls/camera_control_actor.h"
#include "lumvane/manual_controls/camera_controls.h"

namespace lumvane {

// The game-pad control's camera calls on the camera control actor; a photo is not waited for
// (the actor reports its failure itself).
class CameraActorControls final : public CameraControls {
 public:
  // The actor outlives this.
  explicit CameraActorControls(CameraControlActor& actor) : actor_(actor) {}

  void setYawRate(double rate) override { actor_.setYawRate(rate); }
  void setPitchRate(double rate) override { actor_.setPitchRate(rate); }
  void setZoomRate(double rate) override { actor_.setZoomRate(rate); }
  void setAutoMode() override { actor_.setAutoMode(); }
  void takePhoto() override { scope_.spawn(actor_.takePhoto()); }

 private:
  CameraControlActor& actor_;
  common::TaskScope scope_;
};

}  // namespace lumvane
