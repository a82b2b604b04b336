#pragma once

#include <QJsonArray>
#include <QStringList>

// The home served by default: a realistic house with entities of every
// domain, its registries and a few notifications (data in home.json).
namespace simhome::defaults {

QJsonArray states();
QJsonArray areas();
QJsonArray devices();
QJsonArray entityRegistry();
QJsonArray notifications();
// Entities clients rely on by name; kept when the home is replaced by
// generated entities.
QStringList requiredEntityIds();

} // namespace simhome::defaults
