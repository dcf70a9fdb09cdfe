#include "lumvane/app/shell/engine_singleton.h"

#include <QByteArray>
#include <QQmlEngine>

namespace lumvane {
namespace {

QByteArray propertyFor(const QMetaObject& type) {
  return QByteArrayLiteral("lumvane.singleton.") + type.className();
}

}  // namespace

void provideEngineSingleton(QQmlEngine& engine, QObject& object) {
  // QML would otherwise delete what it was handed when the engine goes.
  QJSEngine::setObjectOwnership(&object, QJSEngine::CppOwnership);
  engine.setProperty(propertyFor(*object.metaObject()).constData(), QVariant::fromValue(&object));
}

QObject* engineSingleton(const QQmlEngine& engine, const QMetaObject& type) {
  return engine.property(propertyFor(type).constData()).value<QObject*>();
}

}  // namespace lumvane
