/*
 * Builds the weather entity dialog: condition icon, temperature and state text, a strip of up to
 * five forecast tiles, and humidity, wind and pressure readings. setEntity refills every part from
 * a WeatherEntity each time it is called. When the entity carries no forecast attribute,
 * askForForecast calls weather.get_forecasts once per dialog, and the reply is stored and shown by
 * running setEntity again with the last entity. showForecast rebuilds the tiles only when the days
 * or the unit change.
 */
#include "providers/app_state.h"
#include "rules/entity_card_rules.h"
#include "services/home_assistant_service.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/controls.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/dialog_values.h"
#include "utils/logging.h"
#include "utils/weather_utils.h"

#include <QPointer>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillane {

namespace {

// One day of the forecast strip.
class ForecastTile : public QWidget {
public:
    ForecastTile(const WeatherForecast &forecast, const QString &unit, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("forecastTile"));
        // Fixed width keeps the tiles lined up; the stylesheet background needs
        // WA_StyledBackground to paint on a plain QWidget, here the muted colour at alpha 40 of
        // 255.
        setFixedWidth(80);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#forecastTile { background: %1; border-radius: 12px; }")
                          .arg(ui::withAlpha(ui::theme().muted, 40 / 255.0).name(QColor::HexArgb)));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(4, 8, 4, 8);
        column->setSpacing(4);
        QLabel *day = ui::sizedLabel(dialog_values::forecastWeekday(forecast.datetime), 13, QFont::Medium, this);
        day->setObjectName(QStringLiteral("weekday"));
        column->addWidget(day);
        auto *icon = new ui::IconDisc(dialog_values::weatherIconName(forecast.condition), 24, 0, this);
        icon->setColors(Qt::transparent, ui::theme().infoLight);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *high = ui::sizedLabel(formatTemp(forecast.temperature, unit), 14, QFont::Bold, this);
        high->setObjectName(QStringLiteral("high"));
        column->addWidget(high);
        // The low line appears only when templow tests true, so tiles without a low are shorter;
        // the final stretch keeps each tile's contents at the top.
        if (forecast.templow) {
            QLabel *low
                = ui::sizedLabel(formatTemp(forecast.templow, unit), 11, QFont::Normal, this, ui::theme().muted);
            low->setObjectName(QStringLiteral("low"));
            column->addWidget(low);
        }
        column->addStretch(1);
    }
};

// The forecast tiles side by side, scrolling sideways when the dialog is
// narrower than they are; it asks for the width of all of them.
class ForecastStrip final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        // Width is the tiles' preferred width plus both frame edges, so the strip asks for room
        // for all tiles without scrolling; the height matches the fixed 120 set on the strip.
        const int frame = 2 * frameWidth();
        return { (widget() ? widget()->sizeHint().width() : 0) + frame, 120 };
    }
};

