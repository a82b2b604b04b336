/*
 * Paints a bar in the theme's colour and lays out a back button, a stretch and a trailing action
 * row with a horizontal layout. The title stays outside that layout, and placeTitle fits it into
 * the gap between the back button and the actions. placeTitle reruns on the bar's resize, after
 * setBackVisible and addAction, and through the event filter whenever the back button or the
 * action row moves, resizes, shows or hides. A theme change recolours the back arrow and the title
 * and repaints the bar.
 */
#include "ui/kit/top_bar.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"

#include <QEvent>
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
    _back->setObjectName(QStringLiteral("backButton"));
    _title->setFont(AppTheme::textFont(TextStyle::titleLarge));
    _title->setTextFormat(Qt::PlainText);
    _actionLayout->setContentsMargins(0, 0, 0, 0);
    _actionLayout->setSpacing(4);
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(4, 0, 4, 0);
    bar->addWidget(_back, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    bar->addWidget(_actions, 0, Qt::AlignVCenter);
    connect(_back, &QAbstractButton::clicked, this, &TopBar::backRequested);
    // Actions shown, hidden or resized later move the title again.
    _actions->installEventFilter(this);
    _back->installEventFilter(this);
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
    // Reads the current theme at each paint, so applyColours only has to call update() for a new
    // background.
    painter.fillRect(rect(), ThemeController::instance().current().topBar);
}

void TopBar::resizeEvent(QResizeEvent *)
{
    placeTitle();
}

bool TopBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show
        || event->type() == QEvent::Hide)
        placeTitle();
    // Only watches the events and passes them on, so the child widgets still handle them normally.
    return QWidget::eventFilter(watched, event);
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
    // The back arrow and the actions are placed by the bar's layout; the
    // title fills the room between them (or is centred in the bar).
    const int start = _back->isVisibleTo(this) ? _back->geometry().right() + 12 : 16;
    // With no actions, or actions that hint no width, the title may run up to 16 pixels from the
    // right edge.
    const int end = _actionLayout->count() > 0 && _actions->sizeHint().width() > 0 ? _actions->geometry().left() - 8
                                                                                   : width() - 16;
    if (_placement == TitleCentred) {
        // Uses the larger inset on both sides so the title stays centred in the bar: at width 400,
        // with start 63 and end 292, the inset is max(63, 108) = 108 and the title spans 108 to
        // 292.
        const int inset = qMax(start, width() - end);
        _title->setGeometry(inset, 0, qMax(0, width() - 2 * inset), height);
        _title->setAlignment(Qt::AlignCenter);
    } else {
        // With the same numbers the title starts at 63 and is 229 wide; qMax keeps the width at 0
        // rather than negative on a narrow bar.
        _title->setGeometry(start, 0, qMax(0, end - start), height);
        _title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    }
}

} // namespace quillane::ui
