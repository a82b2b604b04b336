#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Checks of service data in the manner of Home Assistant's voluptuous
// schemas, with the same error texts ("expected int for dictionary value @
// data['brightness']").
namespace simhome::schema {

enum class FailureKind {
    NotFound, // "not_found": the service does not exist
    InvalidFormat, // "invalid_format": the data breaks the service's schema
    Validation, // "service_validation_error": valid form, refused by the entity
    HomeAssistant, // "home_assistant_error": the service failed
};

// Thrown by a service (or its checks) that refuses a call.
struct Failure {
    FailureKind kind;
    QString message;
};

[[noreturn]] void invalid(const QString &message, const QString &key);
[[noreturn]] void refuse(const QString &message);

// The target keys every entity service accepts.
const QStringList &targetKeys();
// Refuses keys other than `fields` (and the target keys, unless told not to).
void allowOnly(const QJsonObject &data, const QStringList &fields, bool withTargetKeys = true);
void require(const QJsonObject &data, const QString &key);

// vol.Coerce(int) with a range; absent keys give nullopt.
std::optional<int> integer(const QJsonObject &data, const QString &key, int min, int max);
// vol.All(vol.Coerce(int), vol.Clamp(min, max)).
std::optional<int> clampedInteger(const QJsonObject &data, const QString &key, int min, int max);
// vol.Coerce(float) with a range.
std::optional<double> number(const QJsonObject &data, const QString &key, double min, double max);
// cv.boolean.
std::optional<bool> boolean(const QJsonObject &data, const QString &key);
// cv.string: null and lists or objects are refused, numbers and booleans become text.
std::optional<QString> string(const QJsonObject &data, const QString &key);
// A list of exactly `count` numbers, each within its range.
std::optional<QList<double>> numbers(
    const QJsonObject &data, const QString &key, const QList<std::pair<double, double>> &ranges);
// One of the given texts (vol.In).
std::optional<QString> oneOf(const QJsonObject &data, const QString &key, const QStringList &choices);

// Entity ids given as a text (comma separated allowed) or a list of texts,
// each checked for the "domain.object_id" form.
QStringList entityIds(const QJsonValue &value, const QString &key);
bool validEntityId(const QString &entityId);
// Home Assistant's slugify: lowercase, runs of other characters become "_".
QString slugify(const QString &text);

} // namespace simhome::schema