// The current weather, the next five days and the details; it only shows
// values. The forecast is the entity's "forecast" attribute; servers since
// 2024.3 send none, and the daily forecast is then asked for once, through
// weather.get_forecasts, when the dialog opens.
class WeatherDialog final : public EntityDialogContent {
public:
    WeatherDialog(const EntityDialogContext &context, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(QStringLiteral("weatherDialog"));
        _condition = new ui::IconDisc(QStringLiteral("cloud_queue"), 80, 0, this);
        _condition->setObjectName(QStringLiteral("conditionIcon"));
        body()->addWidget(_condition, 0, Qt::AlignHCenter);
        _temperature = ui::sizedLabel(QString(), 48, QFont::Light, this);
        _temperature->setObjectName(QStringLiteral("temperature"));
        body()->addWidget(_temperature);
        _stateText = ui::sizedLabel(QString(), 18, QFont::Normal, this, ui::theme().muted);
        _stateText->setObjectName(QStringLiteral("condition"));
        QFont spaced = _stateText->font();
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        _stateText->setFont(spaced);
        body()->addWidget(_stateText);

        // The forecast section is its own widget so showForecast can hide the heading and the
        // strip together when there are no days.
        _forecastBox = new QWidget(this);
        _forecastBox->setObjectName(QStringLiteral("forecast"));
        auto *forecastColumn = new QVBoxLayout(_forecastBox);
        forecastColumn->setContentsMargins(0, 0, 0, 0);
        forecastColumn->setSpacing(8);
        forecastColumn->addWidget(
            ui::sizedLabel(QStringLiteral("Next 5 Days"), 16, QFont::Bold, _forecastBox, {}, Qt::AlignLeft));
        auto *strip = new ForecastStrip(_forecastBox);
        _strip = strip;
        strip->setObjectName(QStringLiteral("forecastStrip"));
        strip->setFixedHeight(120);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Resizable content together with the sizeHint above lets the tiles follow the viewport's
        // height while the strip scrolls sideways when narrower than they are.
        strip->setWidgetResizable(true);
        auto *tiles = new QWidget(strip);
        _tiles = new QHBoxLayout(tiles);
        _tiles->setContentsMargins(0, 0, 0, 0);
        _tiles->setSpacing(8);
        // This stretch always stays the last item: showForecast counts tiles as count() minus one
        // and inserts new tiles before it.
        _tiles->addStretch(1);
        strip->setWidget(tiles);
        // With autofill off on both viewport and content, the dialog background shows through
        // behind the tiles.
        strip->viewport()->setAutoFillBackground(false);
        tiles->setAutoFillBackground(false);
        forecastColumn->addWidget(strip);
        body()->addWidget(_forecastBox);

        auto *details = new QHBoxLayout;
        _humidity
            = addDetail(details, QStringLiteral("water_drop"), QStringLiteral("Humidity"), QStringLiteral("humidity"));
        _wind = addDetail(details, QStringLiteral("air"), QStringLiteral("Wind"), QStringLiteral("wind"));
        _pressure
            = addDetail(details, QStringLiteral("compress"), QStringLiteral("Pressure"), QStringLiteral("pressure"));
        ui::spreadEvenly(details);
        body()->addLayout(details);
        body()->addStretch(1);
    }

    void setEntity(const EntityPtr &entity) override
    {
        // Entities that are not weather entities are ignored and the current view is kept; the
        // forecast reply calls this again with the stored entity, so it must give the same view
        // when repeated.
        const auto weather = entityAs<WeatherEntity>(entity);
        if (!weather)
            return;
        _weather = weather;
        setTitle(weather->friendlyName());
        _condition->setIconName(dialog_values::weatherIconName(weather->state()));
        _condition->setColors(Qt::transparent, ui::theme().infoLight);
        // Its own unit where it names one, else the home's.
        const QString unit = card::temperatureUnitOf(
            *weather, _state ? _state->temperatureUnit() : fallbackTemperatureUnit.toString());
        _temperature->setText(formatTemp(weather->temperature(), unit));
        _stateText->setText(weather->state().toUpper());
        const std::optional<QList<WeatherForecast>> own = weather->forecast();
        // _forecastAsked limits the request to once per dialog, whatever its outcome; until a
        // reply arrives _askedForecast is empty and the section stays hidden.
        if (!own && !_forecastAsked)
            askForForecast(weather->entityId());
        // The entity's own forecast attribute wins over a fetched one whenever it is present.
        showForecast(own ? *own : _askedForecast, unit);
        _humidity->setText(dialog_values::readingText(weather->humidity()) + QStringLiteral("%"));
        // Missing units fall back to km/h and hPa.
        _wind->setText(dialog_values::readingText(weather->windSpeed()) + u' '
            + weather->windSpeedUnit().value_or(QStringLiteral("km/h")));
        _pressure->setText(dialog_values::readingText(weather->pressure()) + u' '
            + weather->pressureUnit().value_or(QStringLiteral("hPa")));
    }

private:
    // Builds one icon, value and caption column, adds it to row and returns the value label for
    // later setText; name becomes the label's objectName.
    QLabel *addDetail(QHBoxLayout *row, const QString &icon, const QString &caption, const QString &name)
    {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *disc = new ui::IconDisc(icon, 20, 0, this);
        disc->setColors(Qt::transparent, ui::theme().muted);
        column->addWidget(disc, 0, Qt::AlignHCenter);
        QLabel *value = ui::sizedLabel(QString(), 14, QFont::Bold, this);
        value->setObjectName(name);
        column->addWidget(value);
        column->addWidget(ui::sizedLabel(caption, 11, QFont::Normal, this, ui::theme().muted));
        row->addLayout(column);
        return value;
    }

