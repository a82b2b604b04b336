#pragma once

#include <QString>

class QLabel;
class QWidget;

// Text that comes from a server, a user or the account service is shown as
// written: a QLabel left to guess would take a text with a known tag as
// markup, and markup can load images from local files.
namespace quillane::ui {

// A label that shows its text exactly as given, never as markup.
QLabel *plainLabel(const QString &text = QString(), QWidget *parent = nullptr);

// A tooltip showing `text` as written (tooltips always guess the format, so
// the text is escaped); empty for an empty text, which shows no tooltip.
QString plainToolTip(const QString &text);

} // namespace quillane::ui
