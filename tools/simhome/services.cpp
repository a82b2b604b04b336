/*
 * Registers services by domain and name and runs a call through lookup, key and data checks,
 * target resolution, and the per-entity or once behaviour. call() merges the target into the data
 * and watches the entity store's stateChanged signal for the call's context while run() executes.
 * It turns a thrown schema::Failure into the outcome. ServiceCall gives behaviours write, forward
 * and memory under the same context, so changes made by forwarded calls are caught by the same
 * watch.
 */
#include "services.h"

#include "registries.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace simhome {

bool ServiceCall::write(const QString &entityId, const QString &state, const QJsonObject &attributes)
{
    return states.write(entityId, state, attributes, context);
}

void ServiceCall::forward(const QString &toDomain, const QString &toService, const QJsonObject &toData)
{
    services.run(toDomain, toService, toData, context);
}

QJsonObject &ServiceCall::memory(const QString &entityId)
{
    return services.memory(entityId);
}

namespace attrs {
// A missing or non-array attribute gives an empty list, and items that are not strings become
// empty texts.
QStringList texts(const QJsonObject &attributes, const QString &key)
{
    QStringList list;
    for (const QJsonValue &value : attributes.value(key).toArray())
        list << value.toString();
    return list;
}
} // namespace attrs

ServiceRegistry::ServiceRegistry(EntityStore &states, Notifications &notifications, Registries &registries)
    : _states(states)
    , _notifications(notifications)
    , _registries(registries)
{
    // Each function registers the definitions for its domains; a later registration of the same
    // "domain.service" replaces the earlier one.
    addLightServices(*this);
    addToggleServices(*this);
    addClimateAndCoverServices(*this);
    addMediaServices(*this);
    addTrackerAndNotificationServices(*this);
}

void ServiceRegistry::add(const QString &domain, const QString &service, ServiceDefinition definition)
{
    _definitions.insert(domain + u'.' + service, std::move(definition));
}

void ServiceRegistry::addEntityService(const QString &domain, const QString &service, const QStringList &fields,
    PerEntity behaviour, std::function<void(const QJsonObject &)> validate)
{
    // No once behaviour is set, so run() dispatches these per entity, and keys outside fields are
    // refused.
    ServiceDefinition definition;
    definition.fields = fields;
    definition.validate = std::move(validate);
    definition.perEntity = std::move(behaviour);
    add(domain, service, std::move(definition));
}

void ServiceRegistry::addResolver(
    const QString &domain, std::function<std::optional<ServiceDefinition>(const QString &)> resolver)
{
    // One resolver per domain; a second one replaces the first.
    _resolvers.insert(domain, std::move(resolver));
}

std::optional<ServiceDefinition> ServiceRegistry::find(const QString &domain, const QString &service) const
{
    // A fixed definition wins over the domain's resolver; a resolver returning nullopt means the
    // service is not found.
    if (const auto it = _definitions.constFind(domain + u'.' + service); it != _definitions.cend())
        return it.value();
    if (const auto it = _resolvers.constFind(domain); it != _resolvers.cend())
        return it.value()(service);
    return std::nullopt;
}

bool ServiceRegistry::has(const QString &domain, const QString &service) const
{
    return find(domain, service).has_value();
}

QStringList ServiceRegistry::targets(const QString &domain, const QJsonObject &data) const
{
    // Entity ids are checked and lowercased. Device and area ids, given as a text or a list,
    // expand through the registries to every linked entity of any domain.
    QStringList requested = schema::entityIds(data.value(u"entity_id"_s), u"entity_id"_s);
    const auto texts = [&](const QString &key) {
        const QJsonValue value = data.value(key);
        QStringList list;
        if (value.isString())
            list << value.toString();
        for (const QJsonValue &item : value.toArray())
            list << item.toString();
        return list;
    };
    for (const QString &device : texts(u"device_id"_s))
        requested << _registries.entitiesOfDevice(device);
    for (const QString &area : texts(u"area_id"_s))
        requested << _registries.entitiesInArea(area);

    QStringList ids;
    const QString prefix = domain + u'.';
    // "all" anywhere in the list selects every current entity of the domain and ignores the rest;
    // "none" fails the prefix check and is dropped.
    if (requested.contains(u"all"_s)) {
        for (const QString &id : _states.entityIds())
            if (id.startsWith(prefix))
                ids << id;
        return ids;
    }
    // Request order is kept and duplicates are dropped, so an entity named directly and also
    // through its area runs once.
    for (const QString &id : std::as_const(requested)) {
        // Missing entities and those of other domains are skipped, as Home
        // Assistant does (it only logs them).
        if (id.startsWith(prefix) && _states.contains(id) && !ids.contains(id))
            ids << id;
    }
    return ids;
}

void ServiceRegistry::run(
    const QString &domain, const QString &service, const QJsonObject &data, const Context &context)
{
    const std::optional<ServiceDefinition> definition = find(domain, service);
    if (!definition)
        throw schema::Failure { schema::FailureKind::NotFound, u"Service not found."_s };
    // Both checks throw before any behaviour runs, so a refused call writes nothing.
    if (!definition->extraAllowed)
        schema::allowOnly(data, definition->fields);
    if (definition->validate)
        definition->validate(data);
    ServiceCall call { domain, service, data, context, _states, _notifications, _registries, *this };
    if (definition->once) {
        definition->once(call);
        return;
    }
    for (const QString &id : targets(domain, data)) {
        // Entities looked up one by one: an earlier one may have changed them.
        if (const EntityRecord *entity = _states.find(id)) {
            // The behaviour gets a copy taken now, not a reference into the store.
            const EntityRecord copy = *entity;
            definition->perEntity(call, copy);
        }
    }
}

ServiceOutcome ServiceRegistry::call(const QString &domain, const QString &service, const QJsonObject &data,
    const QJsonObject &target, const Context &context)
{
    ServiceOutcome outcome;
    // Target keys overwrite data keys of the same name.
    QJsonObject merged = data;
    for (auto it = target.begin(); it != target.end(); ++it)
        merged.insert(it.key(), it.value());

    // Changes are matched by context id, so writes from forwarded calls count too; changes whose
    // new state is "null" are left out.
    const QMetaObject::Connection watch
        = QObject::connect(&_states, &EntityStore::stateChanged, &_states, [&](const StateChange &change) {
              if (change.context.id == context.id && change.newState != "null")
                  outcome.changed << change.entityId;
          });
    // A failure partway through the targets still keeps the earlier writes, and those stay in
    // changed.
    try {
        run(domain, service, merged, context);
    } catch (const schema::Failure &failure) {
        outcome.failure = failure;
    }
    // The lambda refers to this local outcome, so the watch must end before returning; later
    // changes under the same context would otherwise write to a destroyed object.
    QObject::disconnect(watch);
    return outcome;
}

} // namespace simhome
