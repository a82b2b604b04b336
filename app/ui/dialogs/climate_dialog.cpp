/*
 * Builds the dialog content for a climate entity: a coloured hvac-action badge, current and target
 * temperature figures, a slider between minus and plus buttons for the target, and chip rows for
 * hvac modes and fan modes. setEntity reads the target and the range only from the first entity.
 * Every update goes through refresh, which redraws from the entity but keeps the dialog's own
 * target value. Dragging the slider only changes what is shown. A release or a button press sends
 * climate.set_temperature through one LatestValueSender, while a chip tap sends set_hvac_mode or
 * set_fan_mode at once.
 */
#include "ui/dialogs/dialog_calls.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/real_slider.h"

#include "providers/app_state.h"
#include "rules/entity_card_rules.h"
#include "utils/dialog_values.h"
#include "utils/weather_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace quillane {

namespace {

// "heating" and "cooling", in any case, get their own colours. Any other action, such as "idle" or
// "off", is shown muted.
QColor actionColor(const QString &action)
{
    const QString lower = action.toLower();
    if (lower == QStringLiteral("heating"))
        return ui::theme().accent;
    if (lower == QStringLiteral("cooling"))
        return ui::theme().info;
    return ui::theme().muted;
}

// One row of chips (modes or fan modes), rebuilt only when the list changes.
class ChipRow {
public:
    // The row adds its box to body as it is built, so rows appear in the order they are
    // constructed.
    ChipRow(QWidget *parent, QVBoxLayout *body, const QString &caption, const QString &name, QColor tint)
        : _tint(tint)
    {
        _box = new QWidget(parent);
        _box->setObjectName(name);
        auto *column = new QVBoxLayout(_box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(ui::sizedLabel(caption, 12, QFont::Normal, _box, ui::theme().muted));
        _chips = new QWidget(_box);
        _flow = new FlowLayout(_chips, 8, 8);
        _flow->setRowAlignment(Qt::AlignHCenter);
        column->addWidget(_chips);
        body->addWidget(_box);
    }

    // On a refresh with an unchanged list, the existing chip widgets are kept. The selection is
    // set again on every call.
    template <typename OnTap> void show(const std::optional<QStringList> &values, const QString &selected, OnTap onTap)
    {
        // A missing list counts as empty and hides the whole row, caption included.
        const QStringList list = values.value_or(QStringList());
        _box->setVisible(!list.isEmpty());
        if (list != _values) {
            _values = list;
            qDeleteAll(_buttons);
            _buttons.clear();
            for (const QString &value : list) {
                auto *chip = new ui::Chip(dialog_values::modeLabel(value), _chips);
                chip->setObjectName(QStringLiteral("chip_") + value);
                // The chip is the connection's context, so the connection ends when a rebuild
                // deletes the chip. Tapping the chip that is already selected sends nothing.
                QObject::connect(chip, &ui::Chip::clicked, chip, [chip, value, onTap] {
                    if (!chip->isSelected())
                        onTap(value);
                });
                _flow->addWidget(chip);
                _buttons.append(chip);
            }
        }
        // After a rebuild, _buttons and _values have the same order and length, so index i pairs
        // each chip with its value. A selected value that is not in the list selects no chip.
        for (qsizetype i = 0; i < _buttons.size(); ++i)
            _buttons.at(i)->setSelected(_values.at(i) == selected, _tint);
    }

private:
    QWidget *_box;
    QWidget *_chips;
    FlowLayout *_flow;
    QColor _tint;
    QStringList _values;
    QList<ui::Chip *> _buttons;
};

// What a heating or cooling device does, its temperatures, its target and its modes.
class ClimateDialog final : public EntityDialogContent {
public:
    ClimateDialog(const EntityDialogContext &context, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(QStringLiteral("climateDialog"));
        _action = ui::sizedLabel(QString(), 12, QFont::Bold, this);
        _action->setObjectName(QStringLiteral("hvacAction"));
        _action->setContentsMargins(12, 4, 12, 4);
        body()->addWidget(_action, 0, Qt::AlignHCenter);

        auto *figures = new QHBoxLayout;
        figures->setSpacing(48);
        figures->addStretch(1);
        _current = addFigure(figures, QStringLiteral("Current"), QStringLiteral("currentTemperature"));
        _target = addFigure(figures, QStringLiteral("Target"), QStringLiteral("targetTemperature"));
        figures->addStretch(1);
        body()->addLayout(figures);

        auto *row = new QHBoxLayout;
        // Made in reading order, which is the order Tab walks them in.
        _minus = new ui::IconButton(QStringLiteral("remove"), 24, this);
        _minus->setObjectName(QStringLiteral("minusButton"));
        _slider = new RealSlider(this);
        _slider->setObjectName(QStringLiteral("targetSlider"));
        _slider->setActiveColor(ui::theme().accent);
        _slider->setValueText([this](double v) { return degrees(v); });
        _plus = new ui::IconButton(QStringLiteral("add"), 24, this);
        _plus->setObjectName(QStringLiteral("plusButton"));
        // The buttons stand level with the track, below the room kept for the value bubble.
        const auto besideTrack = [this, row](QWidget *button) {
            auto *column = new QVBoxLayout;
            column->setContentsMargins(0, _slider->valueBubbleSpace(), 0, 0);
            column->addWidget(button);
            row->addLayout(column);
        };
        besideTrack(_minus);
        row->addWidget(_slider, 1);
        besideTrack(_plus);
        body()->addLayout(row);

        // ChipRow takes constructor arguments, so the optionals are built here in place. The mode
        // row is placed above the fan row because it is built first.
        _modes.emplace(this, body(), QStringLiteral("Mode"), QStringLiteral("modes"), ui::theme().accent);
        _fans.emplace(this, body(), QStringLiteral("Fan"), QStringLiteral("fanModes"), ui::theme().info);
        body()->addStretch(1);

        connect(_minus, &QAbstractButton::clicked, this, [this] { step(-_stepSize); });
        connect(_plus, &QAbstractButton::clicked, this, [this] { step(_stepSize); });
        // While the slider is dragged, only the shown target follows. Nothing is sent until it is
        // released.
        connect(_slider, &RealSlider::moved, this, [this](double v) {
            _temperature = v;
            refresh();
        });
        // The release sends the final value; the positions passed during the drag are never sent.
        connect(_slider, &RealSlider::released, this, [this](double v) {
            _temperature = v;
            refresh();
            sendTarget(v);
        });
    }

