/*
 * Builds the profile page as a column under a top bar: a painted avatar, the bold e-mail label,
 * three clickable entries and a logout button, with back closing the page on the surrounding
 * PageStack. The entries are self-painting ProfileItem buttons. The Home Assistant entry's second
 * line is recomputed from AppState settings, while the management entry's line is set once from
 * the build's portal address. refresh runs at construction and on each AppState::changed, reading
 * the current user from the account service that AppState holds. Logout runs as a detached
 * coroutine that checks, through QPointer, that the screen still exists before and after awaiting.
 */
#include "screens/account/profile_screen.h"

#include "plugin_api/build_settings.h"
#include "providers/app_state.h"
#include "rules/account_screen_rules.h"
#include "screens/common/link_opener.h"
#include "screens/common/screen_parts.h"
#include "services/firebase_service.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/top_bar.h"
#include "ui/kit/ui_tasks.h"
#include "utils/logging.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quillane::ui {

namespace {

// The round orange avatar with a white person icon.
class Avatar : public QWidget {
public:
    explicit Avatar(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(96, 96);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme().accent);
        painter.drawEllipse(rect());
        // On the fixed 96x96 widget the 24-pixel inset on every side leaves a 48x48 icon centred
        // in the circle.
        MaterialIcons::paint(painter, QRectF(rect()).adjusted(24, 24, -24, -24), QStringLiteral("person"), Qt::white);
    }
};

// One entry of the profile: an orange icon, the title and either the second
// line or a chevron; a click runs the entry's action.
class ProfileItem : public QAbstractButton {
public:
    ProfileItem(const QString &iconName, const QString &title, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , _iconName(iconName)
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
    }

    // An unchanged value, including nullopt to nullopt, returns early and schedules no repaint.
    void setSubtitle(const std::optional<QString> &subtitle)
    {
        if (subtitle == _subtitle)
            return;
        _subtitle = subtitle;
        update();
    }
    const std::optional<QString> &subtitle() const { return _subtitle; }

    // The two-line layout in paintEvent is sized around this 72-pixel height.
    QSize sizeHint() const override { return QSize(320, 72); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &theme = ThemeController::instance().current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 1-pixel inset keeps the antialiased rounded edge and the focus ring inside the
        // widget.
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(Qt::NoPen);
        QColor ground = theme.card;
        // isDown is true while the mouse button is held, so the card darkens only during the
        // press.
        if (isDown())
            ground = ground.darker(108);
        painter.setBrush(ground);
        painter.drawRoundedRect(card, 12, 12);
        // The 24-pixel icon is vertically centred: its top is the card's centre minus 12.
        const QRectF icon(card.left() + 16, card.center().y() - 12, 24, 24);
        MaterialIcons::paint(painter, icon, _iconName, theme.accent);

        const qreal textLeft = icon.right() + 16;
        const qreal textRight = card.right() - 16;
        painter.setPen(theme.textColor(TextStyle::titleMedium));
        painter.setFont(AppTheme::textFont(TextStyle::titleMedium));
        // With a subtitle, the title is bottom-aligned in the upper half and the subtitle starts 2
        // pixels below the middle. For a 72-pixel item the card is 70 high, so the title box is 35
        // - 12 = 23 high and the line box is 35 - 14 = 21 high.
        if (_subtitle) {
            const QRectF titleRect(textLeft, card.top() + 12, textRight - textLeft, card.height() / 2 - 12);
            painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom, text());
            painter.setPen(theme.textColor(TextStyle::bodySmall));
            painter.setFont(AppTheme::textFont(TextStyle::bodySmall));
            const QRectF lineRect(textLeft, card.center().y() + 2, textRight - textLeft, card.height() / 2 - 14);
            // The font metrics here are those of the bodySmall font just set, so eliding matches
            // the font the subtitle is drawn in.
            painter.drawText(lineRect, Qt::AlignLeft | Qt::AlignTop,
                painter.fontMetrics().elidedText(*_subtitle, Qt::ElideRight, qRound(lineRect.width())));
        } else {
            // Without a subtitle the title box stops 32 pixels short of the right edge, leaving
            // room for the 24-pixel chevron.
            painter.drawText(QRectF(textLeft, card.top(), textRight - textLeft - 32, card.height()),
                Qt::AlignLeft | Qt::AlignVCenter, text());
            MaterialIcons::paint(painter, QRectF(textRight - 24, card.center().y() - 12, 24, 24),
                QStringLiteral("chevron_right"), theme.textColor(TextStyle::bodySmall));
        }
        if (hasFocus())
            paintFocusRing(painter, card, 12);
    }

private:
    QString _iconName;
    std::optional<QString> _subtitle;
};

} // namespace

