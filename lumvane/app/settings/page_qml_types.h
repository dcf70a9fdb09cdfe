#pragma once

// The page model's types that the settings pages read, from the library below this one, which
// has no QML.
#include <QtQml/qqml.h>  // a foreign singleton's registration needs its helpers
// qqml.h declares the resolver QML_FOREIGN befriends, which the models' headers do not bring.
#include <QtQml/qqml.h>
#include <QObject>

#include "lumvane/app/page_model/local_notices.h"

namespace lumvane {

struct LocalNoticesForeign {
  Q_GADGET
  QML_FOREIGN(lumvane::LocalNotices)
  QML_NAMED_ELEMENT(LocalNotices)
  QML_SINGLETON
};

}  // namespace lumvane
