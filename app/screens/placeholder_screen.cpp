/*
 * Builds the page pushed for a screen that is not built yet: a bar with a back button and the
 * title, and a centred text taken from textFor, which builds the same "<title> is not available
 * yet." string wherever it is called.
 */
#include "screens/placeholder_screen.h"

#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/page_stack.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillane {

QString PlaceholderScreen::textFor(const QString &title)
{
    return title + QStringLiteral(" is not available yet.");
}

PlaceholderScreen::PlaceholderScreen(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholderScreen"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *back = new ui::IconButton(QStringLiteral("arrow_back"));
    back->setObjectName(QStringLiteral("placeholderBack"));
    back->setToolTip(QStringLiteral("Back"));
    // Closes this page through the PageStack it sits in; outside any stack the button does
    // nothing.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (ui::PageStack *stack = ui::PageStack::of(this))
            stack->close(this);
    });
    auto *heading = new QLabel(title);
    heading->setFont(ui::AppTheme::textFont(ui::TextStyle::titleLarge));
    bar->addWidget(back);
    bar->addWidget(heading);
    bar->addStretch();
    column->addLayout(bar);
    auto *text = new QLabel(textFor(title));
    text->setObjectName(QStringLiteral("placeholderText"));
    text->setAlignment(Qt::AlignCenter);
    // Stretch factor 1 gives the text all the room under the bar, so it sits centred in the page.
    column->addWidget(text, 1);
}

} // namespace quillane
