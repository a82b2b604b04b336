#pragma once

#include <QString>

class QLabel;
class QWidget;

// Text that comes from a server, a user or the account service is shown as
// written: a QLabel left to guess would take a text with a known tag as
// markup, and markup can load images from local files. It is also cut to a
// length a widget lays out at once: a peer may send megabytes of it.
namespace quillane::ui {

// The most characters of a peer's text that a widget is given.
constexpr qsizetype maxShownTextLength = 4000;

// `text` as a widget shows it: cut to maxShownTextLength characters, then an
// ellipsis, when it is longer (never inside a surrogate pair).
QString shownText(const QString &text);

// A label that shows its text exactly as given, never as markup.
QLabel *plainLabel(const QString &text = QString(), QWidget *parent = nullptr);

// A tooltip showing `text` as written (tooltips always guess the format, so
// the text is escaped) and cut as shownText() does; empty for an empty text,
// which shows no tooltip.
QString plainToolTip(const QString &text);

} // namespace quillane::ui
