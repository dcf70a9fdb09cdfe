/*
 * Keeps the container's address on the engine as a dynamic property, wrapped as void*; setter and
 * getter share the key. It stores no ownership, only the pointer.
 */
#include "lumvane/app/providers/engine_container.h"

#include <QVariant>

namespace lumvane {
namespace {

constexpr const char* kContainerProperty = "lumvaneStateContainer";

}  // namespace

void setEngineContainer(QObject& engine, common::ProviderContainer& container) {
  engine.setProperty(kContainerProperty, QVariant::fromValue(static_cast<void*>(&container)));
}

common::ProviderContainer* engineContainer(const QObject* engine) {
  if (engine == nullptr) {
    return nullptr;
  }
  // An engine without the property gives an invalid QVariant, whose void* value is null.
  return static_cast<common::ProviderContainer*>(
      engine->property(kContainerProperty).value<void*>());
}

}  // namespace lumvane
