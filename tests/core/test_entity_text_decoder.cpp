// Decoding state objects straight from JSON text gives what decoding Qt's
// JSON values gives: the same entities, the same failures with the same texts.

#include "models/entity_text_decoder.h"
#include "models/hass_entity.h"
#include "services/home_assistant_service.h"
#include "support/warnings.h"
#include "utils/app_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quillane;

namespace {

// A decoding as text: each entity's JSON, or "error: <text>".
QStringList describe(const std::function<QList<EntityPtr>()> &decode)
{
    // describe() turns a decoding into comparable text: each entity becomes its JSON text followed
    // by its kind number. An exception of any type collapses into one "error: " line through
    // errorText, so two decodings are equal only when they yield the same entities in order, or
    // fail with the same text.
    try {
        QStringList lines;
        for (const EntityPtr &entity : decode())
            lines << QString::fromUtf8(entity->toJson().toJsonText()) + QStringLiteral(" kind=")
                    + QString::number(int(entity->kind()));
        return lines;
    } catch (...) {
        // A failure always yields exactly one line, so it can never equal a successful decoding.
        // That holds even when the successful decoding is an empty list, because an empty list
        // gives zero lines.
        return { QStringLiteral("error: ") + errorText(std::current_exception()) };
    }
}

// The Qt way, element by element (what the client did before).
QList<EntityPtr> decodeWithQt(const QByteArray &body)
{
    // decodeWithQt() is the reference decoding. It parses the whole body with QJsonDocument,
    // requires an array, requires each element to be an object, and hands each object to
    // HassEntity::fromJson. The messages thrown here are the texts the service path must reproduce
    // word for word.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // The parse error is checked before the shape. So a malformed body reports Qt's parse message,
    // never "not a list".
    if (error.error != QJsonParseError::NoError)
        throw AppError::exception(QStringLiteral("The states body is not valid JSON: ") + error.errorString());
    if (!document.isArray())
        throw AppError::exception(QStringLiteral("The states body is not a list"));
    QList<EntityPtr> entities;
    // Elements are decoded in order, and the first bad one throws out of the loop. Later elements
    // are never examined, so only the first failure can ever be told.
    for (const QJsonValue &state : document.array()) {
        if (!state.isObject())
            throw AppError::exception(QStringLiteral("A state in the states body is not an object"));
        entities << HassEntity::fromJson(state.toObject());
    }
    return entities;
}

// state() builds one minimal state object and appends any extra members after a comma. For
// example, state("\"a\":1") gives {"entity_id":"light.x","state":"on","a":1}, and an empty
// argument gives only those two members.
QByteArray state(const QByteArray &members)
{
    return "{\"entity_id\":\"light.x\",\"state\":\"on\"" + (members.isEmpty() ? QByteArray() : "," + members) + "}";
}

} // namespace