    void setEntity(const EntityPtr &entity) override
    {
        // An entity that is not a climate entity is ignored, and the dialog keeps what it showed.
        const auto climate = entityAs<ClimateEntity>(entity);
        if (!climate)
            return;
        if (!_entity) {
            // The target and the range are read once; later changes move neither.
            // The default range is in the unit the dialog shows.
            const bool celsius = unitOf(*climate).contains(u'C');
            _temperature = climate->temperature().value_or(20.0);
            _minTemp = climate->minTemp().value_or(celsius ? 10.0 : 50.0);
            _maxTemp = climate->maxTemp().value_or(celsius ? 30.0 : 90.0);
            _divisions = dialog_values::stepDivisions(_minTemp, _maxTemp, _stepSize);
            _slider->setRealRange(_minTemp, _maxTemp, _divisions);
            // A range that is not a real interval cannot be stepped through either.
            const bool usable = _slider->hasUsableRange();
            _minus->setEnabled(usable);
            _plus->setEnabled(usable);
        }
        // Later entities replace the one shown, but _temperature keeps the dialog's value instead
        // of taking the device's new target.
        _entity = climate;
        refresh();
    }

    // Room for a row of chips.
    QSize sizeHint() const override { return EntityDialogContent::sizeHint().expandedTo(QSize(520, 0)); }

private:
    QLabel *addFigure(QHBoxLayout *row, const QString &caption, const QString &name)
    {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(ui::sizedLabel(caption, 12, QFont::Normal, this, ui::theme().muted));
        QLabel *value = ui::sizedLabel(QString(), 36, QFont::Bold, this);
        value->setObjectName(name);
        column->addWidget(value);
        row->addLayout(column);
        return value;
    }