    // weather.get_forecasts for the daily forecast; its answer is shown by the
    // same rules as the attribute. A failure leaves the section out.
    void askForForecast(const QString &entityId)
    {
        // Marked before the connection check, so a dialog opened while disconnected never asks
        // later.
        _forecastAsked = true;
        if (!_state || !_state->haService().isConnected())
            return;
        json::OrderedObject data;
        data.insert(QStringLiteral("entity_id"), entityId);
        data.insert(QStringLiteral("type"), QStringLiteral("daily"));
        // self is a QPointer so the coroutine can tell whether the dialog was destroyed during the
        // call; id is taken by value so the coroutine keeps its own copy after askForForecast
        // returns.
        const auto ask = [](QPointer<WeatherDialog> self, QCoro::Task<QJsonValue> call, QString id) -> QCoro::Task<> {
            QJsonValue response;
            try {
                response = co_await std::move(call);
            } catch (...) {
                logging::warning(
                    lcUi, QStringLiteral("[Weather] Forecast not available: ") + errorText(std::current_exception()));
                co_return;
            }
            // Checked only after the await, since the dialog may have closed while waiting.
            if (!self)
                co_return;
            // The reply is read as an object keyed by entity id holding a "forecast" value; when
            // forecastFrom gives no list, an empty one is stored.
            const QJsonValue list = response.toObject().value(id).toObject().value(QLatin1String("forecast"));
            self->_askedForecast = WeatherEntity::forecastFrom(list).value_or(QList<WeatherForecast>());
            // Running setEntity with the last entity redraws with the new list and the current
            // unit.
            if (self->_weather)
                self->setEntity(self->_weather);
        };
        runDetached(ask(this,
                        _state->haService().callServiceWithResponse(
                            QStringLiteral("weather"), QStringLiteral("get_forecasts"), std::move(data)),
                        entityId),
            QStringLiteral("[Weather] Forecast"));
    }

    void showForecast(const QList<WeatherForecast> &forecast, const QString &unit)
    {
        // Only the first five days are shown; a shorter list is taken whole.
        const QList<WeatherForecast> shown = forecast.mid(0, 5);
        _forecastBox->setVisible(!shown.isEmpty());
        // The rebuild is skipped when days and unit are unchanged and tiles exist; count() > 1
        // means at least one tile besides the stretch.
        if (shown == _shown && unit == _shownUnit && _tiles->count() > 1)
            return;
        _shown = shown;
        _shownUnit = unit;
        // takeAt(0) shifts the rest down, so the loop removes every tile and ends with the stretch
        // alone; each tile widget is deleted along with its layout item.
        while (_tiles->count() > 1) {
            QLayoutItem *item = _tiles->takeAt(0);
            delete item->widget();
            delete item;
        }
        for (qsizetype i = 0; i < shown.size(); ++i)
            _tiles->insertWidget(int(i), new ForecastTile(shown.at(i), unit, _tiles->parentWidget()));
        // The strip's sizeHint depends on the tiles, so its layout is told to ask for it again.
        _strip->updateGeometry();
    }

    AppState *_state;
    std::shared_ptr<const WeatherEntity> _weather;
    bool _forecastAsked = false;
    QList<WeatherForecast> _askedForecast;
    QString _shownUnit;
    ui::IconDisc *_condition;
    QLabel *_temperature;
    QLabel *_stateText;
    QWidget *_forecastBox;
    QScrollArea *_strip;
    QHBoxLayout *_tiles;
    QList<WeatherForecast> _shown;
    QLabel *_humidity;
    QLabel *_wind;
    QLabel *_pressure;
};

} // namespace

// The dialog is returned as EntityDialogContent; the caller supplies the parent that owns it.
EntityDialogContent *createWeatherDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new WeatherDialog(context, parent);
}

} // namespace quillane
