#pragma once

#include <QObject>

#include "common/state/provider_container.h"

namespace lumvane {

// The application's state container, kept on the QML engine that shows the screens: the page
// models and items the engine makes reach their state, and the station's services, through it.
// The container outlives the engine.
void setEngineContainer(QObject& engine, common::ProviderContainer& container);
// The container of `engine`; null for none or an engine without one.
[[nodiscard]] common::ProviderContainer* engineContainer(const QObject* engine);

}  // namespace lumvane
