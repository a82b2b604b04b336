#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Small formats shared by everything that speaks Home Assistant's wire format.
namespace simhome {

// Home Assistant's timestamp form: ISO 8601 in UTC with microseconds and
// "+00:00", e.g. "2024-05-01T10:00:00.123456+00:00".
QString timestampFromMicros(qint64 microsSinceEpoch);
QString timestampNow();
qint64 nowMicros();

// A ULID (26 characters of Crockford base 32), the form of Home Assistant's
// context ids.
QString newUlid();
// 32 lowercase hex characters, the form of Home Assistant's user, device and
// registry ids.
QString newHexId();

// The context a state change or service call carries.
struct Context {
    QString id;
    QString parentId; // empty: null
    QString userId; // empty: null

    static Context fresh(const QString &userId = QString());
    QJsonObject toObject() const;
    QByteArray toJson() const;
};

// Python's str() of a float, as Home Assistant writes numbers into state
// texts: "21.0", "21.35".
QString pythonFloat(double value);

// Compact JSON text of any value; objects keep Qt's sorted key order.
QByteArray jsonText(const QJsonValue &value);
// A JSON string literal (quoted and escaped).
QByteArray jsonString(const QString &text);

} // namespace simhome
