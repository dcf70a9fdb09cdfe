/*
 * Makes the deep copy of a drone state: each message is duplicated through copyWith(), and a
 * missing one stays null.
 */
#include "lumvane/drone_session/drone_state.h"

namespace lumvane {
namespace {

template <typename M>
std::shared_ptr<const M> deepCopy(const std::shared_ptr<const M>& message) {
  return message ? std::make_shared<const M>(message->copyWith()) : nullptr;
}

}  // namespace

DroneState DroneState::copy() const { return {deepCopy(position), deepCopy(status)}; }

}  // namespace lumvane
