/*
 * Formatting helpers for the wire format: UTC microsecond timestamps, ULIDs and hex ids drawn from
 * the global random generator, context JSON, Python-style float text, and JSON encoding through
 * the ordered JSON writer.
 */
#include "ha_format.h"

#include "utils/ordered_json.h"

#include <QRandomGenerator>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace simhome {

qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString timestampFromMicros(qint64 micros)
{
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    // This is the sub-second part. For example, 1500000 micros gives 1 second and fraction 500000,
    // printed as ".500000".
    const int fraction = static_cast<int>(micros % 1000000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06d+00:00", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return QString::fromLatin1(text);
}

QString timestampNow()
{
    return timestampFromMicros(nowMicros());
}

QString newUlid()
{
    static const char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const quint64 millis = static_cast<quint64>(nowMicros() / 1000);
    QRandomGenerator *random = QRandomGenerator::global();
    const quint64 high = random->generate64();
    const quint64 low = random->generate64();
    // 48 bits of time, then 80 bits of randomness, 5 bits a character.
    char text[27];
    quint64 t = millis;
    // Characters 0 to 9 hold the millisecond time, most significant character first.
    for (int i = 9; i >= 0; --i) {
        text[i] = alphabet[t & 31];
        t >>= 5;
    }
    quint64 r = high;
    // Twelve characters from high (60 bits) and four from low (20 bits) make up the 80 random
    // bits.
    for (int i = 10; i < 22; ++i) {
        text[i] = alphabet[r & 31];
        r >>= 5;
    }
    r = low;
    for (int i = 22; i < 26; ++i) {
        text[i] = alphabet[r & 31];
        r >>= 5;
    }
    text[26] = '\0';
    return QString::fromLatin1(text);
}

QString newHexId()
{
    QRandomGenerator *random = QRandomGenerator::global();
    // Each 64-bit number is zero-padded to 16 hex digits, so the id always has 32.
    return QString::number(random->generate64(), 16).rightJustified(16, u'0')
        + QString::number(random->generate64(), 16).rightJustified(16, u'0');
}

Context Context::fresh(const QString &userId)
{
    return Context { newUlid(), QString(), userId };
}

static QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject Context::toObject() const
{
    return QJsonObject { { u"id"_s, id }, { u"parent_id"_s, textOrNull(parentId) },
        { u"user_id"_s, textOrNull(userId) } };
}

QByteArray Context::toJson() const
{
    QByteArray out;
    out.reserve(96);
    out += "{\"id\":";
    out += jsonString(id);
    out += ",\"parent_id\":";
    // Keys are written in the same order and with the same empty-to-null rule as toObject, without
    // building a QJsonObject.
    out += parentId.isEmpty() ? QByteArray("null") : jsonString(parentId);
    out += ",\"user_id\":";
    out += userId.isEmpty() ? QByteArray("null") : jsonString(userId);
    out += '}';
    return out;
}

QString pythonFloat(double value)
{
    // Whole numbers below 1e15 get ".0" appended, so 21.0 gives "21.0". Everything else uses up to
    // 15 significant digits, so 21.35 gives "21.35".
    if (value == double(qint64(value)) && std::fabs(value) < 1e15)
        return QString::number(qint64(value)) + u".0"_s;
    return QString::number(value, 'g', 15);
}

QByteArray jsonText(const QJsonValue &value)
{
    return quillane::json::toJsonText(value);
}

QByteArray jsonString(const QString &text)
{
    return quillane::json::toJsonText(QJsonValue(text));
}

} // namespace simhome
