#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// The home served by default: a realistic house with entities of every
// domain, its registries and a few notifications (data in home.json).
namespace simhome::defaults {

QJsonArray states();
QJsonArray areas();
QJsonArray devices();
QJsonArray entityRegistry();
QJsonArray notifications();
// The daily forecasts weather.get_forecasts answers with, by weather entity id.
QJsonObject forecasts();
// Entities clients rely on by name; kept when the home is replaced by
// generated entities.
QStringList requiredEntityIds();

} // namespace simhome::defaults
