/*
 * Shows outside text literally and never as markup, and shortens long text before any widget gets
 * it.
 */
#include "ui/kit/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace quillane::ui {

QString shownText(const QString &text)
{
    if (text.size() <= maxShownTextLength)
        return text;
    qsizetype cut = maxShownTextLength;
    // When the last kept unit starts a surrogate pair, it is dropped too. For example, a 4001-unit
    // text whose 4000th unit is a high surrogate keeps 3999 units plus the ellipsis.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return Qt::convertFromPlainText(shownText(text), Qt::WhiteSpaceNormal);
}

} // namespace quillane::ui
