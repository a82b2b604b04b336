/*
 * Builds the dialog bodies for switches, covers, locks, vacuums, media players, scripts and
 * automations, and buttons. Each dialog derives from DeviceDialog. Its constructor lays out the
 * controls and wires them to call(), which sends a service call on the current entity's id through
 * dialog_calls. setEntity stores the entity, sets the title and passes the entity to showEntity,
 * which refreshes the controls from its state, so no call goes out before setEntity.
 * OneActionDialog adds a single confirm button that sends its call and asks for the dialog to
 * close at once. The media player sends volume changes through a sender that keeps only the latest
 * value.
 */
#include "ui/dialogs/dialog_calls.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/dialogs/power_row.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/real_slider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quillane {

namespace {

using dialog_calls::entityData;
using ui::withAlpha;

// The parts every one of these dialogs has: its entity, the state it calls
// through, and a call on the entity's id.
class DeviceDialog : public EntityDialogContent {
public:
    // name becomes the object name, which tells the dialog kinds apart.
    DeviceDialog(const EntityDialogContext &context, const QString &name, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(name);
    }

    void setEntity(const EntityPtr &entity) override
    {
        _entity = entity;
        setTitle(entity->friendlyName());
        // _entity is set before showEntity runs, so later clicks call on this entity.
        showEntity(*entity);
    }

protected:
    // Refreshes the controls from the entity. It runs on every setEntity, so each implementation
    // overwrites whatever it showed before.
    virtual void showEntity(const HassEntity &entity) = 0;

    // Does nothing before setEntity. An empty data object, the default, is replaced by the
    // entity's id payload from entityData; a non-empty one is sent as given, so it must carry the
    // id itself.
    void call(const QString &domain, const QString &service, json::OrderedObject data = {})
    {
        if (!_entity)
            return;
        if (data.size() == 0)
            data = entityData(_entity->entityId());
        // The data is moved into dialog_calls::send, and this is passed along with it.
        dialog_calls::send(_state, domain, service, std::move(data), this);
    }

    // Adds a centred round icon to the body. The third IconDisc argument is size / 3 in integer
    // division, so 64 gives 21 and 80 gives 26.
    ui::IconDisc *addBadge(const QString &icon, int size)
    {
        auto *badge = new ui::IconDisc(icon, size, size / 3, this);
        badge->setObjectName(QStringLiteral("badge"));
        body()->addWidget(badge, 0, Qt::AlignHCenter);
        return badge;
    }

