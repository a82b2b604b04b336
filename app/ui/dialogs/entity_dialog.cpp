/*
 * Builds the shell shared by every entity dialog and picks the content for an entity.
 * EntityDialogContent lays out a body column with the title on top and keeps its close button
 * outside that layout, placing it itself unless another parent has taken it. BaseEntityDialog adds
 * a state line under the title. entityDialogKind maps a domain to a kind through a fixed table,
 * and createEntityDialogContent builds that kind's content and hands it the entity once.
 */
#include "ui/dialogs/entity_dialog.h"

#include "ui/dialogs/entity_dialogs.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/wrapping_label.h"

#include <QHash>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillane {

namespace {

constexpr int closeButtonSize = 32;

// The title: the small headline size (24 logical pixels), bold.
QFont titleFont()
{
    // Only the pixel size and the weight of the bodyLarge font are changed.
    QFont font = ui::AppTheme::textFont(ui::TextStyle::bodyLarge);
    font.setPixelSize(24);
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace

EntityDialogContent::EntityDialogContent(QWidget *parent)
    : QWidget(parent)
    , _body(new QVBoxLayout(this))
    , _title(new ui::WrappingLabel(QString(), this))
    , _close(new ui::IconButton(QStringLiteral("close"), 20, this))
{
    // The body fills the widget edge to edge; 16 pixels separate the rows that subclasses add.
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(16);
    // Room on both sides so a long title never runs under the close button.
    _title->setContentsMargins(closeButtonSize, 0, closeButtonSize, 0);
    _title->setObjectName(QStringLiteral("entityDialogTitle"));
    // A long name wraps, also inside a word, and never widens the dialog.
    _title->setAlignment(Qt::AlignCenter);
    _title->setFont(titleFont());
    _body->addWidget(_title);

    // The button is a child widget but is never added to the layout; resizeEvent or the frame
    // places it.
    _close->setObjectName(QStringLiteral("entityDialogClose"));
    _close->setFixedSize(closeButtonSize, closeButtonSize);
    // The casts are needed because _close is held as a QToolButton but was built as an IconButton.
    static_cast<ui::IconButton *>(_close)->setPadding(6);
    static_cast<ui::IconButton *>(_close)->setColor(ui::theme().muted);
    // It stays at the top-right while the content scrolls under it.
    static_cast<ui::IconButton *>(_close)->setGround(ui::theme().dialogBackground);
    _close->setToolTip(QStringLiteral("Close"));
    // Signal to signal: a click re-emits closeRequested, the same request a dialog sends when it
    // closes itself.
    connect(_close, &QToolButton::clicked, this, &EntityDialogContent::closeRequested);
}

EntityDialogContent::~EntityDialogContent() = default;

void EntityDialogContent::setTitle(const QString &title)
{
    _title->setText(title);
}

QWidget *EntityDialogContent::closeButton() const
{
    return _close;
}

void EntityDialogContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A parent other than this content means the button has been handed on and is placed there.
    if (_close->parentWidget() != this)
        return; // the frame places it
    // Top-right corner, then raised above the title label so the button stays on top and takes the
    // clicks.
    _close->move(width() - _close->width(), 0);
    _close->raise();
}

BaseEntityDialog::BaseEntityDialog(QWidget *parent)
    : EntityDialogContent(parent)
    , _state(new ui::WrappingLabel(QString(), this))
{
    _state->setObjectName(QStringLiteral("entityDialogState"));
    _state->setAlignment(Qt::AlignCenter);
    _state->setFont(ui::AppTheme::textFont(ui::TextStyle::titleMedium));
    // Added after the title, so the state line is the second row of the body.
    body()->addWidget(_state);
}

void BaseEntityDialog::setEntity(const EntityPtr &entity)
{
    setTitle(entity->friendlyName());
    // An entity state "on" shows as "State: ON".
    _state->setText(QStringLiteral("State: ") + entity->state().toUpper());
}

EntityDialogKind entityDialogKind(const QString &domain)
{
    // Built once, on the first call; several domains may map to one kind, as script and automation
    // do.
    static const QHash<QString, EntityDialogKind> kinds {
        { QStringLiteral("light"), EntityDialogKind::light },
        { QStringLiteral("switch"), EntityDialogKind::switchDevice },
        { QStringLiteral("climate"), EntityDialogKind::climate },
        { QStringLiteral("cover"), EntityDialogKind::cover },
        { QStringLiteral("media_player"), EntityDialogKind::mediaPlayer },
        { QStringLiteral("alarm_control_panel"), EntityDialogKind::alarmPanel },
        { QStringLiteral("lock"), EntityDialogKind::lock },
        { QStringLiteral("vacuum"), EntityDialogKind::vacuum },
        { QStringLiteral("weather"), EntityDialogKind::weather },
        { QStringLiteral("camera"), EntityDialogKind::camera },
        { QStringLiteral("script"), EntityDialogKind::executable },
        { QStringLiteral("automation"), EntityDialogKind::executable },
        { QStringLiteral("button"), EntityDialogKind::button },
        { QStringLiteral("conversation"), EntityDialogKind::conversation },
    };
    // An unknown domain, and a different case such as "Light", falls back to base.
    return kinds.value(domain, EntityDialogKind::base);
}

EntityDialogContent *createEntityDialogContent(
    const EntityPtr &entity, const EntityDialogContext &context, QWidget *parent)
{
    EntityDialogContent *content = nullptr;
    // Every kind has a case below, so one of them sets content.
    switch (entityDialogKind(entity->domain())) {
    case EntityDialogKind::light:
        content = createLightDialog(context, parent);
        break;
    case EntityDialogKind::switchDevice:
        content = createSwitchDialog(context, parent);
        break;
    case EntityDialogKind::climate:
        content = createClimateDialog(context, parent);
        break;
    case EntityDialogKind::cover:
        content = createCoverDialog(context, parent);
        break;
    case EntityDialogKind::mediaPlayer:
        content = createMediaPlayerDialog(context, parent);
        break;
    case EntityDialogKind::alarmPanel:
        content = createAlarmDialog(context, parent);
        break;
    case EntityDialogKind::lock:
        content = createLockDialog(context, parent);
        break;
    case EntityDialogKind::vacuum:
        content = createVacuumDialog(context, parent);
        break;
    case EntityDialogKind::weather:
        content = createWeatherDialog(context, parent);
        break;
    case EntityDialogKind::camera:
        content = createCameraDialog(context, parent);
        break;
    case EntityDialogKind::executable:
        content = createExecutableDialog(context, parent);
        break;
    case EntityDialogKind::button:
        content = createButtonDialog(context, parent);
        break;
    case EntityDialogKind::conversation:
        content = createConversationDialog(context, parent);
        break;
    case EntityDialogKind::base:
        content = new BaseEntityDialog(parent);
        break;
    }
    // The one setEntity right after construction; later versions of the entity come from the
    // frame.
    content->setEntity(entity);
    return content;
}

} // namespace quillane