    void step(double delta)
    {
        // With an unusable range, nothing changes or is sent, which matches the disabled buttons.
        if (!_slider->hasUsableRange())
            return;
        // For example, at 29.5 with a maximum of 30, plus gives 30. Pressing plus again clamps to
        // 30 and sends 30 once more.
        _temperature = std::clamp(_temperature + delta, _minTemp, _maxTemp);
        refresh();
        sendTarget(_temperature);
    }

    void refresh()
    {
        if (!_entity)
            return;
        setTitle(_entity->friendlyName());
        const std::optional<QString> action = _entity->hvacAction();
        _action->setVisible(action.has_value());
        if (action) {
            const QColor color = actionColor(*action);
            _action->setText(action->toUpper());
            _action->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, 26); border-radius: 8px;")
                                       .arg(color.name())
                                       .arg(color.red())
                                       .arg(color.green())
                                       .arg(color.blue()));
        }
        // A missing current temperature is shown as 0 in the device's unit.
        _current->setText(degrees(_entity->currentTemperature().value_or(0)));
        _target->setText(degrees(_temperature));
        // The slider is moved back to the dialog's target on every refresh, including after a step
        // or an entity update.
        _slider->setRealValue(_temperature);
        // The hvac mode is the entity's state, so the chip whose value equals the state is the one
        // selected.
        _modes->show(_entity->hvacModes(), _entity->state(),
            [this](const QString &mode) { send(QStringLiteral("set_hvac_mode"), QStringLiteral("hvac_mode"), mode); });
        _fans->show(_entity->fanModes(), _entity->fanMode().value_or(QString()),
            [this](const QString &mode) { send(QStringLiteral("set_fan_mode"), QStringLiteral("fan_mode"), mode); });
    }

    void send(const QString &service, const QString &key, json::Value value)
    {
        if (!_entity)
            return;
        // The entity data from entityData gains one key, for example "hvac_mode" with the tapped
        // mode, before the call goes out.
        json::OrderedObject data = dialog_calls::entityData(_entity->entityId());
        data.insert(key, std::move(value));
        dialog_calls::send(_state, QStringLiteral("climate"), service, std::move(data), this);
    }

    // The slider and the buttons set one value: its calls go out one at a time, the newest last.
    void sendTarget(double temperature)
    {
        if (!_entity)
            return;
        json::OrderedObject data = dialog_calls::entityData(_entity->entityId());
        data.insert(QStringLiteral("temperature"), temperature);
        _targetSender.send(std::move(data), this);
    }

    // The device's unit: its own where it names one, else the home's.
    QString unitOf(const ClimateEntity &climate) const
    {
        return card::temperatureUnitOf(
            climate, _state ? _state->temperatureUnit() : fallbackTemperatureUnit.toString());
    }

    // Before any entity is set there is no device unit, so the value is formatted without one.
    QString degrees(double value) const { return _entity ? formatTemp(value, unitOf(*_entity)) : formatTemp(value); }

    AppState *_state;
    std::shared_ptr<const ClimateEntity> _entity;
    double _temperature = 20.0;
    double _minTemp = 10.0;
    double _maxTemp = 30.0;
    // This one step drives both the buttons and the slider's divisions.
    double _stepSize = 1.0;
    int _divisions = 20;
    QLabel *_action;
    QLabel *_current;
    QLabel *_target;
    ui::IconButton *_minus;
    ui::IconButton *_plus;
    RealSlider *_slider;
    std::optional<ChipRow> _modes;
    std::optional<ChipRow> _fans;
    // Members are initialised in declaration order, and this one is declared after _state, so it
    // receives the state pointer the constructor has already set.
    dialog_calls::LatestValueSender _targetSender { _state, QStringLiteral("climate"),
        QStringLiteral("set_temperature") };
};

} // namespace

// Returns a new dialog; parent is handed on to the dialog content.
EntityDialogContent *createClimateDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new ClimateDialog(context, parent);
}

} // namespace quillane
