#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

namespace lumvane {

// The page `name` of the QML module `uri`, from where the module's files sit in the resources.
QUrl modulePage(QStringView uri, QStringView name);

// The page called `screen` in the feature module that has it; empty when none has.
QUrl screenPage(QStringView screen);

}  // namespace lumvane
