#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QPointF>
#include <QQuickPaintedItem>

#include <optional>

#include "lumvane/app/flight_screen/overlays/joystick_state.h"

namespace lumvane {

// An on-screen stick: follows one touch point (or the mouse) that began on it, so two sticks
// follow two fingers at once, and paints base and knob in one pass, so the control's opacity
// fades it as one layer. The knob returns to the centre with zeros sent when the pointer lifts,
// when the touch point is cancelled or taken by another handler, and when the window loses
// activation.
class JoystickItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Stick axis READ axis WRITE setAxis NOTIFY axisChanged)
  Q_PROPERTY(QPointF knobOffset READ knobOffset NOTIFY knobOffsetChanged)

 public:
  enum class Stick { LeftStick, RightStick };
  Q_ENUM(Stick)

  explicit JoystickItem(QQuickItem* parent = nullptr);

  [[nodiscard]] Stick axis() const noexcept;
  void setAxis(Stick axis);
  [[nodiscard]] QPointF knobOffset() const noexcept { return state_->offset(); }

  void paint(QPainter* painter) override;

 signals:
  void axisChanged();
  void knobOffsetChanged();

 protected:
  // Takes the station's services from its engine's state container.
  void componentComplete() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void touchEvent(QTouchEvent* event) override;
  void touchUngrabEvent() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void move(QPointF position);
  void release();

  const StationServices* services_ = nullptr;
  std::optional<JoystickState> state_;
  std::optional<int> touchId_;
  QMetaObject::Connection windowActive_;
};

}  // namespace lumvane
