/*
 * Checks how an entity state object given as JSON is decoded into an entity. The domain in
 * entity_id picks a typed form, and the shared fields are either read or rejected with a fixed
 * error text. Each typed getter reads its one attribute leniently and yields nothing when the
 * value has the wrong shape. Helpers below build state objects from the fixture file or from a
 * minimal template, and decode entities that carry a single attribute. Further tests check that
 * toJson and copyWith keep key order, data and the typed form.
 */
#include "models/hass_entity.h"
#include "support/warnings.h"
#include "utils/app_error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace quillane;

namespace {

// Reads and parses the whole fixture on every call. A file that can't be opened ends the run at
// once. A file that isn't a JSON array gives an empty array, so fixtureDecodes then fails on its
// count of ten.
QJsonArray fixtureStates()
{
    QFile file(QStringLiteral(QUILLANE_TEST_DATA "/hass_entity_states.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open the state fixture");
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Searches the fixture in order, and the first state with a matching entity_id wins. An id that
// isn't there is fatal, so a getter test never runs against an empty object.
QJsonObject fixtureState(const QString &entityId)
{
    for (const QJsonValue &state : fixtureStates()) {
        if (state[QLatin1String("entity_id")].toString() == entityId)
            return state.toObject();
    }
    qFatal("no such state in the fixture");
}

// A minimal state object with the given attributes.
QJsonObject stateObject(
    const QString &entityId, const QJsonObject &attributes = {}, const QString &state = QStringLiteral("on"))
{
    // Keys are listed in the order toJson writes them, and toJsonKeepsKeyOrder compares its text
    // against exactly these values. The context has a null parent_id so that the written null is
    // checked too.
    return {
        { QStringLiteral("entity_id"), entityId },
        { QStringLiteral("state"), state },
        { QStringLiteral("attributes"), attributes },
        { QStringLiteral("last_changed"), QStringLiteral("2024-03-01T18:04:12.118271+00:00") },
        { QStringLiteral("last_updated"), QStringLiteral("2024-03-01T18:05:00.000001+00:00") },
        { QStringLiteral("context"),
            QJsonObject { { QStringLiteral("id"), QStringLiteral("ctx-1") },
                { QStringLiteral("parent_id"), QJsonValue::Null },
                { QStringLiteral("user_id"), QStringLiteral("user-7") } } },
    };
}

// The entity built from a state object whose one attribute is key = value.
template <class T>
std::shared_ptr<const T> withAttribute(const QString &entityId, const QString &key, const QJsonValue &value)
{
    QJsonObject attributes;
    // An undefined value means the attribute is left out, so one data table can cover both
    // "absent" and the other shapes.
    if (!value.isUndefined())
        attributes.insert(key, value);
    // entityAs<T> gives null when the id's domain yields another form, for example ClimateEntity
    // with "light.x". The run then stops here instead of dereferencing null in the test.
    auto entity = entityAs<T>(HassEntity::fromJson(stateObject(entityId, attributes)));
    if (!entity)
        qFatal("entity decoded into an unexpected form");
    return entity;
}

// Turns an optional getter result into a QVariant, so a table can write "no value" as an invalid
// QVariant. For example, brightness 128 becomes QVariant(128), and nullopt becomes QVariant().
template <class T> QVariant variantOf(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Returns the text of the AppError the decoder throws, or "<no error>" when it returns normally.
// The decoded result is thrown away, so a decoder may return nullptr. Exceptions other than
// AppError are not caught and reach QtTest as failures.
QString decodeError(const QJsonObject &json, EntityPtr (*decode)(const QJsonObject &))
{
    try {
        decode(json);
    } catch (const AppError &error) {
        return error.text();
    }
    return QStringLiteral("<no error>");
}

// Undefined stands for "no such key" in every table. The helpers leave such a key out, or remove
// it, rather than storing it.
const QJsonValue absent(QJsonValue::Undefined);

} // namespace

// QtTest runs each private slot as a test in declaration order. A slot ending in _data fills the
// rows for the slot of the same name.
class TestHassEntity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and before every data row, so each row checks for unexpected
    // warnings on its own.
    void init() { failOnUnexpectedWarnings(); }
    void domainSelectsTypedForm_data()
    {
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("domain");

        // The row is named after the id itself. kind is stored as int so that QFETCH needs no
        // metatype for EntityKind.
        auto row = [](const char *id, EntityKind kind, const char *domain) {
            QTest::newRow(id) << QString::fromUtf8(id) << int(kind) << QString::fromUtf8(domain);
        };
        row("light.kitchen", EntityKind::light, "light");
        row("climate.hallway", EntityKind::climate, "climate");
        row("media_player.tv", EntityKind::mediaPlayer, "media_player");
        row("cover.garage_door", EntityKind::cover, "cover");
        row("fan.bedroom", EntityKind::fan, "fan");
        row("camera.front_door", EntityKind::camera, "camera");
        row("weather.home", EntityKind::weather, "weather");
        row("vacuum.downstairs", EntityKind::vacuum, "vacuum");
        // The domain is the text before the first dot, or the whole id when it has no dot, and it
        // must match exactly. So "Light" and "lights" fall back to plain, while "fan" and
        // "light.kitchen.extra" still pick their typed form.
        row("Light.kitchen", EntityKind::plain, "Light");
        row("sun.sun", EntityKind::plain, "sun");
        row("lights.kitchen", EntityKind::plain, "lights");
        row("fan", EntityKind::fan, "fan");
        row("light.kitchen.extra", EntityKind::light, "light");
        // An id that starts with a dot, or is empty, has an empty domain. It decodes to the plain
        // form instead of failing.
        row(".light", EntityKind::plain, "");
        row("", EntityKind::plain, "");
    }

    void domainSelectsTypedForm()
    {
        QFETCH(QString, entityId);
        QFETCH(int, kind);
        QFETCH(QString, domain);

        const EntityPtr entity = HassEntity::fromJson(stateObject(entityId));
        QCOMPARE(int(entity->kind()), kind);
        QCOMPARE(entity->domain(), domain);
        QCOMPARE(entity->entityId(), entityId);
        // Every form is a HassEntity, so as<HassEntity> must hand back the very same pointer
        // rather than null or a copy.
        QCOMPARE(entity->as<HassEntity>(), entity.get());
        // as<T> agrees with the dynamic type.
        QCOMPARE(entity->as<LightEntity>() != nullptr, dynamic_cast<const LightEntity *>(entity.get()) != nullptr);
        QCOMPARE(entity->as<FanEntity>() != nullptr, dynamic_cast<const FanEntity *>(entity.get()) != nullptr);
        // Besides matching dynamic_cast, as<T> and entityAs<T> must be non-null exactly when the
        // table's kind names that form.
        QCOMPARE(entity->as<LightEntity>() != nullptr, kind == int(EntityKind::light));
        QCOMPARE(entityAs<FanEntity>(entity) != nullptr, kind == int(EntityKind::fan));
    }

    void typedFromJsonIgnoresTheId()
    {
        // A typed fromJson builds its own form whatever the domain is and keeps the id as given.
        // Here a light is built from "sun.sun", and a weather entity from "light.x".
        const auto light = LightEntity::fromJson(stateObject(QStringLiteral("sun.sun")));
        QCOMPARE(light->kind(), EntityKind::light);
        QCOMPARE(light->entityId(), QStringLiteral("sun.sun"));
        QCOMPARE(WeatherEntity::fromJson(stateObject(QStringLiteral("light.x")))->kind(), EntityKind::weather);
        QCOMPARE(VacuumEntity::fromJson(stateObject(QStringLiteral("fan")))->kind(), EntityKind::vacuum);
    }

    void fixtureDecodes()
    {
        const QJsonArray states = fixtureStates();
        // The fixture holds ten states in the order of the kinds list: one for each typed form,
        // then two plain ones. Index 8 is the plain state read in detail below.
        QCOMPARE(states.size(), 10);
        const QList<EntityKind> kinds { EntityKind::light, EntityKind::climate, EntityKind::mediaPlayer,
            EntityKind::cover, EntityKind::fan, EntityKind::camera, EntityKind::weather, EntityKind::vacuum,
            EntityKind::plain, EntityKind::plain };
        for (qsizetype i = 0; i < states.size(); ++i) {
            const EntityPtr entity = HassEntity::fromJson(states[i].toObject());
            QCOMPARE(entity->kind(), kinds[i]);
            // Written back, the state object is the one received.
            QCOMPARE(entity->toJson().toQJsonObject(), states[i].toObject());
        }
        const EntityPtr sensor = HassEntity::fromJson(states[8].toObject());
        QCOMPARE(sensor->state(), QStringLiteral("8.4"));
        QCOMPARE(sensor->lastUpdated(), QStringLiteral("2024-03-01T18:04:30.000000+00:00"));
        // Context fields that are text become values and nulls become nullopt. Here parent_id is
        // set while user_id is empty.
        QCOMPARE(sensor->context().id, QStringLiteral("01HQZ8KQ0W9E8R7T6Y5U4I3O2P"));
        QCOMPARE(sensor->context().parentId, std::optional<QString>(QStringLiteral("01HQZ8KP0000000000000000AA")));
        QCOMPARE(sensor->context().userId, std::nullopt);
        // unitOfMeasurement is read on the plain form too, so it belongs to every entity and not
        // to a typed form.
        QCOMPARE(sensor->unitOfMeasurement(), std::optional<QString>(QStringLiteral("°C")));
    }

    void decodedEntityOwnsItsData()
    {
        QJsonObject json = stateObject(QStringLiteral("light.kitchen"), { { QStringLiteral("brightness"), 10 } });
        const EntityPtr entity = HassEntity::fromJson(json);
        // The source object is changed and then cleared after decoding. The entity must still
        // report the original state and brightness 10, so it can't depend on json staying alive.
        json[QLatin1String("attributes")] = QJsonObject { { QStringLiteral("brightness"), 99 } };
        json[QLatin1String("state")] = QStringLiteral("off");
        json = {};
        QCOMPARE(entity->state(), QStringLiteral("on"));
        QCOMPARE(entity->as<LightEntity>()->brightness(), 10);
    }

    void absentAndNullFields_data()
    {
        QTest::addColumn<QJsonValue>("attributes");
        QTest::addColumn<QJsonValue>("lastChanged");
        QTest::addColumn<QJsonValue>("lastUpdated");
        QTest::addColumn<QJsonValue>("context");

        const QJsonValue null(QJsonValue::Null);
        // Each row leaves the optional fields out in a different way. Every row must decode to the
        // same defaults, so null counts as absent, and an empty or all-null context equals
        // EntityContext{}.
        QTest::newRow("absent") << absent << absent << absent << absent;
        QTest::newRow("null") << null << null << null << null;
        QTest::newRow("empty context") << QJsonValue(QJsonObject {}) << absent << null << QJsonValue(QJsonObject {});
        QTest::newRow("null context fields")
            << absent << null << absent
            << QJsonValue(QJsonObject { { QStringLiteral("id"), null }, { QStringLiteral("parent_id"), null },
                   { QStringLiteral("user_id"), null } });
    }

    void absentAndNullFields()
    {
        QFETCH(QJsonValue, attributes);
        QFETCH(QJsonValue, lastChanged);
        QFETCH(QJsonValue, lastUpdated);
        QFETCH(QJsonValue, context);

        // Only the two required keys are always present. put adds the others only when the row
        // gives a defined value.
        QJsonObject json { { QStringLiteral("entity_id"), QStringLiteral("sun.sun") },
            { QStringLiteral("state"), QStringLiteral("above_horizon") } };
        auto put = [&json](const char *key, const QJsonValue &value) {
            if (!value.isUndefined())
                json.insert(QLatin1String(key), value);
        };
        put("attributes", attributes);
        put("last_changed", lastChanged);
        put("last_updated", lastUpdated);
        put("context", context);

        const EntityPtr entity = HassEntity::fromJson(json);
        QVERIFY(entity->attributes().isEmpty());
        QCOMPARE(entity->lastChanged(), QString());
        QCOMPARE(entity->lastUpdated(), QString());
        QCOMPARE(entity->context(), EntityContext {});
        // With no friendly_name attribute, the name falls back to the entity_id.
        QCOMPARE(entity->friendlyName(), QStringLiteral("sun.sun"));
        QCOMPARE(entity->unitOfMeasurement(), std::nullopt);
        // All six keys are written even when they were absent. Missing times come out as empty
        // text, and the context comes out with id "" and null parent_id and user_id.
        QCOMPARE(entity->toJson().toJsonText(),
            QByteArray("{\"entity_id\":\"sun.sun\",\"state\":\"above_horizon\",\"attributes\":{},"
                       "\"last_changed\":\"\",\"last_updated\":\"\","
                       "\"context\":{\"id\":\"\",\"parent_id\":null,\"user_id\":null}}"));
    }

    void decodeFailures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
        QTest::addColumn<QString>("error");

        const QJsonValue null(QJsonValue::Null);
        // Each expected error is a fixed prefix followed by the message for the offending field,
        // so a change in wording needs changing here only.
        auto invalid = [](const char *message) -> QString {
            return QStringLiteral("Exception: Invalid state object: ") + QString::fromUtf8(message);
        };
        auto context = [](const char *key, const QJsonValue &value) {
            return QJsonValue(QJsonObject { { QString::fromUtf8(key), value } });
        };
        auto invalidContext = [](const char *key) -> QString {
            return QStringLiteral("Exception: Invalid state context: \"") + QString::fromUtf8(key)
                + QStringLiteral("\" is not text");
        };
        // entity_id and state each give one message for absent, null and any non-text value, so
        // those rows differ only in the value.
        const QString badId = invalid("\"entity_id\" is missing or not text");
        const QString badState = invalid("\"state\" is missing or not text");

        QTest::newRow("entity_id absent") << QStringLiteral("entity_id") << absent << badId;
        QTest::newRow("entity_id null") << QStringLiteral("entity_id") << null << badId;
        QTest::newRow("entity_id number") << QStringLiteral("entity_id") << QJsonValue(5) << badId;
        QTest::newRow("entity_id list") << QStringLiteral("entity_id") << QJsonValue(QJsonArray {}) << badId;
        QTest::newRow("state absent") << QStringLiteral("state") << absent << badState;
        QTest::newRow("state null") << QStringLiteral("state") << null << badState;
        QTest::newRow("state number") << QStringLiteral("state") << QJsonValue(21.5) << badState;
        QTest::newRow("state bool") << QStringLiteral("state") << QJsonValue(true) << badState;
        QTest::newRow("attributes list") << QStringLiteral("attributes") << QJsonValue(QJsonArray { 1 })
                                         << invalid("\"attributes\" is not a map");
        // Text that merely looks like a JSON object is not parsed. attributes must be a real JSON
        // object.
        QTest::newRow("attributes text") << QStringLiteral("attributes") << QJsonValue(QStringLiteral("{}"))
                                         << invalid("\"attributes\" is not a map");
        // Times must be text. A number, a bool or a map is rejected with the same message.
        QTest::newRow("last_changed number")
            << QStringLiteral("last_changed") << QJsonValue(1709316252) << invalid("\"last_changed\" is not text");
        QTest::newRow("last_updated bool")
            << QStringLiteral("last_updated") << QJsonValue(false) << invalid("\"last_updated\" is not text");
        QTest::newRow("last_updated map")
            << QStringLiteral("last_updated") << QJsonValue(QJsonObject {}) << invalid("\"last_updated\" is not text");
        QTest::newRow("context text") << QStringLiteral("context") << QJsonValue(QStringLiteral("ctx"))
                                      << invalid("\"context\" is not a map");
        QTest::newRow("context list") << QStringLiteral("context") << QJsonValue(QJsonArray {})
                                      << invalid("\"context\" is not a map");
        // A bad field inside the context gets its own message naming the key, not the state-object
        // message.
        QTest::newRow("context id number") << QStringLiteral("context") << context("id", 7) << invalidContext("id");
        QTest::newRow("context parent_id number")
            << QStringLiteral("context") << context("parent_id", 1) << invalidContext("parent_id");
        QTest::newRow("context user_id map")
            << QStringLiteral("context") << context("user_id", QJsonObject {}) << invalidContext("user_id");
    }

    void decodeFailures()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);

