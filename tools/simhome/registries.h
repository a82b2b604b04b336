#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace simhome {

// The area, device and entity registries as Home Assistant 2024.5 lists them.
// Entries given with only some keys are completed with Home Assistant's
// defaults, so a list reads like a real server's.
class Registries {
public:
    void setAreas(const QJsonArray &areas);
    void setDevices(const QJsonArray &devices);
    void setEntities(const QJsonArray &entities);

    const QJsonArray &areas() const { return _areas; }
    const QJsonArray &devices() const { return _devices; }
    const QJsonArray &entities() const { return _entities; }

    // The area an entity lies in: its own, else its device's; empty when none.
    QString areaOf(const QString &entityId) const;
    QString deviceOf(const QString &entityId) const;
    // Registered entities whose area (own or by device) is the given one.
    QStringList entitiesInArea(const QString &areaId) const;
    QStringList entitiesOfDevice(const QString &deviceId) const;
    QString areaName(const QString &areaId) const;

private:
    void index();

    QJsonArray _areas;
    QJsonArray _devices;
    QJsonArray _entities;
    QHash<QString, QString> _deviceArea; // device id -> area id
    QHash<QString, QString> _entityArea; // entity id -> own area id
    QHash<QString, QString> _entityDevice; // entity id -> device id
    QHash<QString, QString> _areaNames;
};

} // namespace simhome
