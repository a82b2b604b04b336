/*
 * Shows a beta notice that switches between a collapsed flask button and an expanded box with
 * "BETA", a feedback button and a close button. _isExpanded holds the state and showState applies
 * it. A toggle saves the new state through UserPreferencesService, and the stored value is read
 * back asynchronously after construction. The feedback button opens a mailto link through
 * UrlLauncher; when that fails, a message bar names the address instead. Colours come from the
 * theme and are applied again on palette changes.
 */
#include "screens/common/beta_banner.h"

#include "services/url_launcher.h"
#include "services/user_preferences_service.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/ui_build_settings.h"
#include "ui/kit/ui_tasks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QUrlQuery>

namespace quillane::ui {
namespace {

QString feedbackAddress()
{
    return QString::fromUtf8(build::feedbackEmailAddress);
}

// The flask with its dot badge, for the collapsed notice.
class FlaskButton : public IconButton {
public:
    FlaskButton()
        : IconButton(QStringLiteral("science"), 24)
    {
    }

protected:
    // Paints the plain icon first, then an 8 px dot whose left edge is 5 px right of the centre
    // and whose top is 13 px above it, at the icon's upper right.
    void paintEvent(QPaintEvent *event) override
    {
        IconButton::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme().noticeInk);
        painter.drawEllipse(QRectF(width() / 2.0 + 5, height() / 2.0 - 13, 8, 8));
    }
};

} // namespace

// Uses the shared preference and plugin registries; the other constructor takes them as arguments.
BetaBanner::BetaBanner(QWidget *parent)
    : BetaBanner(UserPreferencesService::instance(), PluginRegistrar::instance(), parent)
{
}

BetaBanner::BetaBanner(UserPreferencesService &preferences, PluginRegistrar &registrar, QWidget *parent)
    : QWidget(parent)
    , _preferences(preferences)
    , _registrar(registrar)
    , _box(new QWidget(this))
    , _flask(new QLabel)
    , _label(new QLabel(QStringLiteral("BETA")))
    , _feedback(new TextButton(QStringLiteral("Submit Feedback")))
    , _close(new IconButton(QStringLiteral("close"), 16))
    , _expand(new FlaskButton)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_box);
    outer->addWidget(_expand);

    auto *row = new QHBoxLayout(_box);
    row->setContentsMargins(10, 2, 4, 2);
    row->setSpacing(6);
    _flask->setPixmap(MaterialIcons::pixmap(QStringLiteral("science"), 20, theme().noticeInk, devicePixelRatioF()));
    row->addWidget(_flask);
    QFont bold = font();
    bold.setPixelSize(12);
    bold.setBold(true);
    _label->setFont(bold);
    row->addWidget(_label);
    QFont small = font();
    small.setPixelSize(12);
    _feedback->setFont(small);
    _feedback->setIconSize(QSize(16, 16));
    row->addWidget(_feedback);
    _close->setPadding(0);
    row->addWidget(_close);

    _expand->setToolTip(QStringLiteral("Beta Version - Click for feedback"));
    _expand->setColor(theme().noticeInk);

    connect(_expand, &QAbstractButton::clicked, this, [this] { _setExpandedState(true); });
    connect(_close, &QAbstractButton::clicked, this, [this] { _setExpandedState(false); });
    connect(_feedback, &QAbstractButton::clicked, this, [this] { _launchFeedbackEmail(); });
    applyTheme();
    // Shows the initial _isExpanded state straight away; the stored value replaces it if it
    // differs once the read completes.
    showState();
    _loadExpandedState();
}

QUrl BetaBanner::feedbackLink()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(feedbackAddress());
    // The subject is already percent-encoded, and StrictMode takes the query as written.
    url.setQuery(QStringLiteral("subject=Beta%20Feedback%20-%20Quillane%20App"), QUrl::StrictMode);
    return url;
}

void BetaBanner::_loadExpandedState()
{
    // self and preferences are coroutine parameters rather than lambda captures, so they are
    // copied into the coroutine frame and stay valid after the temporary lambda is destroyed.
    startDetached([](QPointer<BetaBanner> self, UserPreferencesService &preferences) -> QCoro::Task<> {
        const bool expanded = co_await preferences.getBetaBannerExpanded();
        // Applied only if the banner still exists and the stored value differs, so a matching
        // value causes no repaint.
        if (self && expanded != self->_isExpanded) {
            self->_isExpanded = expanded;
            self->showState();
        }
    }(this, _preferences));
}

void BetaBanner::_setExpandedState(bool expanded)
{
    // The view changes at once; saving runs detached and is not awaited.
    _isExpanded = expanded;
    showState();
    startDetached(_preferences.saveBetaBannerExpanded(expanded));
}

void BetaBanner::_launchFeedbackEmail()
{
    startDetached([](QPointer<BetaBanner> self, PluginRegistrar &registrar) -> QCoro::Task<> {
        const QUrl link = feedbackLink();
        bool opened = false;
        try {
            // A false answer from canLaunch and an exception from either call both leave opened
            // false.
            if (co_await UrlLauncher::canLaunch(link, UrlLauncher::Origin::ownLink, registrar)) {
                co_await UrlLauncher::launch(link, UrlLauncher::Origin::ownLink, registrar);
                opened = true;
            }
        } catch (...) {
            opened = false;
        }
        // The message needs a live banner to attach to; once the banner is gone, a failure passes
        // silently.
        if (!opened && self)
            MessageBar::show(self, QStringLiteral("Could not open email client. Please email ") + feedbackAddress());
    }(this, _registrar));
}

void BetaBanner::showState()
{
    _box->setVisible(_isExpanded);
    _expand->setVisible(!_isExpanded);
    update();
}

void BetaBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change can mean a new theme, so the colours and icon are rebuilt from it.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void BetaBanner::applyTheme()
{
    const QColor accent = theme().noticeText;
    QPalette labelPalette = _label->palette();
    labelPalette.setColor(QPalette::WindowText, accent);
    _label->setPalette(labelPalette);
    _feedback->setColor(accent);
    _feedback->setIcon(MaterialIcons::icon(QStringLiteral("feedback_outlined"), accent, 16));
    update();
}

void BetaBanner::paintEvent(QPaintEvent *)
{
    // Collapsed, the banner draws nothing of its own; the flask button paints itself.
    if (!_isExpanded)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme().noticeInk, 1));
    painter.setBrush(theme().noticeTint);
    // The half-pixel inset puts the 1 px border on whole pixels so it stays sharp; the radius of
    // 20 rounds the ends of the pill around the box.
    painter.drawRoundedRect(QRectF(_box->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

} // namespace quillane::ui