    // The state that call and the subclasses' senders go through; _entity stays null until
    // setEntity.
    AppState *_state;
    EntityPtr _entity;
};

// --- switch -----------------------------------------------------------------

class SwitchDialog final : public DeviceDialog {
public:
    SwitchDialog(const EntityDialogContext &context, QWidget *parent)
        : DeviceDialog(context, QStringLiteral("switchDialog"), parent)
    {
        // Badge first, then the power row, then a stretch that pushes both to the top.
        _badge = addBadge(QStringLiteral("power_settings_new"), 64);
        _switch = new PowerRow(this);
        body()->addWidget(_switch);
        body()->addStretch(1);
        // The row's request becomes a switch.turn_on or switch.turn_off call; the row's own on
        // state is set only in showEntity.
        connect(_switch, &PowerRow::switchRequested, this, [this](bool on) {
            call(QStringLiteral("switch"), on ? QStringLiteral("turn_on") : QStringLiteral("turn_off"));
        });
    }

protected:
    void showEntity(const HassEntity &entity) override
    {
        // Only the exact state "on" counts as on. Any other state shows the dimmed badge and an
        // off row.
        const bool on = entity.state() == QStringLiteral("on");
        const QColor color = on ? ui::theme().accent : ui::theme().mutedLight;
        _badge->setColors(withAlpha(on ? ui::theme().accent : ui::theme().muted, 0.1), color);
        _switch->setOn(on);
    }

private:
    ui::IconDisc *_badge;
    PowerRow *_switch;
};

// --- cover ------------------------------------------------------------------

class CoverDialog final : public DeviceDialog {
public:
    CoverDialog(const EntityDialogContext &context, QWidget *parent)
        : DeviceDialog(context, QStringLiteral("coverDialog"), parent)
    {
        auto *row = new QHBoxLayout;
        // Each entry is a caption, then an icon and a service name. The loop copies the service
        // into its lambda, so each button keeps its own service after the array goes out of scope.
        const std::pair<const char *, std::pair<const char *, const char *>> actions[] = {
            { "Open", { "expand_less", "open_cover" } },
            { "Stop", { "stop", "stop_cover" } },
            { "Close", { "expand_more", "close_cover" } },
        };
        for (const auto &[caption, action] : actions) {
            const QString service = QLatin1String(action.second);
            auto *button
                = new ui::CaptionedIconButton(QLatin1String(action.first), QLatin1String(caption), 32, 12, this);
            button->setObjectName(QLatin1String(caption));
            connect(
                button, &QAbstractButton::clicked, this, [this, service] { call(QStringLiteral("cover"), service); });
            row->addWidget(button);
        }
        // spreadEvenly is applied after all three buttons are in the row.
        ui::spreadEvenly(row);
        body()->addLayout(row);
        body()->addStretch(1);
    }

protected:
    // The buttons act the same in every state, so nothing here changes with the entity.
    void showEntity(const HassEntity &) override { }
};

// --- lock -------------------------------------------------------------------

class LockDialog final : public DeviceDialog {
public:
    LockDialog(const EntityDialogContext &context, QWidget *parent)
        : DeviceDialog(context, QStringLiteral("lockDialog"), parent)
    {
        _badge = addBadge(QStringLiteral("lock"), 80);
        _word = ui::sizedLabel(QString(), 24, QFont::Bold, this);
        _word->setObjectName(QStringLiteral("lockState"));
        body()->addWidget(_word);
        _action = new ui::SolidButton(QString(), QString(), this);
        _action->setObjectName(QStringLiteral("lockAction"));
        body()->addWidget(_action);
        body()->addStretch(1);
        // The service follows _locked as last set by showEntity: a locked entity gets unlock, and
        // any other state gets lock.
        connect(_action, &QAbstractButton::clicked, this,
            [this] { call(QStringLiteral("lock"), _locked ? QStringLiteral("unlock") : QStringLiteral("lock")); });
    }

protected:
    void showEntity(const HassEntity &entity) override
    {
        // Only "locked" counts as locked. Every other state shows UNLOCKED in the danger colour
        // and offers LOCK.
        _locked = entity.state() == QStringLiteral("locked");
        const QColor color = _locked ? ui::theme().success : ui::theme().danger;
        _badge->setIconName(_locked ? QStringLiteral("lock") : QStringLiteral("lock_open"));
        _badge->setColors(withAlpha(color, 0.1), color);
        _word->setText(_locked ? QStringLiteral("LOCKED") : QStringLiteral("UNLOCKED"));
        ui::setLabelColor(_word, color);
        _action->setText(_locked ? QStringLiteral("UNLOCK") : QStringLiteral("LOCK"));
        _action->setGround(color);
    }

private:
    bool _locked = false;
    ui::IconDisc *_badge;
    QLabel *_word;
    ui::SolidButton *_action;
};

// --- vacuum -----------------------------------------------------------------

class VacuumDialog final : public DeviceDialog {
public:
    VacuumDialog(const EntityDialogContext &context, QWidget *parent)
        : DeviceDialog(context, QStringLiteral("vacuumDialog"), parent)
    {
        _status = ui::sizedLabel(QString(), 15, QFont::Bold, this);
        _status->setObjectName(QStringLiteral("vacuumStatus"));
        body()->addWidget(_status);
        auto *buttons = new QWidget(this);
        // The four buttons go into a FlowLayout on their own widget rather than into a plain row.
        auto *flow = new FlowLayout(buttons, 20, 20);
        // Each entry is a caption, then an icon and a service. Dock maps to return_to_base; the
        // others map to services named like their captions in lower case.
        const std::pair<const char *, std::pair<const char *, const char *>> actions[] = {
            { "Start", { "play_arrow", "start" } },
            { "Pause", { "pause", "pause" } },
            { "Stop", { "stop", "stop" } },
            { "Dock", { "home", "return_to_base" } },
        };
        for (const auto &[caption, action] : actions) {
            const QString service = QLatin1String(action.second);
            auto *button
                = new ui::CaptionedIconButton(QLatin1String(action.first), QLatin1String(caption), 28, 10, buttons);
            button->setObjectName(QLatin1String(caption));
            connect(
                button, &QAbstractButton::clicked, this, [this, service] { call(QStringLiteral("vacuum"), service); });
            flow->addWidget(button);
        }
        body()->addWidget(buttons);
        body()->addStretch(1);
    }

protected:
    void showEntity(const HassEntity &entity) override
    {
        // Shows the raw state in upper case; "docked", for example, shows as "Status: DOCKED".
        _status->setText(QStringLiteral("Status: ") + entity.state().toUpper());
    }

private:
    QLabel *_status;
};

// --- media player -----------------------------------------------------------

class MediaPlayerDialog final : public DeviceDialog {
public:
    MediaPlayerDialog(const EntityDialogContext &context, QWidget *parent)
        : DeviceDialog(context, QStringLiteral("mediaPlayerDialog"), parent)
    {
        _nothing = ui::sizedLabel(QStringLiteral("Nothing playing"), 14, QFont::Normal, this, ui::theme().muted);
        _nothing->setObjectName(QStringLiteral("nothingPlaying"));
        body()->addWidget(_nothing);
        _title = ui::sizedLabel(QString(), 18, QFont::Bold, this);
        _title->setObjectName(QStringLiteral("mediaTitle"));
        body()->addWidget(_title);
        _artist = ui::sizedLabel(QString(), 14, QFont::Normal, this, ui::theme().muted);
        _artist->setObjectName(QStringLiteral("mediaArtist"));
        body()->addWidget(_artist);

        auto *transport = new QHBoxLayout;
        auto *previous = new ui::IconButton(QStringLiteral("skip_previous"), 32, this);
        previous->setObjectName(QStringLiteral("previousTrack"));
        _playPause = new ui::FilledIconButton(QStringLiteral("play_arrow"), 48, ui::theme().accent, this);
        _playPause->setObjectName(QStringLiteral("playPause"));
        auto *next = new ui::IconButton(QStringLiteral("skip_next"), 32, this);
        next->setObjectName(QStringLiteral("nextTrack"));
        transport->addWidget(previous);
        transport->addWidget(_playPause);
        transport->addWidget(next);
        ui::spreadEvenly(transport);
        body()->addLayout(transport);
        connect(previous, &QAbstractButton::clicked, this,
            [this] { call(QStringLiteral("media_player"), QStringLiteral("media_previous_track")); });
        connect(next, &QAbstractButton::clicked, this,
            [this] { call(QStringLiteral("media_player"), QStringLiteral("media_next_track")); });
        // _playing comes from the last showEntity: while playing, the button pauses; otherwise it
        // plays.
        connect(_playPause, &QAbstractButton::clicked, this, [this] {
            call(QStringLiteral("media_player"),
                _playing ? QStringLiteral("media_pause") : QStringLiteral("media_play"));
        });

        auto *volume = new QHBoxLayout;
        // The volume icons use the palette's placeholder-text colour on a transparent ground.
        const QColor iconColor = palette().color(QPalette::PlaceholderText);
        auto *down = new ui::IconDisc(QStringLiteral("volume_down"), 22, 0, this);
        down->setColors(Qt::transparent, iconColor);
        auto *up = new ui::IconDisc(QStringLiteral("volume_up"), 22, 0, this);
        up->setColors(Qt::transparent, iconColor);
        _volume = new RealSlider(this);
        _volume->setObjectName(QStringLiteral("volumeSlider"));
        // The slider works in 0..1, the same range as the volume_level it sends.
        _volume->setRealRange(0, 1);
        _volume->setActiveColor(ui::theme().accent);
        volume->addWidget(down);
        volume->addWidget(_volume, 1);
        volume->addWidget(up);
        body()->addLayout(volume);
        body()->addStretch(1);
        // The volume goes out while the user drags, not only at the release:
        // the newest position each time the call before it has ended.
        connect(_volume, &RealSlider::moved, this, [this](double level) {
            // Without an entity yet, a drag sends nothing.
            if (!_entity)
                return;
            json::OrderedObject data = entityData(_entity->entityId());
            // The level is clamped to 0..1 before it goes into the payload.
            data.insert(QStringLiteral("volume_level"), std::clamp(level, 0.0, 1.0));
            _volumeSender.send(std::move(data), this);
        });
    }

protected:
    void showEntity(const HassEntity &entity) override
    {
        // as<MediaPlayerEntity>() may give null. In that case title and artist count as missing
        // and the volume falls back to 0.5.
        const auto *player = entity.as<MediaPlayerEntity>();
        _playing = entity.state() == QStringLiteral("playing");
        const std::optional<QString> title = player ? player->mediaTitle() : std::nullopt;
        const std::optional<QString> artist = player ? player->mediaArtist() : std::nullopt;
        // With no title, only "Nothing playing" shows. The artist shows only when both title and
        // artist exist, so a title with no artist shows just the title.
        _nothing->setVisible(!title);
        _title->setVisible(title.has_value());
        _title->setText(title.value_or(QString()));
        _artist->setVisible(title && artist);
        _artist->setText(artist.value_or(QString()));
        _playPause->setIconName(_playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"));
        // An unknown volume level puts the slider at 0.5, the middle of its range.
        _volume->setRealValue(player && player->volumeLevel() ? *player->volumeLevel() : 0.5);
    }

private:
    bool _playing = false;
    QLabel *_nothing;
    QLabel *_title;
    QLabel *_artist;
    ui::FilledIconButton *_playPause;
    RealSlider *_volume;
    // Initialized after the base class, so _state is already set when this sender is built. It
    // sends media_player.volume_set.
    dialog_calls::LatestValueSender _volumeSender { _state, QStringLiteral("media_player"),
        QStringLiteral("volume_set") };
};

// --- script, automation and button: one action, then the dialog closes ------

class OneActionDialog : public DeviceDialog {
public:
    OneActionDialog(const EntityDialogContext &context, const QString &name, QWidget *parent)
        : DeviceDialog(context, name, parent)
    {
    }

protected:
    // Must be called from the subclass constructor. It creates _badge, _question and _action,
    // which stay null until then and which showEntity and the constructors use. The colour is kept
    // in _color for showEntity.
    void build(const QColor &color, const QString &actionIcon, const QString &actionCaption)
    {
        _badge = addBadge(QString(), 64);
        _question = ui::sizedLabel(QString(), 18, QFont::Medium, this);
        _question->setObjectName(QStringLiteral("question"));
        body()->addWidget(_question);
        _action = new ui::SolidButton(actionIcon, actionCaption, this);
        _action->setObjectName(actionCaption);
        _action->setGround(color);
        body()->addWidget(_action);
        body()->addStretch(1);
        _color = color;
        connect(_action, &QAbstractButton::clicked, this, [this] { run(); });
    }