        // The test starts from a valid object and changes only the key under test, so the error
        // can only come from that key.
        QJsonObject json = stateObject(QStringLiteral("light.kitchen"));
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);

        QCOMPARE(decodeError(json, &HassEntity::fromJson), error);
        // Every typed form decodes the shared fields the same way.
        QCOMPARE(
            decodeError(json, [](const QJsonObject &j) -> EntityPtr { return ClimateEntity::fromJson(j); }), error);
        // For context rows, the context value is also decoded on its own. A map must give the same
        // error as inside the state object. A text or list turns into an empty object through
        // toObject(), and that decodes without error.
        if (key == QLatin1String("context")) {
            QCOMPARE(decodeError(value.toObject(),
                         [](const QJsonObject &j) -> EntityPtr {
                             EntityContext::fromJson(j);
                             return nullptr;
                         }),
                value.isObject() ? error : QStringLiteral("<no error>"));
        }
    }

    void toJsonKeepsKeyOrder()
    {
        const QJsonObject attributes { { QStringLiteral("friendly_name"), QStringLiteral("Kitchen") },
            { QStringLiteral("brightness"), 180 } };
        const EntityPtr entity = HassEntity::fromJson(stateObject(QStringLiteral("light.kitchen"), attributes));
        // The top-level keys come out in a fixed order, whatever order the state object gave them
        // in.
        QCOMPARE(entity->toJson().keys(),
            (QList<QString> { QStringLiteral("entity_id"), QStringLiteral("state"), QStringLiteral("attributes"),
                QStringLiteral("last_changed"), QStringLiteral("last_updated"), QStringLiteral("context") }));
        // The attributes were given with friendly_name first but are written with brightness
        // first. QJsonObject keeps its keys sorted, so attribute order follows key order, not
        // insertion order.
        QCOMPARE(entity->toJson().toJsonText(),
            QByteArray("{\"entity_id\":\"light.kitchen\",\"state\":\"on\","
                       "\"attributes\":{\"brightness\":180,\"friendly_name\":\"Kitchen\"},"
                       "\"last_changed\":\"2024-03-01T18:04:12.118271+00:00\","
                       "\"last_updated\":\"2024-03-01T18:05:00.000001+00:00\","
                       "\"context\":{\"id\":\"ctx-1\",\"parent_id\":null,\"user_id\":\"user-7\"}}"));
    }

    void contextRoundTrip()
    {
        // The keys are given as user_id then id, and parent_id is left out. It must read as
        // nullopt and be written back as null.
        const EntityContext context = EntityContext::fromJson(
            { { QStringLiteral("user_id"), QStringLiteral("u") }, { QStringLiteral("id"), QStringLiteral("c") } });
        QCOMPARE(context.id, QStringLiteral("c"));
        QCOMPARE(context.parentId, std::nullopt);
        QCOMPARE(context.userId, std::optional<QString>(QStringLiteral("u")));
        QCOMPARE(context.toJson().toJsonText(), QByteArray("{\"id\":\"c\",\"parent_id\":null,\"user_id\":\"u\"}"));
        // Decoding what toJson wrote gives an equal context, so a written null parent_id reads the
        // same as an absent one.
        QCOMPARE(EntityContext::fromJson(context.toJson().toQJsonObject()), context);
    }

    void copyWithNewStateKeepsTheRest()
    {
        const EntityPtr original = HassEntity::fromJson(fixtureState(QStringLiteral("light.kitchen")));
        const QByteArray before = original->toJson().toJsonText();

        // Empty braces here mean "keep the attributes". In copyWithNewAttributes, an explicit
        // QJsonObject{} instead replaces them with an empty map.
        const EntityPtr copy = original->copyWith({}, QStringLiteral("off"));
        // The copy is a new object. Times and context carry over unchanged rather than being
        // refreshed.
        QVERIFY(copy != original);
        QCOMPARE(copy->kind(), EntityKind::light);
        QCOMPARE(copy->state(), QStringLiteral("off"));
        QCOMPARE(copy->attributes(), original->attributes());
        QCOMPARE(copy->lastChanged(), original->lastChanged());
        QCOMPARE(copy->lastUpdated(), original->lastUpdated());
        QCOMPARE(copy->context(), original->context());
        QCOMPARE(copy->as<LightEntity>()->brightness(), 180);

        const EntityPtr on = copy->copyWith({}, QStringLiteral("on"));
        // Setting the state back to "on" must reproduce the original text exactly. This shows
        // copyWith changed nothing but the state, and the original is untouched too.
        QCOMPARE(on->toJson().toJsonText(), before);
        QCOMPARE(original->toJson().toJsonText(), before);
    }

    void copyWithNewAttributes()
    {
        const EntityPtr original = HassEntity::fromJson(fixtureState(QStringLiteral("climate.hallway")));
        QJsonObject attributes = original->attributes();
        // attributes is the test's own map. Changing temperature here only affects what is passed
        // to copyWith.
        attributes[QLatin1String("temperature")] = 23.5;

        const EntityPtr copy = original->copyWith(attributes);
        attributes[QLatin1String("temperature")] = 30; // the caller's map stays the caller's
        QCOMPARE(copy->state(), QStringLiteral("heat"));
        QCOMPARE(copy->as<ClimateEntity>()->temperature(), 23.5);
        QCOMPARE(original->as<ClimateEntity>()->temperature(), 21.0);
        // temperature already existed in the fixture, so the copy replaces that attribute and the
        // count stays the same.
        QCOMPARE(copy->attributes().size(), original->attributes().size());

        // An explicit empty map clears every attribute, friendly_name included. So the copy's name
        // falls back to the id while the original keeps "Hallway".
        const EntityPtr both = original->copyWith(QJsonObject {}, QStringLiteral("off"));
        QCOMPARE(both->state(), QStringLiteral("off"));
        QVERIFY(both->attributes().isEmpty());
        QCOMPARE(both->friendlyName(), QStringLiteral("climate.hallway"));
        QCOMPARE(original->friendlyName(), QStringLiteral("Hallway"));
    }

    void copyWithKeepsEveryForm()
    {
        for (const QJsonValue &state : fixtureStates()) {
            const EntityPtr original = HassEntity::fromJson(state.toObject());
            // copyWith is checked on every fixture state. typeid compares the dynamic types, so
            // the copy must be the same C++ class, not just report the same kind.
            const EntityPtr copy = original->copyWith({}, QStringLiteral("unavailable"));
            QCOMPARE(copy->kind(), original->kind());
            QCOMPARE(typeid(*copy), typeid(*original));
        }
    }

    void lightGetters()
    {
        const auto light = entityAs<LightEntity>(HassEntity::fromJson(fixtureState(QStringLiteral("light.kitchen"))));
        QVERIFY(light);
        QCOMPARE(light->brightness(), 180);
        QCOMPARE(light->colorTemp(), std::nullopt); // null in the fixture
        QCOMPARE(light->hsColor(), (QList<double> { 30.0, 71.5 }));
        // Mired limits come from the fixture as whole numbers and read as ints.
        QCOMPARE(light->minMireds(), 153);
        QCOMPARE(light->maxMireds(), 500);
        QCOMPARE(light->friendlyName(), QStringLiteral("Kitchen Ceiling"));
    }

    void integerReading_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected");
        // An int is read only from a finite whole number within int range, so 255.0 reads as 255.
        // A fraction, 2147483648, 1e300, 9007199254740993, NaN and infinity all give nothing.
        QTest::newRow("integer") << QJsonValue(128) << QVariant(128);
        QTest::newRow("zero") << QJsonValue(0) << QVariant(0);
        QTest::newRow("whole real") << QJsonValue(255.0) << QVariant(255);
        QTest::newRow("int max") << QJsonValue(2147483647) << QVariant(2147483647);
        // Written as a sum because the literal 2147483648 doesn't fit int, so -2147483648 would
        // not have type int.
        QTest::newRow("int min") << QJsonValue(-2147483647 - 1) << QVariant(-2147483647 - 1);
        QTest::newRow("fraction") << QJsonValue(127.5) << QVariant();
        QTest::newRow("above int") << QJsonValue(qint64(2147483648)) << QVariant();
        QTest::newRow("huge") << QJsonValue(1e300) << QVariant();
        QTest::newRow("beyond 2^53") << QJsonValue(qint64(9007199254740993)) << QVariant();
        QTest::newRow("not a number") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << QVariant();
        QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << QVariant();
        // Text is never converted to an int, even when it holds digits, unlike the real getters.
        QTest::newRow("text") << QJsonValue(QStringLiteral("128")) << QVariant();
        QTest::newRow("bool") << QJsonValue(true) << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
        QTest::newRow("absent") << absent << QVariant();
        QTest::newRow("list") << QJsonValue(QJsonArray { 1 }) << QVariant();
    }

    void integerReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        const auto light = withAttribute<LightEntity>(QStringLiteral("light.x"), QStringLiteral("brightness"), value);
        QCOMPARE(variantOf(light->brightness()), expected);
    }

    void hsColorReading_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected");
        // The integer 30 reads as 30.0, and an empty list is still a value. One element that isn't
        // a number makes the whole reading nothing instead of being skipped.
        QTest::newRow("numbers") << QJsonValue(QJsonArray { 30, 71.5 })
                                 << QVariant::fromValue(QList<double> { 30.0, 71.5 });
        QTest::newRow("empty") << QJsonValue(QJsonArray {}) << QVariant::fromValue(QList<double> {});
        QTest::newRow("text element") << QJsonValue(QJsonArray { QStringLiteral("30"), 71.5 }) << QVariant();
        QTest::newRow("null element") << QJsonValue(QJsonArray { QJsonValue::Null, 1 }) << QVariant();
        QTest::newRow("not a list") << QJsonValue(QStringLiteral("30,71.5")) << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
    }

    void hsColorReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        const auto light = withAttribute<LightEntity>(QStringLiteral("light.x"), QStringLiteral("hs_color"), value);
        QCOMPARE(variantOf(light->hsColor()), expected);
    }

    void climateGetters()
    {
        const auto climate
            = entityAs<ClimateEntity>(HassEntity::fromJson(fixtureState(QStringLiteral("climate.hallway"))));
        QVERIFY(climate);
        QCOMPARE(climate->temperature(), 21.0);
        QCOMPARE(climate->currentTemperature(), 20.5);
        QCOMPARE(climate->minTemp(), 7.0);
        QCOMPARE(climate->maxTemp(), 35.0);
        QCOMPARE(climate->hvacAction(), std::optional<QString>(QStringLiteral("heating")));
        QCOMPARE(climate->fanMode(), std::optional<QString>(QStringLiteral("auto")));
        QCOMPARE(climate->hvacModes(),
            (QStringList {
                QStringLiteral("off"), QStringLiteral("heat"), QStringLiteral("cool"), QStringLiteral("auto") }));
        QCOMPARE(climate->fanModes(),
            (QStringList { QStringLiteral("auto"), QStringLiteral("low"), QStringLiteral("high") }));
        QCOMPARE(climate->temperatureUnit(), QStringLiteral("°C"));
    }

    void realReading_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected");
        // Reals accept numbers, and also text that parses to a finite number once surrounding
        // blanks are trimmed. "inf", "abc" and the overflowing "1e400" give nothing, and true is
        // not read as 1.
        QTest::newRow("integer") << QJsonValue(21) << QVariant(21.0);
        QTest::newRow("real") << QJsonValue(21.5) << QVariant(21.5);
        QTest::newRow("text") << QJsonValue(QStringLiteral("21.5")) << QVariant(21.5);
        QTest::newRow("text with blanks") << QJsonValue(QStringLiteral(" 19 ")) << QVariant(19.0);
        QTest::newRow("text abc") << QJsonValue(QStringLiteral("abc")) << QVariant();
        QTest::newRow("text inf") << QJsonValue(QStringLiteral("inf")) << QVariant();
        QTest::newRow("text overflowing") << QJsonValue(QStringLiteral("1e400")) << QVariant();
        QTest::newRow("true") << QJsonValue(true) << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
        QTest::newRow("absent") << absent << QVariant();
        QTest::newRow("map") << QJsonValue(QJsonObject {}) << QVariant();
    }

    void realReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        const QString key = QStringLiteral("temperature");
        // The same table is checked against three getters on three forms, so they must all share
        // one rule for reading reals.
        QCOMPARE(
            variantOf(withAttribute<ClimateEntity>(QStringLiteral("climate.x"), key, value)->temperature()), expected);
        QCOMPARE(
            variantOf(withAttribute<WeatherEntity>(QStringLiteral("weather.x"), key, value)->temperature()), expected);
        QCOMPARE(variantOf(withAttribute<MediaPlayerEntity>(
                     QStringLiteral("media_player.x"), QStringLiteral("volume_level"), value)
                               ->volumeLevel()),
            expected);
    }

    void textReading_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("text") << QJsonValue(QStringLiteral("°F")) << QVariant(QStringLiteral("°F"));
        // Empty text is a value, not a missing one.
        QTest::newRow("empty text") << QJsonValue(QString()) << QVariant(QString());
        QTest::newRow("number") << QJsonValue(3) << QVariant();
        QTest::newRow("bool") << QJsonValue(true) << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
        QTest::newRow("absent") << absent << QVariant();
    }

    // Every text getter, with the fallbacks of those that have one.
    void textReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        auto climate = [&value](const char *key) {
            return withAttribute<ClimateEntity>(QStringLiteral("climate.x"), QString::fromUtf8(key), value);
        };
        auto player = [&value](const char *key) {
            return withAttribute<MediaPlayerEntity>(QStringLiteral("media_player.x"), QString::fromUtf8(key), value);
        };
        // Each call builds a fresh entity whose only attribute is the named key set to the row's
        // value.
        QCOMPARE(variantOf(climate("hvac_action")->hvacAction()), expected);
        QCOMPARE(variantOf(climate("fan_mode")->fanMode()), expected);
        QCOMPARE(variantOf(player("media_title")->mediaTitle()), expected);
        QCOMPARE(variantOf(player("media_artist")->mediaArtist()), expected);
        QCOMPARE(variantOf(climate("unit_of_measurement")->unitOfMeasurement()), expected);
        // When unit_of_measurement isn't text, the unit falls back to °C. For the number row that
        // gives °C, and the name falls back to "climate.x".
        QCOMPARE(climate("unit_of_measurement")->temperatureUnit(),
            expected.isValid() ? expected.toString() : QStringLiteral("°C"));
        QCOMPARE(climate("friendly_name")->friendlyName(),
            expected.isValid() ? expected.toString() : QStringLiteral("climate.x"));
    }

    void textListReading_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("texts") << QJsonValue(QJsonArray { QStringLiteral("heat"), QStringLiteral("off") })
                               << QVariant(QStringList { QStringLiteral("heat"), QStringLiteral("off") });
        // Text lists skip elements that aren't text and keep the rest in order. Here a number, a
        // null and a nested list are dropped, leaving heat and off.
        QTest::newRow("mixed") << QJsonValue(
            QJsonArray { QStringLiteral("heat"), 1, QJsonValue::Null, QJsonArray {}, QStringLiteral("off") })
                               << QVariant(QStringList { QStringLiteral("heat"), QStringLiteral("off") });
        QTest::newRow("empty") << QJsonValue(QJsonArray {}) << QVariant(QStringList {});
        // A bare text is not wrapped into a one-element list.
        QTest::newRow("text") << QJsonValue(QStringLiteral("heat")) << QVariant();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QVariant();
        QTest::newRow("absent") << absent << QVariant();
    }

    void textListReading()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QVariant, expected);
        QCOMPARE(
            variantOf(withAttribute<ClimateEntity>(QStringLiteral("climate.x"), QStringLiteral("hvac_modes"), value)
                          ->hvacModes()),
            expected);
        // fan_modes must follow the same list rule as hvac_modes.
        QCOMPARE(variantOf(withAttribute<ClimateEntity>(QStringLiteral("climate.x"), QStringLiteral("fan_modes"), value)
                               ->fanModes()),
            expected);
    }

    void mediaPlayerGetters()
    {
        const auto player = entityAs<MediaPlayerEntity>(
            HassEntity::fromJson(fixtureState(QStringLiteral("media_player.living_room"))));
        QVERIFY(player);
        // Values are read from the living_room state of the fixture.
        QCOMPARE(player->volumeLevel(), 0.35);
        QCOMPARE(player->mediaTitle(), std::optional<QString>(QStringLiteral("Clair de Lune")));
        QCOMPARE(player->mediaArtist(), std::optional<QString>(QStringLiteral("Claude Debussy")));
    }

    void weatherGetters()
    {
        const auto weather
            = entityAs<WeatherEntity>(HassEntity::fromJson(fixtureState(QStringLiteral("weather.home"))));
        QVERIFY(weather);
        QCOMPARE(weather->temperature(), 8.4);
        QCOMPARE(weather->humidity(), 69.0);
        QCOMPARE(weather->pressure(), 1014.2);
        QCOMPARE(weather->windSpeed(), 13.7);
        const QList<WeatherForecast> expected {
            { QStringLiteral("2024-03-02T11:00:00+00:00"), 9.5, 4.1, QStringLiteral("rainy") },
            { QStringLiteral("2024-03-03T11:00:00+00:00"), 12.0, 3.0, QStringLiteral("sunny") },
        };
        QVERIFY(weather->forecast() == expected);
    }

    void gettersOfBareEntitiesReadNone()
    {
        // With no attributes at all, every optional getter gives nothing. temperatureUnit is the
        // only getter with a fallback.
        const auto light = LightEntity::fromJson(stateObject(QStringLiteral("light.bare")));
        QCOMPARE(light->brightness(), std::nullopt);
        QCOMPARE(light->colorTemp(), std::nullopt);
        QCOMPARE(light->hsColor(), std::nullopt);
        QCOMPARE(light->minMireds(), std::nullopt);
        QCOMPARE(light->maxMireds(), std::nullopt);

        const auto climate = ClimateEntity::fromJson(stateObject(QStringLiteral("climate.bare")));
        QCOMPARE(climate->temperature(), std::nullopt);
        QCOMPARE(climate->currentTemperature(), std::nullopt);
        QCOMPARE(climate->minTemp(), std::nullopt);
        QCOMPARE(climate->maxTemp(), std::nullopt);
        QCOMPARE(climate->hvacAction(), std::nullopt);
        QCOMPARE(climate->fanMode(), std::nullopt);
        QCOMPARE(climate->hvacModes(), std::nullopt);
        QCOMPARE(climate->fanModes(), std::nullopt);
        QCOMPARE(climate->temperatureUnit(), QStringLiteral("°C"));

        const auto player = MediaPlayerEntity::fromJson(stateObject(QStringLiteral("media_player.bare")));
        QCOMPARE(player->volumeLevel(), std::nullopt);
        QCOMPARE(player->mediaTitle(), std::nullopt);
        QCOMPARE(player->mediaArtist(), std::nullopt);

        const auto weather = WeatherEntity::fromJson(stateObject(QStringLiteral("weather.bare")));
        QCOMPARE(weather->temperature(), std::nullopt);
        QCOMPARE(weather->humidity(), std::nullopt);
        QCOMPARE(weather->pressure(), std::nullopt);
        QCOMPARE(weather->windSpeed(), std::nullopt);
        QCOMPARE(weather->forecast(), std::nullopt);
    }

    void forecast_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("entries"); // -1: none

        const QJsonObject entry { { QStringLiteral("condition"), QStringLiteral("sunny") } };
        QTest::newRow("absent") << absent << -1;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << -1;
        // A map keyed by index is still not a list, so there is no forecast.
        QTest::newRow("not a list") << QJsonValue(QJsonObject { { QStringLiteral("0"), entry } }) << -1;
        QTest::newRow("empty") << QJsonValue(QJsonArray {}) << 0;
        QTest::newRow("maps") << QJsonValue(QJsonArray { entry, entry, entry }) << 3;
        // Entries that aren't maps are skipped, including a list that holds a map. Only the two
        // maps at the top level count.
        QTest::newRow("non-maps skipped")
            << QJsonValue(QJsonArray { QStringLiteral("x"), entry, 3, QJsonValue::Null, QJsonArray { entry }, entry })
            << 2;
    }

    void forecast()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, entries);
        const auto weather
            = withAttribute<WeatherEntity>(QStringLiteral("weather.x"), QStringLiteral("forecast"), value);
        const auto forecast = weather->forecast();
        // entries of -1 means no forecast at all. Otherwise both the size and every entry's
        // condition are checked.
        QCOMPARE(forecast.has_value(), entries >= 0);
        if (forecast) {
            QCOMPARE(forecast->size(), entries);
            for (const WeatherForecast &entry : *forecast)
                QCOMPARE(entry.condition, std::optional<QString>(QStringLiteral("sunny")));
        }
    }

    void forecastEntryReadings()
    {
        // Inside an entry, datetime must be text, so a number gives nothing. Text temperatures are
        // parsed, so "12.5" reads as 12.5 while "cold" gives nothing.
        const WeatherForecast entry = WeatherForecast::fromJson(
            { { QStringLiteral("datetime"), 1709377200 }, { QStringLiteral("temperature"), QStringLiteral("12.5") },
                { QStringLiteral("templow"), QStringLiteral("cold") },
                { QStringLiteral("condition"), QStringLiteral("fog") } });
        QCOMPARE(entry.datetime, std::nullopt);
        QCOMPARE(entry.temperature, 12.5);
        QCOMPARE(entry.templow, std::nullopt);
        QCOMPARE(entry.condition, std::optional<QString>(QStringLiteral("fog")));
        // An entry decoded from an empty map must equal a default-built one.
        QVERIFY(WeatherForecast::fromJson({}) == WeatherForecast {});
    }
};

// Builds main with a QCoreApplication only. The moc include is needed because the Q_OBJECT test
// class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestHassEntity)
#include "test_hass_entity.moc"