// Each test compares decodings by describe() text, so entity JSON, kind and failure message all
// have to match.
class TestEntityTextDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // init runs before every test function, so any Qt warning that is not expected fails the test
    // that caused it.
    void init() { failOnUnexpectedWarnings(); }
    void bodiesDecodeAsQtDecodesThem_data()
    {
        QTest::addColumn<QByteArray>("body");
        // When true, EntityTextDecoder::decodeStates must either return a value or throw. When
        // false, it must return no value, and Qt's result is the one expected.
        QTest::addColumn<bool>("readByText"); // false: left to Qt's parser

        QTest::newRow("empty list") << QByteArray("[]") << true;
        QTest::newRow("a light") << "[" + state("\"attributes\":{\"brightness\":128,\"hs_color\":[30,50]}") + "]"
                                 << true;
        QTest::newRow("every field") << "["
                + state("\"attributes\":{\"friendly_name\":\"X\"},\"last_changed\":\"a\","
                        "\"last_updated\":\"b\",\"context\":{\"id\":\"c\",\"parent_id\":"
                        "\"p\",\"user_id\":null}")
                + "]" << true;
        QTest::newRow("nulls") << "[" + state("\"attributes\":null,\"last_changed\":null,\"context\":null") + "]"
                               << true;
        // The later value of a repeated key is kept, as with QJsonDocument. Here the entity
        // becomes fan.b with state "off", and attribute x becomes 2.
        QTest::newRow("duplicate keys: the last wins") << QByteArray(
            "[{\"entity_id\":\"light.a\",\"state\":\"on\",\"state\":\"off\",\"entity_id\":\"fan.b\","
            "\"attributes\":{\"x\":1,\"x\":2}}]") << true;
        QTest::newRow("escapes and non-ASCII") << QByteArray(
            "[{\"entity_id\":\"sensor.t\\u00e9\",\"state\":\"a\\\"b\\\\c\\n\","
            "\"attributes\":{\"unit_of_measurement\":\"\xc2\xb0"
            "C\",\"e\":\"\\ud83d\\ude00\"}}]") << true;
        // These numbers sit at the edges of double precision. 9007199254740993 is one above 2^53,
        // so it is not exactly representable. 12345678901234567890 is above the signed 64-bit
        // range but below the unsigned one. Both paths must end with the same printed JSON.
        QTest::newRow("numbers") << "["
                + state("\"attributes\":{\"a\":1.5,\"b\":-0,\"c\":1e5,\"d\":9007199254740993,"
                        "\"e\":12345678901234567890,\"f\":0.30000000000000004,\"g\":true}")
                + "]" << true;
        QTest::newRow("nested attributes") << "["
                + state("\"attributes\":{\"forecast\":[{\"temperature\":20,"
                        "\"condition\":\"sunny\"},null,[1]]}")
                + "]" << true;
        // The kind printed after each entity compares how both paths classify the prefix before
        // the dot. That includes the mixed-case "Light.h" and the dotless "nodot".
        QTest::newRow("every domain") << QByteArray("[{\"entity_id\":\"climate.a\",\"state\":\"heat\"},"
                                                    "{\"entity_id\":\"media_player.b\",\"state\":\"on\"},"
                                                    "{\"entity_id\":\"cover.c\",\"state\":\"open\"},"
                                                    "{\"entity_id\":\"fan.d\",\"state\":\"on\"},"
                                                    "{\"entity_id\":\"camera.e\",\"state\":\"idle\"},"
                                                    "{\"entity_id\":\"weather.f\",\"state\":\"sunny\"},"
                                                    "{\"entity_id\":\"vacuum.g\",\"state\":\"docked\"},"
                                                    "{\"entity_id\":\"Light.h\",\"state\":\"on\"},"
                                                    "{\"entity_id\":\"nodot\",\"state\":\"x\"}]")
                                      << true;
        // Shapes that fail.
        QTest::newRow("not a list") << QByteArray("{\"a\":1}") << true;
        // A bare scalar is a shape the text decoder leaves to Qt. It must return no value here,
        // and the failure text then comes from the Qt path.
        QTest::newRow("a scalar") << QByteArray("5") << false;
        // The body is a valid state object followed by the number 3. Decoding gets through the
        // first element and then fails on the non-object second element.
        QTest::newRow("an element not an object") << "[" + state("") + ",3]" << true;
        QTest::newRow("no entity id") << QByteArray("[{\"state\":\"on\"}]") << true;
        QTest::newRow("entity id not text") << QByteArray("[{\"entity_id\":5,\"state\":\"on\"}]") << true;
        QTest::newRow("no state") << QByteArray("[{\"entity_id\":\"light.x\"}]") << true;
        QTest::newRow("state null") << QByteArray("[{\"entity_id\":\"light.x\",\"state\":null}]") << true;
        QTest::newRow("attributes a list") << "[" + state("\"attributes\":[]") + "]" << true;
        QTest::newRow("attributes text") << "[" + state("\"attributes\":\"x\"") + "]" << true;
        QTest::newRow("last_changed a number") << "[" + state("\"last_changed\":5") + "]" << true;
        QTest::newRow("last_updated a map") << "[" + state("\"last_updated\":{}") + "]" << true;
        QTest::newRow("context a list") << "[" + state("\"context\":[]") + "]" << true;
        QTest::newRow("context id a number") << "[" + state("\"context\":{\"id\":1}") + "]" << true;
        QTest::newRow("context parent a bool") << "[" + state("\"context\":{\"parent_id\":true}") + "]" << true;
        QTest::newRow("context user a map") << "[" + state("\"context\":{\"user_id\":{}}") + "]" << true;
        // One object has two bad members. The expected text is whichever one the Qt path reports,
        // so the text decoder must check members in the same order.
        QTest::newRow("the first failure is told")
            << "[" + state("\"attributes\":[],\"context\":{\"id\":1}") + "]" << true;
        // What simdjson does not read: Qt's parser decides.
        QTest::newRow("not JSON") << QByteArray("[{") << false;
        // Rows marked false must make decodeStates return no value, so the expected lines,
        // including parse messages, come from Qt's handling of the same bytes.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("trailing garbage") << QByteArray("[] x") << false;
        // 1e400 lies outside the range of a double. The text decoder declines it, and whatever Qt
        // makes of it is the expected outcome.
        QTest::newRow("overflowing number") << "[" + state("\"attributes\":{\"a\":1e400}") + "]" << false;
        QTest::newRow("integer beyond 64 bits")
            << "[" + state("\"attributes\":{\"a\":123456789012345678901234567890}") + "]" << false;
        // A lone surrogate escape and a raw invalid UTF-8 byte are both declined by the text
        // decoder, so Qt's result is what must be matched.
        QTest::newRow("lone surrogate") << "[" + state("\"attributes\":{\"a\":\"\\ud800\"}") + "]" << false;
        QTest::newRow("invalid UTF-8") << "[" + state("\"attributes\":{\"a\":\"\xff\"}") + "]" << false;
    }

    void bodiesDecodeAsQtDecodesThem()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, readByText);
        // Every row's expected lines come from the Qt reference, whichever path the service takes
        // for that row.
        const QStringList expected = describe([&] { return decodeWithQt(body); });
        QCOMPARE(describe([&] { return HomeAssistantService::decodeStates(body); }), expected);

        EntityTextDecoder decoder;
        // A throw counts as having read the body, so it is allowed only on rows marked readByText.
        // A returned value must be present exactly when readByText is true.
        try {
            QCOMPARE(decoder.decodeStates(body).has_value(), readByText);
        } catch (const AppError &) {
            QVERIFY(readByText); // failed on a shape it read
        }
        // Also from a buffer with room behind it (read in place).
        QByteArray roomy = body;
        // reserve leaves the bytes as they are but adds spare capacity past the end, which
        // exercises decoding from a buffer with room behind its data. The lines must still equal
        // the Qt reference.
        roomy.reserve(body.size() + 4096);
        QCOMPARE(describe([&] { return HomeAssistantService::decodeStates(roomy); }), expected);
    }

    void attributesAreDecodedOnFirstUse()
    {
        const QByteArray body
            = "[" + state("\"attributes\":{\"brightness\":200,\"friendly_name\":\"Kitchen\",\"hs_color\":[1,2]}") + "]";
        const QList<EntityPtr> entities = HomeAssistantService::decodeStates(body);
        QCOMPARE(entities.size(), 1);
        // as<LightEntity>() yields null for any other kind, so the QVERIFY also checks that
        // light.x was classified as a light.
        const auto *light = entities[0]->as<LightEntity>();
        QVERIFY(light);
        QCOMPARE(light->brightness(), std::optional<int>(200));
        QCOMPARE(light->friendlyName(), QStringLiteral("Kitchen"));
        const QJsonObject &first = light->attributes();
        // Two calls to attributes() return the same address, which shows the map is built once and
        // kept rather than rebuilt on each call.
        QCOMPARE(&light->attributes(), &first); // one map, kept
        QCOMPARE(first.value(QLatin1String("hs_color")).toArray().size(), 2);
        // copyWith keeps the text's attributes.
        const EntityPtr copy = entities[0]->copyWith(std::nullopt, QStringLiteral("off"));
        QCOMPARE(copy->attributes(), first);
        QCOMPARE(copy->state(), QStringLiteral("off"));
    }

    void framesDecodeAsTheClientsRulesSay_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("kind");
        // The kind column holds int, so Frame values are converted on both sides of each
        // comparison.
        QTest::addColumn<QString>("outcome"); // the new state's id, "none", or "error: <text>"
        const int unread = int(EntityTextDecoder::Frame::unread);
        const int other = int(EntityTextDecoder::Frame::other);
        const int event = int(EntityTextDecoder::Frame::event);
        const QString newState = QStringLiteral("{\"entity_id\":\"light.x\",\"state\":\"on\"}");
        // frameWith() wraps a data value in an event frame of type state_changed with id 1. For
        // example, frameWith("{}") gives
        // {"id":1,"type":"event","event":{"event_type":"state_changed","data":{}}}.
        const auto frameWith = [](const QString &data) -> QString {
            return QStringLiteral("{\"id\":1,\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\","
                                  "\"data\":")
                + data + QStringLiteral("}}");
        };
        QTest::newRow("a change") << frameWith(QStringLiteral("{\"entity_id\":\"light.x\",\"old_state\":null,"
                                                              "\"new_state\":")
            + newState + QStringLiteral("}"))
                                  << event << "light.x";
        // A null new_state and a missing one both give an event frame with no entity, and neither
        // is an error.
        QTest::newRow("a removal") << frameWith(QStringLiteral("{\"new_state\":null}")) << event << "none";
        QTest::newRow("no new state") << frameWith(QStringLiteral("{}")) << event << "none";
        QTest::newRow("another event type")
            << QStringLiteral("{\"type\":\"event\",\"event\":{\"event_type\":\"call_service\"}}") << event << "none";
        // With an event_type that is not state_changed text, data is never looked at, so data 5
        // causes no failure.
        QTest::newRow("event type not text")
            << QStringLiteral("{\"type\":\"event\",\"event\":{\"event_type\":1,\"data\":5}}") << event << "none";
        // Errors are raised only after the frame is known to be an event. This row and the three
        // below check the exact texts on that path.
        QTest::newRow("no event object") << QStringLiteral("{\"type\":\"event\",\"event\":[]}") << event
                                         << "error: Exception: The event frame has no event object";
        QTest::newRow("no data object") << QStringLiteral(
            "{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\",\"data\":null}}")
                                        << event << "error: Exception: The state_changed event has no data object";
        QTest::newRow("new state not an object") << frameWith(QStringLiteral("{\"new_state\":\"on\"}")) << event
                                                 << "error: Exception: The new state is not an object";
        QTest::newRow("new state undecodable")
            << frameWith(QStringLiteral("{\"new_state\":{\"entity_id\":5,\"state\":\"on\"}}")) << event
            << "error: Exception: Invalid state object: \"entity_id\" is missing or not text";
        // The later "type" wins, so this frame counts as other even though it first says "event".
        QTest::newRow("duplicate type: the last wins")
            << QStringLiteral("{\"type\":\"event\",\"type\":\"result\",\"id\":1}") << other << "none";
        QTest::newRow("a result") << QStringLiteral("{\"id\":1,\"type\":\"result\",\"success\":true}") << other
                                  << "none";
        QTest::newRow("type not text") << QStringLiteral("{\"type\":5}") << other << "none";
        // Valid JSON that is not an object is other, not unread.
        QTest::newRow("a list") << QStringLiteral("[1]") << other << "none";
        QTest::newRow("not JSON") << QStringLiteral("{\"type\":") << unread << "none";
        // QChar(0xd800) is an unpaired surrogate placed directly in the QString, not a JSON
        // escape. Such a frame must come back unread, and no entity is set.
        QTest::newRow("a lone surrogate in the text")
            << frameWith(QStringLiteral("{\"new_state\":null,\"x\":\"")) + QChar(0xd800) + QStringLiteral("\"}")
            << unread << "none";
    }

    void framesDecodeAsTheClientsRulesSay()
    {
        QFETCH(QString, frame);
        QFETCH(int, kind);
        QFETCH(QString, outcome);
        EntityTextDecoder decoder;
        EntityPtr entity;
        QString seen = QStringLiteral("none");
        try {
            // decodeFrame returns the frame kind and sets the entity through its last argument
            // only when a new state was decoded.
            QCOMPARE(int(decoder.decodeFrame(frame, true, entity)), kind);
            if (entity)
                seen = entity->entityId();
        } catch (...) {
            seen = QStringLiteral("error: ") + errorText(std::current_exception());
        }
        QCOMPARE(seen, outcome);
        // Told apart without decoding: never a failure, never a state.
        EntityPtr untouched;
        // This call sits outside any try. With false, the same kind must come back, no entity may
        // be set, and any throw fails the test.
        QCOMPARE(int(decoder.decodeFrame(frame, false, untouched)), kind);
        QVERIFY(!untouched);
    }

    void oneDecoderReadsFrameAfterFrame()
    {
        // Frames of every size through one decoder and its kept buffer.
        EntityTextDecoder decoder;
        // The sizes rise and fall, so the kept buffer grows to hold the 100000-character id and is
        // then reused for smaller frames. Each frame must still decode to its own id.
        for (int size : { 10, 5000, 20, 100000, 1 }) {
            const QString id = QStringLiteral("sensor.") + QString(size, QLatin1Char('a'));
            const QString frame = QStringLiteral("{\"type\":\"event\",\"event\":{\"event_type\":\"state_changed\","
                                                 "\"data\":{\"new_state\":{\"entity_id\":\"")
                + id + QStringLiteral("\",\"state\":\"1\"}}}}");
            EntityPtr entity;
            QCOMPARE(decoder.decodeFrame(frame, true, entity), EntityTextDecoder::Frame::event);
            QVERIFY(entity);
            QCOMPARE(entity->entityId(), id);
        }
    }
};

QTEST_GUILESS_MAIN(TestEntityTextDecoder)
#include "test_entity_text_decoder.moc"
