/*
 * Builds small widgets the screens share: labels in a text style and theme colour, a centred
 * scrolling column, button icons, the logo and the log-out button. Each function returns a new
 * widget, owned by the parent given, if any.
 */
#include "screens/common/screen_parts.h"

#include "providers/app_state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/pulsing_logo.h"
#include "ui/kit/ui_tasks.h"
#include "ui/kit/wrapping_label.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPointer>

namespace quillane::ui {

AppTheme themeFor(ThemeBrightness brightness)
{
    // Any brightness other than dark gives the light theme.
    return brightness == ThemeBrightness::dark ? AppTheme::dark_() : AppTheme::light();
}

QLabel *makeLabel(const QString &text, TextStyle style, Qt::Alignment alignment, ThemeRole role, QWidget *parent)
{
    // The label returned is a WrappingLabel, which ModalDialog casts back to set a line limit.
    QLabel *label = new WrappingLabel(text, parent);
    label->setAlignment(alignment);
    label->setFont(AppTheme::textFont(style));
    // A null role falls back to the role of the text style.
    setLabelColor(label, role ? role : textRole(style));
    return label;
}

QScrollArea *centredColumn(QWidget *column, int maxWidth, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    // A frame for the column: Tab goes to the controls inside, never to the frame.
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    // The holder is stretched to the viewport, so the vertical stretches centre a short column and
    // a taller one scrolls.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(holder);
    outer->setContentsMargins(24, 24, 24, 24);
    auto *row = new QHBoxLayout();
    column->setMaximumWidth(maxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    // The weight 1000 against the side stretches' 1 gives the column nearly all spare width up to
    // maxWidth; the rest is split evenly: 952 pixels of room and a maxWidth of 600 leave 176 on
    // each side.
    row->addWidget(column, 1000);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    area->setWidget(holder);
    // The viewport paints no background, so whatever lies behind the area shows through.
    area->viewport()->setAutoFillBackground(false);
    return area;
}

void setButtonIcon(QAbstractButton *button, const QString &iconName, const QColor &color)
{
    // The icon is drawn at 18 pixels, the same size the button shows it at.
    button->setIcon(MaterialIcons::icon(iconName, color, 18));
    button->setIconSize(QSize(18, 18));
}

QLabel *makeLogo(QWidget *parent, int height)
{
    auto *logo = new QLabel(parent);
    logo->setFixedHeight(height);
    logo->setAlignment(Qt::AlignCenter);
    // The pixmap is drawn for the label's pixel ratio at the time it is made.
    logo->setPixmap(PulsingLogo::logoPixmap(height, logo->devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Quillane"));
    return logo;
}

QAbstractButton *makeLogOutButton(AppState *state, QWidget *parent)
{
    auto *logOut = new TextButton(QStringLiteral("Log Out"), parent);
    setButtonIcon(logOut, QStringLiteral("logout"), logOut->color());
    // The QPointer turns a click after the AppState is deleted into nothing; the logout task runs
    // on without the click waiting for it.
    QObject::connect(logOut, &QAbstractButton::clicked, logOut, [state = QPointer<AppState>(state)] {
        if (state)
            startDetached(state->logout());
    });
    return logOut;
}

} // namespace quillane::ui
