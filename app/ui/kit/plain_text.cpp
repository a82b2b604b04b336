#include "ui/kit/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace quillane::ui {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    makePlain(label);
    label->setText(text);
    return label;
}

void makePlain(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace quillane::ui
