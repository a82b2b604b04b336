/*
 * Lays out a bar of fixed height with a back button at the left, action widgets at the right and
 * the title between them. The title is either left-aligned after the back button or centred.
 * Widgets are placed by hand in placeTitle, which runs again on every resize, on each added action
 * and whenever the back button is shown or hidden. Colours follow the theme controller's current
 * theme, and applyColours is called again on each theme change.
 */
#include "widgets/top_bar.h"

#include "widgets/app_theme.h"
#include "widgets/buttons.h"

#include <QHBoxLayout>
#include <QPainter>

namespace quillane::ui {

TopBar::TopBar(const QString &title, TitlePlacement placement, QWidget *parent)
    : QWidget(parent)
    , _placement(placement)
    , _back(new IconButton(QStringLiteral("arrow_back"), 24, this))
    , _title(new QLabel(title, this))
    , _actions(new QWidget(this))
    , _actionLayout(new QHBoxLayout(_actions))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _back->setToolTip(QStringLiteral("Back"));
    _back->setAccessibleName(QStringLiteral("Back"));
    _title->setFont(AppTheme::textFont(TextStyle::titleLarge));
    _title->setTextFormat(Qt::PlainText);
    _actionLayout->setContentsMargins(0, 0, 0, 0);
    _actionLayout->setSpacing(4);
    connect(_back, &QAbstractButton::clicked, this, &TopBar::backRequested);
    // The title and the back button are recoloured on each theme change, and the background is
    // read again in paintEvent.
    connect(&ThemeController::instance(), &ThemeController::changed, this, &TopBar::applyColours);
    applyColours();
}

void TopBar::setBackVisible(bool visible)
{
    _back->setVisible(visible);
    placeTitle();
}

void TopBar::addAction(QWidget *action)
{
    _actionLayout->addWidget(action);
    placeTitle();
}

void TopBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeController::instance().current().topBar);
}

void TopBar::resizeEvent(QResizeEvent *)
{
    placeTitle();
}

void TopBar::applyColours()
{
    const AppTheme &theme = ThemeController::instance().current();
    _back->setColor(theme.topBarForeground);
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, theme.topBarForeground);
    _title->setPalette(palette);
    update();
}

void TopBar::placeTitle()
{
    const int margin = 4;
    const QSize back = _back->sizeHint();
    // The back button and the actions are centred vertically, 4 from their edges.
    _back->setGeometry(margin, (height - back.height()) / 2, back.width(), back.height());
    _actions->adjustSize();
    const QSize actions = _actions->sizeHint();
    _actions->setGeometry(
        width() - margin - actions.width(), (height - actions.height()) / 2, actions.width(), actions.height());
    // isVisibleTo checks visibility relative to the bar, so the layout is right before the bar is
    // shown. Worked case: width 400, a 40-wide back button and 80 of actions. start = 43 + 12 =
    // 55, end = 400 − (80 + 4 + 8) = 308. Without buttons the gaps are 16.
    const int start = _back->isVisibleTo(this) ? _back->geometry().right() + 12 : 16;
    const int end = width() - (actions.width() > 0 ? actions.width() + margin + 8 : 16);
    if (_placement == TitleCentred) {
        // Centred in the bar, kept clear of the buttons on either side.
        const int inset = qMax(start, width() - end);
        _title->setGeometry(inset, 0, qMax(0, width() - 2 * inset), height);
        _title->setAlignment(Qt::AlignCenter);
    } else {
        _title->setGeometry(start, 0, qMax(0, end - start), height);
        _title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    }
}

} // namespace quillane::ui
