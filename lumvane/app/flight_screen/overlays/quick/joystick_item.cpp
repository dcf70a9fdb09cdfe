/*
 * Feeds mouse and touch input to a JoystickState and paints the offset it holds. Pointer moves go
 * through move; a lift, a cancel, a lost grab or a deactivated window goes through release, which
 * also forgets the followed touch. state_ holds a stick from the constructor on, and setAxis and
 * componentComplete replace it with a centred one.
 */
#include "lumvane/app/flight_screen/overlays/quick/joystick_item.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>

#include "lumvane/app/providers/engine_container.h"
#include "lumvane/app/providers/station_services_provider.h"

namespace lumvane {
namespace {

const QColor kBaseFill = QColor::fromRgba(0x22FFFFFF);
const QColor kBaseRing = QColor::fromRgba(0x66FFFFFF);
const QColor kKnobFill = QColor::fromRgba(0xAAFFFFFF);
const QColor kKnobRing = QColor::fromRgba(0xDDFFFFFF);
// The base ring lies one pixel inside the outer radius.
constexpr double kBaseRadius = JoystickState::kOuterRadius - 1;

}  // namespace

JoystickItem::JoystickItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // Made here, with services_ still null, because axis() and knobOffset() read state_ before the
  // component is complete.
  state_.emplace(JoystickAxis::leftStick, services_);
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  setAcceptTouchEvents(true);
}

JoystickItem::Stick JoystickItem::axis() const noexcept {
  return state_->axis() == JoystickAxis::leftStick ? Stick::LeftStick : Stick::RightStick;
}

void JoystickItem::setAxis(Stick axis) {
  if (axis == this->axis()) {
    return;
  }
  // A new stick starts centred; the old one zeros its axes if it was deflected.
  state_.reset();
  state_.emplace(axis == Stick::LeftStick ? JoystickAxis::leftStick : JoystickAxis::rightStick,
                 services_);
  emit axisChanged();
  emit knobOffsetChanged();
  update();
}

void JoystickItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  if (common::ProviderContainer* const container = engineContainer(qmlEngine(this))) {
    // The stick keeps only the pointer it was built with, so it has to be rebuilt to see the
    // services. axis() returns a copy, which outlives the old stick that emplace destroys first.
    services_ = container->read(stationServicesProvider);
    // Nothing has moved the knob yet: the stick starts afresh over the services.
    state_.emplace(state_->axis(), services_);
  }
}

void JoystickItem::move(QPointF position) {
  // A hidden or windowless item takes no deflection; release has no such check, so the knob can
  // still be centred then.
  if (!isVisible() || window() == nullptr) {
    return;
  }
  state_->panUpdate(position, size());
  emit knobOffsetChanged();
  update();
}

void JoystickItem::release() {
  touchId_.reset();
  state_->release();
  emit knobOffsetChanged();
  update();
}

// Accepting the press makes this item the mouse grabber, so the moves and the release arrive here.
// The knob stays put until the first move.
void JoystickItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void JoystickItem::mouseMoveEvent(QMouseEvent* event) {
  move(event->position());
  event->accept();
}

void JoystickItem::mouseReleaseEvent(QMouseEvent* event) {
  release();
  event->accept();
}

void JoystickItem::mouseUngrabEvent() {
  // After an ordinary release the knob is already centred, and an ungrab that follows sends
  // nothing more.
  if (!state_->centred()) {
    release();
  }
}

void JoystickItem::touchEvent(QTouchEvent* event) {
  if (event->type() == QEvent::TouchCancel) {
    release();
    return;
  }
  for (const QEventPoint& point : event->points()) {
    // The first finger pressed is followed; others are passed over until release clears the id.
    if (!touchId_ && point.state() == QEventPoint::Pressed) {
      touchId_ = point.id();
    }
    // An empty touchId_ equals no id, so points are also skipped while none is followed.
    if (point.id() != touchId_) {
      continue;
    }
    // The exclusive grab keeps this finger's updates coming after it slides off the item.
    event->setExclusiveGrabber(point, this);
    if (point.state() == QEventPoint::Released) {
      release();
    } else if (point.state() == QEventPoint::Updated) {
      move(point.position());
    }
  }
  event->accept();
}

void JoystickItem::touchUngrabEvent() {
  // A finger can be held with the knob still centred, so the id is checked as well; left set, it
  // would block the next touch.
  if (touchId_ || !state_->centred()) {
    release();
  }
}

void JoystickItem::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) {
    // The old window's connection goes first, so only the current window can centre the knob.
    // value.window is null when the item leaves its scene.
    QObject::disconnect(windowActive_);
    if (value.window != nullptr) {
      windowActive_ = connect(value.window, &QWindow::activeChanged, this, [this] {
        // activeChanged fires on gaining activation too, hence the isActive test.
        if (window() != nullptr && !window()->isActive() && !state_->centred()) {
          release();
        }
      });
    }
  }
  QQuickPaintedItem::itemChange(change, value);
}

void JoystickItem::paint(QPainter* painter) {
  const QPointF centre(width() / 2, height() / 2);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(kBaseFill);
  painter->drawEllipse(centre, kBaseRadius, kBaseRadius);
  painter->setBrush(Qt::NoBrush);
  // Two pixels wide around radius 64, the ring ends at 65, the edge of a 130 px control.
  painter->setPen(QPen(kBaseRing, 2));
  painter->drawEllipse(centre, kBaseRadius, kBaseRadius);

  // At full travel the knob's circle just meets the outer radius: 130 / 3 + 130 / 6 = 65.
  const QPointF knob = centre + state_->offset();
  painter->setPen(Qt::NoPen);
  painter->setBrush(kKnobFill);
  painter->drawEllipse(knob, JoystickState::kKnobRadius, JoystickState::kKnobRadius);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(kKnobRing, 1.5));
  painter->drawEllipse(knob, JoystickState::kKnobRadius, JoystickState::kKnobRadius);
}

}  // namespace lumvane

#include "moc_joystick_item.cpp"
