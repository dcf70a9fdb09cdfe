#pragma once

#include <QObject>

class QJSEngine;
class QQmlEngine;

namespace lumvane {

// Objects that QML sees as singletons of one engine while C++ owns them. Their owner provides
// each to its engine before any page loads; the type's create() hands QML the one its engine was
// given (none: the import fails with QML's own error).
void provideEngineSingleton(QQmlEngine& engine, QObject& object);
QObject* engineSingleton(const QQmlEngine& engine, const QMetaObject& type);

template <class T>
T* engineSingleton(const QQmlEngine& engine) {
  return static_cast<T*>(engineSingleton(engine, T::staticMetaObject));
}

}  // namespace lumvane