    // The call, then the dialog closes; the message follows the call's end.
    void runThenClose(const QString &domain, const QString &service, const QString &successText)
    {
        if (!_entity)
            return;
        // The close is requested right after the call is sent, without waiting for it; successText
        // is passed on for the message shown once the call ends.
        dialog_calls::send(_state, domain, service, entityData(_entity->entityId()), this, successText);
        Q_EMIT closeRequested();
    }

    // The confirm button's action. Each subclass picks the service and the success text and ends
    // in runThenClose.
    virtual void run() = 0;

    QColor _color;
    ui::IconDisc *_badge = nullptr;
    QLabel *_question = nullptr;
    ui::SolidButton *_action = nullptr;
};

class ExecutableDialog final : public OneActionDialog {
public:
    ExecutableDialog(const EntityDialogContext &context, QWidget *parent)
        : OneActionDialog(context, QStringLiteral("executableDialog"), parent)
    {
        build(ui::theme().accent, QStringLiteral("play_arrow"), QStringLiteral("RUN NOW"));
    }

protected:
    void showEntity(const HassEntity &entity) override
    {
        // Any domain other than "script" is treated as an automation, which gets the auto_awesome
        // badge and the trigger question.
        const bool script = entity.domain() == QStringLiteral("script");
        _badge->setIconName(script ? QStringLiteral("play_circle_outline") : QStringLiteral("auto_awesome"));
        _badge->setColors(withAlpha(_color, 0.1), _color);
        _question->setText(script ? QStringLiteral("Execute Script?") : QStringLiteral("Trigger Automation?"));
    }

