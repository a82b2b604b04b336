/*
 * Builds the dialog content for an alarm panel: a badge with the panel's state in upper case, a
 * box with the state of one fixed status sensor, and five buttons that send service calls. The
 * panel entity comes in through setEntity. The status follows AppState signals that name the
 * sensor or reset the entity list. Both paths end in refresh, which looks the sensor up again each
 * time. CONFIRM and CANCEL send "quillane" services with no entity data and show only while the
 * status is "pending" or "active". The three arming buttons send alarm_control_panel services with
 * the panel's id.
 */
#include "providers/app_state.h"
#include "ui/dialogs/dialog_calls.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/controls.h"
#include "ui/kit/rounded_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillane {

namespace {

// The status comes from this one fixed id, not from the panel entity. Because refresh looks it up
// on each call, a sensor that appears later is still found.
const QString statusSensorId = QStringLiteral("sensor.alarm_status_sensor");

// The panel's state, the home's alarm status and the arming buttons. The
// status follows the status sensor in the application state live.
class AlarmDialog final : public EntityDialogContent {
public:
    AlarmDialog(const EntityDialogContext &context, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(QStringLiteral("alarmDialog"));
        _panelState = ui::sizedLabel(QString(), 16, QFont::Bold, this, ui::theme().accent);
        _panelState->setObjectName(QStringLiteral("panelState"));
        _panelState->setContentsMargins(16, 6, 16, 6);
        // HexArgb keeps the alpha in the colour text, so the style sheet gets the accent at 10%
        // opacity behind the accent-coloured text.
        _panelState->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                                       .arg(ui::withAlpha(ui::theme().accent, 0.1).name(QColor::HexArgb)));
        body()->addWidget(_panelState, 0, Qt::AlignHCenter);

        // A neutral surface of the theme (its divider tone), set apart from the dialog's own colour.
        _statusBox = new RoundedSurface(
            12, [this] { return palette().color(QPalette::Midlight); }, this);
        _statusBox->setObjectName(QStringLiteral("alarmStatusBox"));
        auto *statusRow = new QHBoxLayout(_statusBox);
        statusRow->setContentsMargins(16, 12, 16, 12);
        auto *info = new ui::IconDisc(QStringLiteral("info"), 24, 0, _statusBox);
        info->setColors(Qt::transparent, palette().color(QPalette::WindowText));
        statusRow->addWidget(info);
        _status = ui::sizedLabel(QString(), 15, QFont::Medium, _statusBox, {}, Qt::AlignLeft | Qt::AlignVCenter);
        _status->setObjectName(QStringLiteral("alarmStatus"));
        statusRow->addWidget(_status, 1);
        body()->addWidget(_statusBox);

        auto *buttons = new QVBoxLayout;
        buttons->setSpacing(12);
        _confirm = addButton(buttons, QStringLiteral("check_circle"), QStringLiteral("CONFIRM"), ui::theme().primary,
            QStringLiteral("quillane"), QStringLiteral("confirmpendingalarmservice"), false);
        _cancel = addButton(buttons, QStringLiteral("cancel"), QStringLiteral("CANCEL"), ui::theme().error,
            QStringLiteral("quillane"), QStringLiteral("cancelalarmservice"), false);
        addButton(buttons, QStringLiteral("home"), QStringLiteral("ARM HOME"), ui::theme().accent,
            QStringLiteral("alarm_control_panel"), QStringLiteral("alarm_arm_home"), true);
        addButton(buttons, QStringLiteral("directions_run"), QStringLiteral("ARM AWAY"), ui::theme().accent,
            QStringLiteral("alarm_control_panel"), QStringLiteral("alarm_arm_away"), true);
        addButton(buttons, QStringLiteral("lock_open"), QStringLiteral("DISARM"), ui::theme().successDeep,
            QStringLiteral("alarm_control_panel"), QStringLiteral("alarm_disarm"), true);
        body()->addLayout(buttons);
        body()->addStretch(1);

        // Without an application state nothing is followed, and refresh finds no sensor, so the
        // status box and both extra buttons stay hidden.
        if (_state) {
            const auto follow = [this](const QStringList &ids) {
                // Only a batch that includes the status sensor refreshes the dialog. Changes to
                // other entities are ignored.
                if (ids.contains(statusSensorId))
                    refresh();
            };
            connect(_state, &AppState::entitiesChanged, this, follow);
            connect(_state, &AppState::entitiesAdded, this, follow);
            // A reset may drop or replace the sensor, so it always refreshes.
            connect(_state, &AppState::entityListReset, this, [this] { refresh(); });
        }
    }

    void setEntity(const EntityPtr &entity) override
    {
        _entity = entity;
        refresh();
    }

private:
    ui::SolidButton *addButton(QVBoxLayout *column, const QString &icon, const QString &caption, const QColor &ground,
        const QString &domain, const QString &service, bool withEntity)
    {
        auto *button = new ui::SolidButton(icon, caption, this);
        button->setObjectName(caption);
        button->setGround(ground);
        button->setRadius(12);
        column->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, domain, service, withEntity] {
            // Before any entity is set, a click sends nothing, and this holds for the "quillane"
            // services that carry no entity data too.
            if (!_entity)
                return;
            // Buttons made with withEntity false send an empty data object.
            dialog_calls::send(_state, domain, service,
                withEntity ? dialog_calls::entityData(_entity->entityId()) : json::OrderedObject(), this);
        });
        return button;
    }

    void refresh()
    {
        // Signals that arrive before setEntity are ignored, because there is no title or panel
        // state to show yet.
        if (!_entity)
            return;
        setTitle(_entity->friendlyName());
        _panelState->setText(_entity->state().toUpper());
        const EntityPtr sensor = _state ? _state->entity(statusSensorId) : nullptr;
        const QString status = sensor ? sensor->state() : QString();
        // A missing sensor and a sensor with an empty state both hide the box, and both extra
        // buttons too, since neither matches.
        _statusBox->setVisible(!status.isEmpty());
        _status->setText(status);
        // The status is compared in lower case, so "Pending" or "PENDING" shows CONFIRM. Any other
        // status, such as "armed", hides both CONFIRM and CANCEL.
        const QString lower = status.toLower();
        _confirm->setVisible(lower == QStringLiteral("pending"));
        _cancel->setVisible(lower == QStringLiteral("active"));
    }

    AppState *_state;
    EntityPtr _entity;
    QLabel *_panelState;
    QWidget *_statusBox;
    QLabel *_status;
    ui::SolidButton *_confirm;
    ui::SolidButton *_cancel;
};

} // namespace

EntityDialogContent *createAlarmDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new AlarmDialog(context, parent);
}

} // namespace quillane