ProfileScreen::ProfileScreen(AppState &appState, QWidget *parent)
    : QWidget(parent)
    , _appState(&appState)
    , _topBar(new TopBar(QStringLiteral("Profile"), TopBar::TitleAtStart, this))
{
    connect(_topBar, &TopBar::backRequested, this, [this] {
        // When the screen is not inside a PageStack, the back action does nothing.
        if (PageStack *stack = PageStack::of(this))
            stack->close(this);
    });

    auto *column = new QWidget();
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(16);
    columnLayout->addWidget(new Avatar(), 0, Qt::AlignHCenter);
    _email = makeLabel(QString(), TextStyle::titleLarge, Qt::AlignCenter);
    _email->setObjectName(QStringLiteral("profileEmail"));
    QFont bold = _email->font();
    bold.setBold(true);
    _email->setFont(bold);
    columnLayout->addWidget(_email);
    columnLayout->addSpacing(8);

    // The entries are created without a parent; adding them to columnLayout reparents them to
    // column.
    auto *homeAssistant = new ProfileItem(QStringLiteral("link"), QStringLiteral("Home Assistant URL"));
    connect(homeAssistant, &QAbstractButton::clicked, this, &ProfileScreen::openHomeAssistant);
    _homeAssistant = homeAssistant;
    auto *manage = new ProfileItem(QStringLiteral("settings"), QStringLiteral("Manage System"));
    // The portal host line is computed only here; refresh never changes it.
    manage->setSubtitle(accountscreens::hostName(QString::fromUtf8(build::managementPortalUrl)));
    connect(manage, &QAbstractButton::clicked, this,
        [] { LinkOpener::open(QString::fromUtf8(build::managementPortalUrl)); });
    _manageSystem = manage;
    auto *help = new ProfileItem(QStringLiteral("help"), QStringLiteral("Help & Support"));
    connect(help, &QAbstractButton::clicked, this, [] { LinkOpener::open(QString::fromUtf8(build::supportSiteUrl)); });
    _help = help;
    // The order of this list is the order the entries appear on screen.
    for (QWidget *entry : { _homeAssistant, _manageSystem, _help })
        columnLayout->addWidget(entry);
    columnLayout->addSpacing(8);

    _logout = new FilledButton(QStringLiteral("Logout"));
    _logout->setObjectName(QStringLiteral("profileLogout"));
    _logout->setColors(theme().accent, Qt::white);
    _logout->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Pinning the minimum height to the size hint keeps the layout from squeezing the expanding
    // button.
    _logout->setMinimumHeight(_logout->sizeHint().height());
    connect(_logout, &QAbstractButton::clicked, this, [this] {
        // The coroutine gets a QPointer instead of this, so its frame does not rely on the screen
        // outliving the await.
        startDetached([](QPointer<ProfileScreen> self) -> QCoro::Task<> {
            if (!self || !self->_appState)
                co_return;
            co_await self->_appState->logout();
            // The logout handles its own failures; the profile closes either way.
            if (!self)
                co_return;
            if (PageStack *stack = PageStack::of(self))
                stack->close(self);
        }(this));
    });
    columnLayout->addWidget(_logout);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_topBar);
    // Stretch factor 1 gives the column all the height left below the top bar.
    layout->addWidget(centredColumn(column, 600), 1);

    // refresh is connected before its first call, so every later change updates the e-mail and the
    // Home Assistant line.
    connect(&appState, &AppState::changed, this, &ProfileScreen::refresh);
    refresh();
}

QString ProfileScreen::emailText() const
{
    return _email->text();
}

QString ProfileScreen::homeAssistantText() const
{
    // The static_cast holds because the constructor always assigns a ProfileItem here. With no
    // subtitle this returns an empty string.
    return static_cast<ProfileItem *>(_homeAssistant)->subtitle().value_or(QString());
}

void ProfileScreen::refresh()
{
    // _appState is a QPointer, so once AppState is destroyed refresh leaves the shown texts as
    // they are.
    if (!_appState)
        return;
    const AuthState user = _appState->firebaseService().currentUser();
    // When there is no signed-in user, the label shows a placeholder instead of an address.
    _email->setText(user ? user->email : QStringLiteral("Not logged in"));
    static_cast<ProfileItem *>(_homeAssistant)->setSubtitle(accountscreens::homeAssistantLine(_appState->settings()));
}

void ProfileScreen::openHomeAssistant()
{
    const QString line = homeAssistantText();
    // When no address is configured the entry shows the notConfigured text, and this check keeps a
    // click from trying to open it as a link.
    if (line == QLatin1String(accountscreens::notConfigured))
        return;
    // A failure to open the link is only logged; nothing is shown to the person.
    if (!LinkOpener::open(line))
        logging::warning(lcUi, QStringLiteral("[Profile] The stored Home Assistant address cannot be opened"));
}

} // namespace quillane::ui