    void run() override
    {
        // Scripts run through <domain>.turn_on and anything else through <domain>.trigger, such as
        // automation.trigger. The success text is "Triggered " plus the friendly name.
        const bool script = _entity->domain() == QStringLiteral("script");
        runThenClose(_entity->domain(), script ? QStringLiteral("turn_on") : QStringLiteral("trigger"),
            QStringLiteral("Triggered ") + _entity->friendlyName());
    }
};

class ButtonDialog final : public OneActionDialog {
public:
    ButtonDialog(const EntityDialogContext &context, QWidget *parent)
        : OneActionDialog(context, QStringLiteral("buttonDialog"), parent)
    {
        // The badge, colours and question never depend on the entity, so they are set once here
        // instead of in showEntity.
        build(ui::theme().teal, QStringLiteral("touch_app"), QStringLiteral("PRESS"));
        _badge->setIconName(QStringLiteral("radio_button_checked"));
        _badge->setColors(withAlpha(ui::theme().teal, 0.1), ui::theme().teal);
        _question->setText(QStringLiteral("Press Button?"));
    }

protected:
    void showEntity(const HassEntity &) override { }

    void run() override
    {
        // Sends button.press on the entity's id and then closes; the success text is "Pressed "
        // plus the friendly name.
        runThenClose(
            QStringLiteral("button"), QStringLiteral("press"), QStringLiteral("Pressed ") + _entity->friendlyName());
    }
};

} // namespace

// Each factory returns a new dialog, with parent passed on to its base class; the caller sees only
// the EntityDialogContent interface.
EntityDialogContent *createSwitchDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new SwitchDialog(context, parent);
}

EntityDialogContent *createCoverDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new CoverDialog(context, parent);
}

EntityDialogContent *createLockDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new LockDialog(context, parent);
}

EntityDialogContent *createVacuumDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new VacuumDialog(context, parent);
}

EntityDialogContent *createMediaPlayerDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new MediaPlayerDialog(context, parent);
}

// One dialog kind serves both scripts and automations; showEntity and run tell them apart by
// domain.
EntityDialogContent *createExecutableDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new ExecutableDialog(context, parent);
}

EntityDialogContent *createButtonDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new ButtonDialog(context, parent);
}

} // namespace quillane
