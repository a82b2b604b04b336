/*
 * Shows a light's power switch and its brightness, colour temperature and hue and saturation
 * sliders, and sends the user's changes as light service calls. setEntity reads each new entity
 * into local values through readEntity, skipping any slider the user holds, and refresh paints
 * every widget from those values. Moving a slider only changes the local value and the display;
 * releasing it sends the value through one of three LatestValueSenders. The power switch sends a
 * single turn_on or turn_off.
 */
#include "ui/dialogs/dialog_calls.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/dialogs/power_row.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/controls.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/real_slider.h"

#include "utils/dialog_values.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace quillane {

namespace {

// A caption over a row of an icon, a slider and another icon.
struct SliderSection {
    // The column holding the caption and the row; this is what gets shown or hidden.
    QWidget *box = nullptr;
    RealSlider *slider = nullptr;
};

// An empty icon name leaves that side without an icon; the slider takes all the spare width of the
// row.
SliderSection makeSection(QWidget *parent, const QString &caption, const QString &leftIcon, const QColor &leftColor,
    const QString &rightIcon, const QColor &rightColor, const QString &name)
{
    SliderSection section;
    section.box = new QWidget(parent);
    section.box->setObjectName(name);
    auto *column = new QVBoxLayout(section.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(ui::sizedLabel(caption, 14, QFont::Bold, section.box, QColor(), Qt::AlignLeft));
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    const auto icon = [&](const QString &iconName, const QColor &color) {
        auto *disc = new ui::IconDisc(iconName, 22, 0, section.box);
        disc->setColors(Qt::transparent, color);
        return disc;
    };
    if (!leftIcon.isEmpty())
        row->addWidget(icon(leftIcon, leftColor));
    section.slider = new RealSlider(section.box);
    section.slider->setObjectName(name + QStringLiteral("Slider"));
    row->addWidget(section.slider, 1);
    if (!rightIcon.isEmpty())
        row->addWidget(icon(rightIcon, rightColor));
    column->addLayout(row);
    return section;
}

// How the colour temperature slider speaks to a light: in kelvin where the
// light reports a kelvin range, in mireds only for a light that reports
// mireds alone (servers before 2022.11). The slider runs from cool (left) to
// warm (right): low mireds, but high kelvin, so in kelvin it runs over the
// negated range and one slider serves both.
struct ColorTempScale {
    QString key; // the attribute and the turn_on argument
    double sign = 1; // slider value = sign × the light's value
    int coolest = 0; // the light's value at the left end
    int warmest = 0; // and at the right end

    // Kelvin wins when both its bounds are present. Example: minKelvin 2000 and maxKelvin 6500
    // give coolest 6500 and warmest 2000, so the slider runs from -6500 to -2000. Mireds of 153
    // and 500 give a slider from 153 to 500. With a bound missing from both pairs there is no
    // scale, and the section stays hidden.
    static std::optional<ColorTempScale> of(const LightEntity &light)
    {
        const std::optional<int> minKelvin = light.minColorTempKelvin();
        const std::optional<int> maxKelvin = light.maxColorTempKelvin();
        if (minKelvin && maxKelvin)
            return ColorTempScale { QStringLiteral("color_temp_kelvin"), -1, *maxKelvin, *minKelvin };
        const std::optional<int> minMireds = light.minMireds();
        const std::optional<int> maxMireds = light.maxMireds();
        if (minMireds && maxMireds)
            return ColorTempScale { QStringLiteral("color_temp"), 1, *minMireds, *maxMireds };
        return std::nullopt;
    }
    std::optional<int> read(const LightEntity &light) const
    {
        // The sign picks the unit, matching the key chosen in of().
        return sign < 0 ? light.colorTempKelvin() : light.colorTemp();
    }
    // Rounds after undoing the sign: a slider value of -2700.4 gives 2700 kelvin.
    int valueAt(double sliderValue) const { return int(std::lround(sign * sliderValue)); }
    double sliderValueOf(int value) const { return sign * value; }
};

// The light's name, colour, switch and sliders. The values the sliders show
// are read from each new entity, except the value of a slider the user holds.
class LightDialog final : public EntityDialogContent {
public:
    LightDialog(const EntityDialogContext &context, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(QStringLiteral("lightDialog"));
        _bulb = new ui::IconDisc(QStringLiteral("lightbulb"), 60, 20, this);
        _bulb->setObjectName(QStringLiteral("lightBulb"));
        body()->addWidget(_bulb, 0, Qt::AlignHCenter);

        _power = new PowerRow(this);
        body()->addWidget(_power);
        connect(_power, &PowerRow::switchRequested, this, &LightDialog::sendPower);

        const QColor iconColor = palette().color(QPalette::PlaceholderText);
        _brightnessSection = makeSection(this, QStringLiteral("Brightness"), QStringLiteral("brightness_low"),
            iconColor, QStringLiteral("brightness_high"), iconColor, QStringLiteral("brightness"));
        // Brightness is held as a fraction from 0 to 1. The temperature range is set later, in
        // refresh, once the light's bounds are known.
        _brightnessSection.slider->setRealRange(0, 1);
        _brightnessSection.slider->setActiveColor(ui::theme().yellow);
        // The percentage label goes into the section's column, under the slider row.
        _percentage = ui::sizedLabel(QString(), 12, QFont::Normal, _brightnessSection.box);
        _percentage->setObjectName(QStringLiteral("brightnessPercentage"));
        _brightnessSection.box->layout()->addWidget(_percentage);
        body()->addWidget(_brightnessSection.box);

        _temperatureSection = makeSection(this, QStringLiteral("Color Temperature"), QStringLiteral("ac_unit"),
            ui::theme().info, QStringLiteral("wb_sunny"), ui::theme().accent, QStringLiteral("colorTemp"));
        _temperatureSection.slider->setActiveColor(ui::theme().accent);
        body()->addWidget(_temperatureSection.box);
        _hueSection = makeSection(this, QStringLiteral("Color Hue"), QStringLiteral("palette"), iconColor, QString(),
            QColor(), QStringLiteral("hue"));
        _hueSection.slider->setRealRange(0, 360);
        body()->addWidget(_hueSection.box);
        _saturationSection = makeSection(this, QStringLiteral("Saturation"), QStringLiteral("gradient"), iconColor,
            QString(), QColor(), QStringLiteral("saturation"));
        _saturationSection.slider->setRealRange(0, 100);
        body()->addWidget(_saturationSection.box);
        body()->addStretch(1);

        RealSlider *brightness = _brightnessSection.slider;
        // Nothing is sent while moving; only release hands a value to a sender.
        connect(brightness, &RealSlider::moved, this, [this](double v) {
            _brightness = v;
            refresh();
        });
        connect(brightness, &RealSlider::released, this, [this](double v) {
            _brightness = v;
            refresh();
            // If a call is still running, this value waits and any later release replaces it.
            send(_brightnessSender, { QStringLiteral("brightness"), dialog_values::brightnessLevel(v) });
        });
        RealSlider *temperature = _temperatureSection.slider;
        connect(temperature, &RealSlider::moved, this, [this](double v) {
            // Without a scale there is no unit to convert the slider value into.
            if (!_temperatureScale)
                return;
            _colorTemp = _temperatureScale->valueAt(v);
            refresh();
        });
        connect(temperature, &RealSlider::released, this, [this](double v) {
            if (!_temperatureScale)
                return;
            // One copy of the scale serves both the shown value and the sent one, so both are in
            // the same unit, for example "color_temp_kelvin": 2700.
            const ColorTempScale scale = *_temperatureScale;
            _colorTemp = scale.valueAt(v);
            refresh();
            send(_temperatureSender, { scale.key, scale.valueAt(v) });
        });
        RealSlider *hue = _hueSection.slider;
        connect(hue, &RealSlider::moved, this, [this](double v) {
            _hue = v;
            refresh();
        });
        connect(hue, &RealSlider::released, this, [this](double v) {
            _hue = v;
            refresh();
            // Hue and saturation go out together as one hs_color pair, whichever slider was
            // released.
            sendColor();
        });
        RealSlider *saturation = _saturationSection.slider;
        connect(saturation, &RealSlider::moved, this, [this](double v) {
            _saturation = v;
            refresh();
        });
        connect(saturation, &RealSlider::released, this, [this](double v) {
            _saturation = v;
            refresh();
            sendColor();
        });
        // A drag dropped because its slider went away (the light turned off
        // meanwhile) sent nothing: the values are the entity's again. Read
        // after the refresh that hid the slider has finished.
        for (RealSlider *slider : { brightness, temperature, hue, saturation }) {
            connect(
                slider, &RealSlider::gestureCancelled, this,
                [this] {
                    if (!_entity)
                        return;
                    readEntity();
                    refresh();
                },
                Qt::QueuedConnection);
        }
    }

    void setEntity(const EntityPtr &entity) override
    {
        // An entity that is not a light yields null and is ignored.
        const auto light = entityAs<LightEntity>(entity);
        // Handed the same entity again, nothing is read; every update of an
        // entity is a new entity with a new attribute map, and is read anew.
        if (!light || light == _entity)
            return;
        _entity = light;
        readEntity();
        refresh();
    }

private:
    // The values from the entity; a slider the user holds keeps its own.
    void readEntity()
    {
        // A held brightness slider keeps the drag's value when a newer entity arrives.
        if (!_brightnessSection.slider->isHeld())
            _brightness = dialog_values::brightnessFraction(_entity->brightness());
        const std::optional<QList<double>> hs = _entity->hsColor();
        // Only a list of exactly two numbers counts as a colour; hue is clamped to 0..360 and
        // saturation to 0..100.
        const bool known = hs && hs->size() == 2;
        // Holding either slider keeps both values, since they are sent as one pair. A light that
        // no longer reports a colour clears both anyway, which hides their sections.
        if (!_hueSection.slider->isHeld() && !_saturationSection.slider->isHeld()) {
            _hue = known ? std::optional(dialog_values::clampedTo(hs->at(0), 0, 360)) : std::nullopt;
            _saturation = known ? std::optional(dialog_values::clampedTo(hs->at(1), 0, 100)) : std::nullopt;
        } else if (!known) {
            _hue.reset();
            _saturation.reset();
        }
        // Scale and value stay as they are while the slider is held, so its range does not change
        // under the finger.
        if (!_temperatureSection.slider->isHeld()) {
            _temperatureScale = ColorTempScale::of(*_entity);
            _colorTemp = _temperatureScale ? _temperatureScale->read(*_entity) : std::nullopt;
        }
    }

    std::optional<QColor> lightColor() const
    {
        if (!_hue)
            return std::nullopt;
        // A missing saturation counts as 0, which gives white.
        const double saturation = std::clamp(_saturation.value_or(0) / 100.0, 0.0, 1.0);
        // Wraps any hue into 0..1: -30 becomes 330, that is 330/360 ≈ 0.917.
        const double hue = std::fmod(std::fmod(*_hue, 360.0) + 360.0, 360.0) / 360.0;
        return QColor::fromHsvF(float(hue), float(saturation), 1.0f);
    }

    void refresh()
    {
        if (!_entity)
            return;
        setTitle(_entity->friendlyName());
        const bool on = _entity->state() == QStringLiteral("on");
        const std::optional<QColor> color = lightColor();
        // The disc uses the light colour, else yellow when on and muted when off, at 20% alpha;
        // the bulb icon is muted light whenever the light is off.
        const QColor disc = color ? *color : (on ? ui::theme().yellow : ui::theme().muted);
        const QColor bulb = !on ? ui::theme().mutedLight : (color ? *color : ui::theme().yellow);
        _bulb->setColors(ui::withAlpha(disc, 0.2), bulb);
        _power->setOn(on);

        _brightnessSection.slider->setRealValue(_brightness);
        // A brightness of 0.42 is shown from 42 with a % sign appended.
        _percentage->setText(dialog_values::wholeNumberText(_brightness * 100) + QStringLiteral("%"));

        // Hidden while the light is off or has no scale; the value is still kept for when the
        // section shows again.
        const bool showTemperature = on && _temperatureScale;
        _temperatureSection.box->setVisible(showTemperature);
        if (showTemperature) {
            const ColorTempScale &scale = *_temperatureScale;
            const double left = scale.sliderValueOf(scale.coolest);
            const double right = scale.sliderValueOf(scale.warmest);
            RealSlider *slider = _temperatureSection.slider;
            // The range is set again only when it differs from the scale's or when the slider is
            // disabled.
            if (slider->realMinimum() != left || slider->realMaximum() != right || !slider->isEnabled())
                slider->setRealRange(left, right);
            // With no reported temperature the handle sits at the cool end.
            slider->setRealValue(scale.sliderValueOf(_colorTemp.value_or(scale.coolest)));
        }
        // The values are updated even while the sections are hidden, so turning the light on shows
        // current ones.
        _hueSection.box->setVisible(on && _hue);
        if (_hue) {
            _hueSection.slider->setRealValue(*_hue);
            // The hue track shows the pure hue at full saturation and value, whatever the current
            // saturation.
            _hueSection.slider->setActiveColor(
                QColor::fromHsvF(float(std::fmod(std::fmod(*_hue, 360.0) + 360.0, 360.0) / 360.0), 1.0f, 1.0f));
        }
        _saturationSection.box->setVisible(on && _saturation);
        if (_saturation) {
            _saturationSection.slider->setRealValue(*_saturation);
            // The saturation track uses the light's mixed colour, or yellow when there is none.
            _saturationSection.slider->setActiveColor(color.value_or(ui::theme().yellow));
        }
    }

    void sendPower(bool on)
    {
        // A single call outside the senders, so a power toggle never takes the place of a waiting
        // slider value.
        if (_entity)
            dialog_calls::send(_state, QStringLiteral("light"),
                on ? QStringLiteral("turn_on") : QStringLiteral("turn_off"),
                dialog_calls::entityData(_entity->entityId()), this);
    }

    void send(dialog_calls::LatestValueSender &sender, std::pair<QString, json::Value> value)
    {
        if (!_entity)
            return;
        // The result is entity_id followed by the one key, for example "brightness" with its
        // level.
        json::OrderedObject data = dialog_calls::entityData(_entity->entityId());
        data.insert(value.first, std::move(value.second));
        sender.send(std::move(data), this);
    }

    void sendColor()
    {
        // Nothing is sent until both values are known.
        if (!_hue || !_saturation)
            return;
        send(_colorSender, { QStringLiteral("hs_color"), json::OrderedArray { *_hue, *_saturation } });
    }

    // Declared before the senders, which read it in their initialisers, so it is set by the time
    // they are built.
    AppState *_state;
    std::shared_ptr<const LightEntity> _entity;
    // Full brightness until the first entity is read.
    double _brightness = 1.0;
    std::optional<double> _hue;
    std::optional<double> _saturation;
    std::optional<int> _colorTemp; // in the unit of _temperatureScale
    std::optional<ColorTempScale> _temperatureScale;
    ui::IconDisc *_bulb;
    PowerRow *_power;
    QLabel *_percentage;
    SliderSection _brightnessSection;
    SliderSection _temperatureSection;
    SliderSection _hueSection;
    SliderSection _saturationSection;
    // One line of calls for each value, so a drag or a held key sends the
    // newest value at the pace the server answers.
    dialog_calls::LatestValueSender _brightnessSender { _state, QStringLiteral("light"), QStringLiteral("turn_on") };
    // Kept apart from the brightness and colour senders, so a value waiting in one never replaces
    // a value for another.
    dialog_calls::LatestValueSender _temperatureSender { _state, QStringLiteral("light"), QStringLiteral("turn_on") };
    dialog_calls::LatestValueSender _colorSender { _state, QStringLiteral("light"), QStringLiteral("turn_on") };
};

} // namespace

// Built empty; the caller hands it its entity with setEntity().
EntityDialogContent *createLightDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new LightDialog(context, parent);
}

} // namespace quillane
