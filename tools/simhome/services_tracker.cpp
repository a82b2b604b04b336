// device_tracker.see (the legacy tracker: a position report creates or
// updates "device_tracker.<dev_id>") and persistent notifications.
#include "notifications.h"
#include "services.h"

#include <QJsonArray>
#include <QVariant>

#include <climits>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace simhome {
namespace {

// Haversine great-circle distance in metres on a sphere of the mean Earth radius. For example, two
// points 0.001° of latitude apart are about 111 m apart.
double distanceMetres(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double radius = 6371008.8;
    const auto rad = [](double degrees) { return degrees * std::numbers::pi / 180.0; };
    const double dLat = rad(lat2 - lat1);
    const double dLon = rad(lon2 - lon1);
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * radius * std::asin(std::sqrt(a));
}

// The state of a tracker at a position: the zone it is in ("home" for the
// home zone, else the zone's name), or "not_home".
QString zoneState(const EntityStore &states, double latitude, double longitude, int accuracy)
{
    QString best;
    double bestDistance = 0;
    // Scans every zone. entity. find is dereferenced without a check because each id comes from
    // the store's own list.
    for (const QString &id : states.entityIds()) {
        if (!id.startsWith(u"zone."_s))
            continue;
        const QJsonObject zone = states.find(id)->attributes;
        // A passive zone never gives a state.
        if (zone.value(u"passive"_s).toBool())
            continue;
        const double distance = distanceMetres(
            latitude, longitude, zone.value(u"latitude"_s).toDouble(), zone.value(u"longitude"_s).toDouble());
        // The accuracy widens the zone: a fix counts as inside when the distance minus the
        // accuracy is below the radius. For example, with radius 100, distance 150 and accuracy
        // 60, 90 < 100, so the fix is inside; with accuracy 50, 100 is not below 100, so it is
        // outside.
        if (distance - accuracy >= zone.value(u"radius"_s).toDouble())
            continue;
        // Among overlapping zones, the one whose centre is nearest wins.
        if (best.isEmpty() || distance < bestDistance) {
            // Zones other than home report their friendly_name, not their entity id.
            best = id == u"zone.home"_s ? u"home"_s : zone.value(u"friendly_name"_s).toString();
            bestDistance = distance;
        }
    }
    return best.isEmpty() ? u"not_home"_s : best;
}

const QStringList &seeFields()
{
    static const QStringList fields { u"mac"_s, u"dev_id"_s, u"host_name"_s, u"location_name"_s, u"gps"_s,
        u"gps_accuracy"_s, u"battery"_s, u"attributes"_s, u"source_type"_s, u"consider_home"_s, u"battery_status"_s,
        u"hostname"_s };
    return fields;
}

void validateSee(const QJsonObject &data)
{
    // Either mac or dev_id must be given; host_name alone is not enough.
    if (!data.contains(u"mac"_s) && !data.contains(u"dev_id"_s))
        throw schema::Failure { schema::FailureKind::InvalidFormat, u"must contain at least one of mac, dev_id."_s };
    schema::allowOnly(data, seeFields(), false);
    // These calls only check the types; their results are discarded.
    for (const QString &key : { u"mac"_s, u"dev_id"_s, u"host_name"_s, u"location_name"_s })
        schema::string(data, key);
    if (data.contains(u"gps"_s)) {
        const QJsonValue gps = data.value(u"gps"_s);
        if (!gps.isArray() || gps.toArray().size() != 2)
            schema::invalid(u"expected a list of two coordinates"_s, u"gps"_s);
        // The coordinates are put into an object keyed "0" and "1" so that schema::number can
        // check their ranges: latitude within ±90 and longitude within ±180. Any failure becomes a
        // single gps message.
        const QJsonObject pair { { u"0"_s, gps.toArray().at(0) }, { u"1"_s, gps.toArray().at(1) } };
        try {
            schema::number(pair, u"0"_s, -90, 90);
            schema::number(pair, u"1"_s, -180, 180);
        } catch (const schema::Failure &) {
            schema::invalid(u"invalid latitude or longitude"_s, u"gps"_s);
        }
    }
    schema::integer(data, u"gps_accuracy"_s, 0, INT_MAX);
    schema::integer(data, u"battery"_s, 0, INT_MAX);
    if (data.contains(u"attributes"_s) && !data.value(u"attributes"_s).isObject())
        schema::invalid(u"expected dict"_s, u"attributes"_s);
    schema::oneOf(data, u"source_type"_s, { u"gps"_s, u"router"_s, u"bluetooth"_s, u"bluetooth_le"_s });
    for (const QString &key : { u"battery_status"_s, u"hostname"_s })
        if (data.contains(key) && !data.value(key).isString())
            schema::invalid(u"expected str"_s, key);
}

void see(ServiceCall &call)
{
    const QJsonObject &data = call.data;
    QString devId;
    // A given dev_id is lowercased and must already be a slug; otherwise the error suggests the
    // slugified form.
    if (const auto given = schema::string(data, u"dev_id"_s)) {
        devId = given->toLower();
        if (schema::slugify(devId) != devId)
            throw schema::Failure { schema::FailureKind::InvalidFormat,
                u"invalid slug "_s + devId + u" (try "_s + schema::slugify(devId) + u")"_s };
    } else {
        // Without dev_id, the id comes from host_name, falling back to mac when host_name is
        // missing or slugifies to empty. validateSee ensures that mac is present whenever dev_id
        // is not.
        devId = schema::slugify(schema::string(data, u"host_name"_s).value_or(QString()));
        if (devId.isEmpty())
            devId = schema::slugify(*schema::string(data, u"mac"_s));
    }
    const QString entityId = u"device_tracker."_s + devId;
    const EntityRecord *existing = call.states.find(entityId);
    // An existing tracker keeps its attributes and state as the starting point; a new one starts
    // as "home".
    QJsonObject attributes = existing ? existing->attributes : QJsonObject();
    QString state = existing ? existing->state : u"home"_s;

    const QString sourceType = schema::string(data, u"source_type"_s).value_or(u"gps"_s);
    attributes.insert(u"source_type"_s, sourceType);
    // accuracy defaults to 0 and is stored only along with a gps fix.
    const int accuracy = schema::integer(data, u"gps_accuracy"_s, 0, INT_MAX).value_or(0);
    if (data.contains(u"gps"_s)) {
        const QJsonArray gps = data.value(u"gps"_s).toArray();
        const double latitude = gps.at(0).toVariant().toDouble();
        const double longitude = gps.at(1).toVariant().toDouble();
        attributes.insert(u"latitude"_s, latitude);
        attributes.insert(u"longitude"_s, longitude);
        attributes.insert(u"gps_accuracy"_s, accuracy);
        // A gps fix replaces the state with the zone found there, or "not_home" outside every
        // zone.
        state = zoneState(call.states, latitude, longitude, accuracy);
    }
    if (const auto battery = schema::integer(data, u"battery"_s, 0, INT_MAX))
        attributes.insert(u"battery"_s, *battery);
    if (const auto host = schema::string(data, u"host_name"_s))
        attributes.insert(u"host_name"_s, *host);
    // Extra attributes are merged last, so they can override source_type, battery, host_name or
    // even the coordinates.
    const QJsonObject extra = data.value(u"attributes"_s).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        attributes.insert(it.key(), it.value());
    // A non-empty location_name wins over gps; an empty one is ignored.
    if (const auto location = schema::string(data, u"location_name"_s); location && !location->isEmpty())
        state = *location;
    else if (!data.contains(u"gps"_s) && !existing)
        state = u"home"_s;
    // friendly_name is set only once, from host_name or else devId, and is kept on later reports.
    if (!attributes.contains(u"friendly_name"_s))
        attributes.insert(u"friendly_name"_s, schema::string(data, u"host_name"_s).value_or(devId));
    call.write(entityId, state, attributes);
}

void addNotificationServices(ServiceRegistry &registry)
{
    ServiceDefinition create;
    create.extraAllowed = true;
    // create takes message (required), title and notification_id, all of them strings. A missing
    // id or title reaches notifications.create as an empty string.
    create.validate = [](const QJsonObject &data) {
        schema::allowOnly(data, { u"message"_s, u"title"_s, u"notification_id"_s }, false);
        schema::require(data, u"message"_s);
        for (const QString &key : { u"message"_s, u"title"_s, u"notification_id"_s })
            schema::string(data, key);
    };
    create.once = [](ServiceCall &call) {
        call.notifications.create(schema::string(call.data, u"notification_id"_s).value_or(QString()),
            schema::string(call.data, u"title"_s).value_or(QString()), *schema::string(call.data, u"message"_s));
    };
    registry.add(u"persistent_notification"_s, u"create"_s, create);

    ServiceDefinition dismiss;
    dismiss.extraAllowed = true;
    // dismiss requires notification_id as a string.
    dismiss.validate = [](const QJsonObject &data) {
        schema::allowOnly(data, { u"notification_id"_s }, false);
        schema::require(data, u"notification_id"_s);
        schema::string(data, u"notification_id"_s);
    };
    dismiss.once
        = [](ServiceCall &call) { call.notifications.dismiss(*schema::string(call.data, u"notification_id"_s)); };
    registry.add(u"persistent_notification"_s, u"dismiss"_s, dismiss);

    ServiceDefinition dismissAll;
    dismissAll.extraAllowed = true;
    // dismiss_all accepts no fields at all.
    dismissAll.validate = [](const QJsonObject &data) { schema::allowOnly(data, {}, false); };
    dismissAll.once = [](ServiceCall &call) { call.notifications.dismissAll(); };
    registry.add(u"persistent_notification"_s, u"dismiss_all"_s, dismissAll);
}

} // namespace

// Registers device_tracker.see and the persistent_notification services.
void addTrackerAndNotificationServices(ServiceRegistry &registry)
{
    ServiceDefinition definition;
    definition.extraAllowed = true; // the schema below refuses unknown keys, target keys included
    definition.validate = validateSee;
    definition.once = see;
    registry.add(u"device_tracker"_s, u"see"_s, definition);
    addNotificationServices(registry);
}

} // namespace simhome
