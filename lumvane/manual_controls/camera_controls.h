#pragma once

namespace lumvane {

// What the game-pad control asks of the camera control actor: rates its tick integrates, the
// automatic mode and photos. The actor reports its own failures.
class CameraControls {
 public:
  virtual ~CameraControls() = default;
  virtual void setYawRate(double degreesPerTick) = 0;
  virtual void setPitchRate(double degreesPerTick) = 0;
  virtual void setZoomRate(double exponentPerTick) = 0;
  virtual void setAutoMode() = 0;
  virtual void takePhoto() = 0;
};

}  // namespace lumvane
