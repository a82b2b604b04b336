#include "ui/dialogs/dialog_parts.h"
#include "ui/dialogs/entity_dialogs.h"
#include "utils/dialog_values.h"
#include "utils/weather_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillane {

namespace {

const QColor lightBlue(0x03A9F4);
const QColor grey(0x9E9E9E);

// One day of the forecast strip.
class ForecastTile : public QWidget {
public:
    ForecastTile(const WeatherForecast &forecast, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("forecastTile"));
        setFixedWidth(80);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#forecastTile { background: rgba(158, 158, 158, 40); border-radius: 12px; }"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(4, 8, 4, 8);
        column->setSpacing(4);
        QLabel *day = dialog_parts::label(dialog_values::forecastWeekday(forecast.datetime), 13, QFont::Medium, this);
        day->setObjectName(QStringLiteral("weekday"));
        column->addWidget(day);
        auto *icon = new IconDisc(dialog_values::weatherIconName(forecast.condition), 24, 0, this);
        icon->setColors(Qt::transparent, lightBlue);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *high = dialog_parts::label(formatTemp(forecast.temperature), 14, QFont::Bold, this);
        high->setObjectName(QStringLiteral("high"));
        column->addWidget(high);
        if (forecast.templow) {
            QLabel *low = dialog_parts::label(formatTemp(forecast.templow), 11, QFont::Normal, this, grey);
            low->setObjectName(QStringLiteral("low"));
            column->addWidget(low);
        }
        column->addStretch(1);
    }
};

// The current weather, the next five days and the details; it only shows values.
class WeatherDialog final : public EntityDialogContent {
public:
    WeatherDialog(const EntityDialogContext &, QWidget *parent)
        : EntityDialogContent(parent)
    {
        setObjectName(QStringLiteral("weatherDialog"));
        _condition = new IconDisc(QStringLiteral("cloud_queue"), 80, 0, this);
        _condition->setObjectName(QStringLiteral("conditionIcon"));
        body()->addWidget(_condition, 0, Qt::AlignHCenter);
        _temperature = dialog_parts::label(QString(), 48, QFont::Light, this);
        _temperature->setObjectName(QStringLiteral("temperature"));
        body()->addWidget(_temperature);
        _stateText = dialog_parts::label(QString(), 18, QFont::Normal, this, grey);
        _stateText->setObjectName(QStringLiteral("condition"));
        QFont spaced = _stateText->font();
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        _stateText->setFont(spaced);
        body()->addWidget(_stateText);

        _forecastBox = new QWidget(this);
        _forecastBox->setObjectName(QStringLiteral("forecast"));
        auto *forecastColumn = new QVBoxLayout(_forecastBox);
        forecastColumn->setContentsMargins(0, 0, 0, 0);
        forecastColumn->setSpacing(8);
        forecastColumn->addWidget(
            dialog_parts::label(QStringLiteral("Next 5 Days"), 16, QFont::Bold, _forecastBox, {}, Qt::AlignLeft));
        auto *strip = new QScrollArea(_forecastBox);
        strip->setObjectName(QStringLiteral("forecastStrip"));
        strip->setFixedHeight(120);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setWidgetResizable(true);
        auto *tiles = new QWidget(strip);
        _tiles = new QHBoxLayout(tiles);
        _tiles->setContentsMargins(0, 0, 0, 0);
        _tiles->setSpacing(8);
        _tiles->addStretch(1);
        strip->setWidget(tiles);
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
        dialog_parts::spreadEvenly(details);
        body()->addLayout(details);
        body()->addStretch(1);
    }

    void setEntity(const EntityPtr &entity) override
    {
        const auto weather = entityAs<WeatherEntity>(entity);
        if (!weather)
            return;
        setTitle(weather->friendlyName());
        _condition->setIconName(dialog_values::weatherIconName(weather->state()));
        _condition->setColors(Qt::transparent, lightBlue);
        _temperature->setText(formatTemp(weather->temperature()));
        _stateText->setText(weather->state().toUpper());
        showForecast(weather->forecast().value_or(QList<WeatherForecast>()));
        _humidity->setText(dialog_values::readingText(weather->humidity()) + QStringLiteral("%"));
        _wind->setText(dialog_values::readingText(weather->windSpeed()) + QStringLiteral(" km/h"));
        _pressure->setText(dialog_values::readingText(weather->pressure()) + QStringLiteral(" hPa"));
    }

private:
    QLabel *addDetail(QHBoxLayout *row, const QString &icon, const QString &caption, const QString &name)
    {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *disc = new IconDisc(icon, 20, 0, this);
        disc->setColors(Qt::transparent, grey);
        column->addWidget(disc, 0, Qt::AlignHCenter);
        QLabel *value = dialog_parts::label(QString(), 14, QFont::Bold, this);
        value->setObjectName(name);
        column->addWidget(value);
        column->addWidget(dialog_parts::label(caption, 11, QFont::Normal, this, grey));
        row->addLayout(column);
        return value;
    }

    void showForecast(const QList<WeatherForecast> &forecast)
    {
        const QList<WeatherForecast> shown = forecast.mid(0, 5);
        _forecastBox->setVisible(!shown.isEmpty());
        if (shown == _shown && _tiles->count() > 1)
            return;
        _shown = shown;
        while (_tiles->count() > 1) {
            QLayoutItem *item = _tiles->takeAt(0);
            delete item->widget();
            delete item;
        }
        for (qsizetype i = 0; i < shown.size(); ++i)
            _tiles->insertWidget(int(i), new ForecastTile(shown.at(i), _tiles->parentWidget()));
    }

    IconDisc *_condition;
    QLabel *_temperature;
    QLabel *_stateText;
    QWidget *_forecastBox;
    QHBoxLayout *_tiles;
    QList<WeatherForecast> _shown;
    QLabel *_humidity;
    QLabel *_wind;
    QLabel *_pressure;
};

} // namespace

EntityDialogContent *createWeatherDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new WeatherDialog(context, parent);
}

} // namespace quillane
