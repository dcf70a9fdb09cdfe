/*
 * Reads and writes plain text on the system clipboard through QGuiApplication, which has to exist
 * before either call.
 */
#include "lumvane/app/page_model/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace lumvane {

void Clipboard::setText(const QString& text) const { QGuiApplication::clipboard()->setText(text); }

QString Clipboard::text() const { return QGuiApplication::clipboard()->text(); }

}  // namespace lumvane

#include "moc_clipboard.cpp"
