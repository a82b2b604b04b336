#pragma once

#include "entity_store.h"
#include "service_schema.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace simhome {

class Notifications;
class Registries;
class ServiceRegistry;

// What a service call came to.
struct ServiceOutcome {
    std::optional<schema::Failure> failure;
    // Entity ids whose state changed under the call's context, in event order.
    QStringList changed;
    bool ok() const { return !failure; }
};

// One call in progress, handed to the service's behaviour.
class ServiceCall {
public:
    QString domain;
    QString service;
    QJsonObject data; // service data with the target merged in
    Context context;
    EntityStore &states;
    Notifications &notifications;
    Registries &registries;
    ServiceRegistry &services;

    // Writes a state under the call's context.
    bool write(const QString &entityId, const QString &state, const QJsonObject &attributes);
    // Calls another service under the same context (a light group passing a
    // call on to its members, "homeassistant.turn_on" passing it to a domain).
    void forward(const QString &domain, const QString &service, const QJsonObject &data);
    // Per-entity memory that survives a state without the values (the
    // brightness an off light comes back with).
    QJsonObject &memory(const QString &entityId);
};

// How one service behaves.
struct ServiceDefinition {
    // Data keys the service accepts besides the target keys; others are refused.
    QStringList fields;
    bool extraAllowed = false;
    // A check of the whole data before anything changes.
    std::function<void(const QJsonObject &data)> validate;
    // Entity services run once for each targeted entity of the domain...
    std::function<void(ServiceCall &call, const EntityRecord &entity)> perEntity;
    // ...other services once a call.
    std::function<void(ServiceCall &call)> once;
};

// The services the home offers, by domain and service name.
class ServiceRegistry {
public:
    ServiceRegistry(EntityStore &states, Notifications &notifications, Registries &registries);
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    void add(const QString &domain, const QString &service, ServiceDefinition definition);
    // An entity service: `behaviour` runs for each targeted entity.
    using PerEntity = std::function<void(ServiceCall &call, const EntityRecord &entity)>;
    void addEntityService(const QString &domain, const QString &service, const QStringList &fields, PerEntity behaviour,
        std::function<void(const QJsonObject &data)> validate = {});
    // Services a domain offers under names found at call time (each script
    // is a service of the "script" domain).
    void addResolver(
        const QString &domain, std::function<std::optional<ServiceDefinition>(const QString &service)> resolver);
    bool has(const QString &domain, const QString &service) const;

    // Runs a call: checks the data, resolves the target, applies the
    // behaviour. `target` is merged into the data as Home Assistant does.
    ServiceOutcome call(const QString &domain, const QString &service, const QJsonObject &data,
        const QJsonObject &target, const Context &context);

    QJsonObject &memory(const QString &entityId) { return _memory[entityId]; }

private:
    friend class ServiceCall;
    std::optional<ServiceDefinition> find(const QString &domain, const QString &service) const;
    void run(const QString &domain, const QString &service, const QJsonObject &data, const Context &context);
    QStringList targets(const QString &domain, const QJsonObject &data) const;

    EntityStore &_states;
    Notifications &_notifications;
    Registries &_registries;
    QHash<QString, ServiceDefinition> _definitions; // "domain.service"
    QHash<QString, std::function<std::optional<ServiceDefinition>(const QString &)>> _resolvers;
    QHash<QString, QJsonObject> _memory;
};

// Registers the behaviours of every domain the home knows.
void addLightServices(ServiceRegistry &registry);
void addToggleServices(
    ServiceRegistry &registry); // switch, input_boolean, automation, fan, button, scene, script, homeassistant
void addClimateAndCoverServices(ServiceRegistry &registry); // climate, cover, lock, alarm_control_panel, quillane
void addMediaServices(ServiceRegistry &registry); // media_player, vacuum
void addTrackerAndNotificationServices(ServiceRegistry &registry); // device_tracker, persistent_notification

// Attribute helpers for behaviours.
namespace attrs {
QStringList texts(const QJsonObject &attributes, const QString &key);
}

} // namespace simhome
