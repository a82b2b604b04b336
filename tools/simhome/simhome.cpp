/*
 * Runs the simulated server: one Private object holds the home model, access, faults, recorder and
 * the HTTP and WebSocket front ends. Plain HTTP requests reach serve(), which records them,
 * applies any HTTP fault, and answers from the REST API or starts an MJPEG stream. Handshake
 * requests reach upgrade(), which hands the socket to QWebSocketServer, or to a raw session when a
 * flood fault is set. Each accepted WebSocket becomes a WsSession kept in sessions, and each state
 * change in the entity store is pushed to all of them as state_changed. The frozen flag and the
 * held answers let tests stop replies and release them later.
 */
#include "simhome.h"

#include "access.h"
#include "change_driver.h"
#include "home.h"
#include "http_connection.h"
#include "images.h"
#include "mjpeg_stream.h"
#include "raw_ws_session.h"
#include "rest_api.h"
#include "ws_commands.h"
#include "ws_session.h"

#include <QDateTime>
#include <QPointer>
#include <QWebSocketServer>

using namespace Qt::StringLiterals;

namespace simhome {

// Members are built in declaration order, so home, access, faults and recorder exist before rest,
// commands, changes and http take references to them. Moving a field above the ones it uses would
// hand out references to objects not yet built.
struct SimHome::Private {
    explicit Private(SimHome *q)
        : rest(home, access, recorder)
        , commands(home)
        , changes(home)
        , http(faults)
        , webSockets(u"simhome"_s, QWebSocketServer::NonSecureMode)
    {
        Q_UNUSED(q)
        home.loadDefault();
    }

    Home home;
    Access access;
    Faults faults;
    Recorder recorder;
    RestApi rest;
    WsCommands commands;
    ChangeDriver changes;
    HttpListener http;
    QWebSocketServer webSockets;
    QList<WsSession *> sessions;
    bool frozen = false;
    QList<QPointer<QTcpSocket>> upgrading; // handed to the WebSocket server, no session yet
    QList<RawWsSession *> rawSessions;
    // Answers held by HttpFault::Hold, oldest first; a connection that has gone is skipped.
    QList<QPair<QPointer<HttpConnection>, HttpResponse>> heldAnswers;
    // Connection numbers are shared by WsSession and RawWsSession, start at 1, and are reported in
    // the client signals.
    int nextWsNumber = 1;
    int mjpegIntervalMs = 250;
    // 0 means a stream never ends by frame count.
    int mjpegFrameLimit = 0;
    QSize mjpegFrameSize = QSize(320, 240);
    QList<QByteArray> mjpegFrames; // set: in place of the drawn frames
};

SimHome::SimHome(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    // Lets up to 1000 accepted handshakes wait for nextPendingConnection.
    d->webSockets.setMaxPendingConnections(1000);
    connect(&d->http, &HttpListener::requestReady, this, &SimHome::serve);
    connect(&d->http, &HttpListener::upgradeReady, this, &SimHome::upgrade);

    // Each signal drains every pending connection, not just one.
    connect(&d->webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = d->webSockets.nextPendingConnection()) {
            auto *session = new WsSession(
                socket, d->nextWsNumber++, WsSession::Environment { d->access, d->faults, d->commands }, this);
            d->sessions.append(session);
            // The socket handed over in upgrade() is matched to the accepted QWebSocket by peer
            // port and given to the session as its transport. Entries whose socket has already
            // been deleted are dropped along the way.
            for (auto it = d->upgrading.begin(); it != d->upgrading.end();) {
                if (!*it) {
                    it = d->upgrading.erase(it);
                } else if ((*it)->peerPort() == socket->peerPort()) {
                    session->setTransport(*it);
                    it = d->upgrading.erase(it);
                } else {
                    ++it;
                }
            }
            // Every frame a session receives is recorded before the signal reaches tests.
            connect(session, &WsSession::frameReceived, this, [this](const ReceivedFrame &frame) {
                d->recorder.add(frame);
                Q_EMIT frameReceived(frame);
            });
            connect(session, &WsSession::authenticated, this, &SimHome::clientAuthenticated);
            // A closing session leaves the list before the signal is sent and is deleted later, so
            // code reacting to clientDisconnected can still call number().
            connect(session, &WsSession::closed, this, [this](WsSession *s) {
                d->sessions.removeAll(s);
                Q_EMIT clientDisconnected(s->number());
                s->deleteLater();
            });
            Q_EMIT clientConnected(session->number());
        }
    });

    // Serialises each change once and sends the same bytes to every session. The loop runs over a
    // copy because a session may close and leave sessions during the push.
    connect(&d->home.states, &EntityStore::stateChanged, this, [this](const StateChange &change) {
        if (d->sessions.isEmpty())
            return;
        const QByteArray event = change.eventJson();
        const QList<WsSession *> sessions = d->sessions;
        for (WsSession *session : sessions)
            session->pushEvent(u"state_changed"_s, event);
    });
}

SimHome::~SimHome()
{
    // close() stops changes, listening and all clients before the objects are destroyed.
    close();
    // Sessions and connections refer to the parts below; they go first.
    qDeleteAll(std::exchange(d->sessions, {}));
    qDeleteAll(std::exchange(d->rawSessions, {}));
    d->http.deleteAll();
}

void SimHome::serve(HttpConnection *connection, const HttpRequest &request)
{
    // A frozen home leaves the request unanswered and unrecorded.
    if (d->frozen) {
        connection->hang();
        return;
    }
    d->recorder.add(request);
    Q_EMIT requestReceived(request);
    if (const std::optional<HttpFaultSetting> fault = d->faults.httpFault(request.path())) {
        if (fault->kind == HttpFault::Hold) {
            // With Hold, the answer is computed now, so its effects happen at once; only the
            // sending waits. The connection is kept through a guarded pointer.
            d->heldAnswers.append({ QPointer<HttpConnection>(connection), d->rest.handle(request).response });
            return;
        }
        // The REST answer is produced only if the fault needs it. When answerWithFault returns
        // false, the request is served normally below.
        if (answerWithFault(*connection, *fault, [&] { return d->rest.handle(request).response; }))
            return;
    }
    const RestApi::Reply reply = d->rest.handle(request);
    // A reply that names a camera becomes an MJPEG stream: set frames replace the drawn ones, and
    // the configured interval and frame limit apply.
    if (!reply.streamCamera.isEmpty()) {
        connection->startStream(reply.response);
        new MjpegStream(*connection,
            d->mjpegFrames.isEmpty() ? images::cameraFrames(reply.streamCamera, d->mjpegFrameSize) : d->mjpegFrames,
            d->mjpegIntervalMs, d->mjpegFrameLimit);
        return;
    }
    connection->send(reply.response);
}

void SimHome::upgrade(HttpConnection *connection, const HttpRequest &request)
{
    // Frozen handshakes are declined too, so they reach serve() as plain requests and hang there.
    if (d->frozen || d->faults.httpFault(request.path())) {
        connection->declineUpgrade(); // the fault answers it as a plain request
        return;
    }
    d->recorder.add(request);
    Q_EMIT requestReceived(request);
    // The listener forgets the connection and gives up its socket; the connection object is then
    // deleted.
    d->http.forget(connection);
    QTcpSocket *socket = connection->takeSocket();
    connection->deleteLater();
    // Either flood fault bypasses QWebSocketServer; pingFloodWithoutReading takes precedence in
    // startRawSession.
    if (d->faults.pingFloodWithoutReading || d->faults.endlessContinuationFrames) {
        startRawSession(socket, request);
        return;
    }
    // The socket is remembered until newConnection pairs it with its session.
    d->upgrading.append(QPointer<QTcpSocket>(socket));
    d->webSockets.handleConnection(socket);
}

void SimHome::startRawSession(QTcpSocket *socket, const HttpRequest &request)
{
    const RawWsSession::Flood flood
        = d->faults.pingFloodWithoutReading ? RawWsSession::Flood::pings : RawWsSession::Flood::continuationFrames;
    // Raw sessions take their numbers from the same counter as ordinary sessions.
    auto *session = new RawWsSession(socket, request, flood, d->faults.continuationIntervalMs, d->nextWsNumber++, this);
    d->rawSessions.append(session);
    connect(session, &RawWsSession::closed, this, [this](RawWsSession *s) {
        d->rawSessions.removeAll(s);
        Q_EMIT clientDisconnected(s->number());
        s->deleteLater();
    });
    Q_EMIT clientConnected(session->number());
}

bool SimHome::listen(quint16 port)
{
    return d->http.listen(port);
}

void SimHome::close()
{
    d->changes.stop();
    d->http.stopListening();
    closeAllClients();
}

bool SimHome::isListening() const
{
    return d->http.isListening();
}

quint16 SimHome::port() const
{
    return d->http.port();
}

QUrl SimHome::baseUrl() const
{
    return d->http.baseUrl();
}

QUrl SimHome::webSocketUrl() const
{
    return QUrl(u"ws://127.0.0.1:"_s + QString::number(d->http.port()) + u"/api/websocket"_s);
}

void SimHome::stopListening()
{
    d->http.stopListening();
}

bool SimHome::resumeListening()
{
    return d->http.resumeListening();
}

void SimHome::setToken(const QString &token)
{
    d->access.token = token;
}

QString SimHome::token() const
{
    return d->access.token;
}

QString SimHome::userId() const
{
    return d->access.userId;
}

QJsonArray SimHome::states() const
{
    return d->home.states.states();
}

QJsonObject SimHome::state(const QString &entityId) const
{
    return d->home.states.stateObject(entityId);
}

bool SimHome::hasEntity(const QString &entityId) const
{
    return d->home.states.contains(entityId);
}

int SimHome::entityCount() const
{
    return d->home.states.size();
}

void SimHome::setState(const QString &entityId, const QString &state, const QJsonObject &attributes)
{
    d->home.states.write(entityId, state, attributes, Context::fresh(), true);
}

void SimHome::removeEntity(const QString &entityId)
{
    d->home.states.remove(entityId, Context::fresh());
}

ServiceOutcome SimHome::callService(const QString &domain, const QString &service, const QJsonObject &data)
{
    // The call gets a fresh context carrying the token's user id.
    return d->home.services.call(domain, service, data, QJsonObject(), Context::fresh(d->access.userId));
}

void SimHome::loadDefaultHome()
{
    d->home.loadDefault();
}

void SimHome::generateEntities(int count)
{
    d->home.loadGenerated(count);
}

void SimHome::startChanges(double perSecond)
{
    d->changes.start(perSecond);
}

void SimHome::stopChanges()
{
    d->changes.stop();
}

void SimHome::pushBurst(int count)
{
    d->changes.burst(count);
}

qint64 SimHome::changesPushed() const
{
    return d->changes.changesMade();
}

QJsonArray SimHome::areas() const
{
    return d->home.registries.areas();
}
void SimHome::setAreas(const QJsonArray &areas)
{
    d->home.registries.setAreas(areas);
}
QJsonArray SimHome::devices() const
{
    return d->home.registries.devices();
}
void SimHome::setDevices(const QJsonArray &devices)
{
    d->home.registries.setDevices(devices);
}
QJsonArray SimHome::entityRegistry() const
{
    return d->home.registries.entities();
}
void SimHome::setEntityRegistry(const QJsonArray &entries)
{
    d->home.registries.setEntities(entries);
}
QJsonArray SimHome::notifications() const
{
    return d->home.notifications.list();
}

QString SimHome::createNotification(const QString &title, const QString &message, const QString &id)
{
    return d->home.notifications.create(id, title, message);
}

void SimHome::dismissNotification(const QString &id)
{
    d->home.notifications.dismiss(id);
}

const QList<ReceivedFrame> &SimHome::frames() const
{
    return d->recorder.frames();
}
QList<ReceivedFrame> SimHome::framesOfType(const QString &type) const
{
    return d->recorder.framesOfType(type);
}
const QList<HttpRequest> &SimHome::requests() const
{
    return d->recorder.requests();
}
QList<HttpRequest> SimHome::requestsTo(const QString &path) const
{
    return d->recorder.requestsTo(path);
}
const QList<WebhookCall> &SimHome::webhookCalls() const
{
    return d->recorder.webhooks();
}
void SimHome::clearRecords()
{
    d->recorder.clear();
}

Faults &SimHome::faults()
{
    return d->faults;
}

void SimHome::sendRawText(const QString &text)
{
    const QList<WsSession *> sessions = d->sessions;
    for (WsSession *session : sessions)
        session->sendRaw(text);
}

void SimHome::pushOversizedEvent(const QString &entityId, qint64 fillerBytes)
{
    const EntityRecord *record = d->home.states.find(entityId);
    if (!record)
        return;
    // The event's old state is the record's stored JSON, while the new state is assembled as raw
    // bytes. For example, fillerBytes 3 gives attributes {"filler":"xxx"}; the real attributes are
    // left out.
    StateChange change { entityId, record->json, {}, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
        Context::fresh() };
    change.newState = "{\"entity_id\":" + jsonString(entityId) + ",\"state\":" + jsonString(record->state)
        + ",\"attributes\":{\"filler\":\"" + QByteArray(fillerBytes, 'x')
        + "\"},\"last_changed\":" + jsonString(record->lastChanged)
        + ",\"last_updated\":" + jsonString(record->lastUpdated) + ",\"context\":" + change.context.toJson() + "}";
    const QByteArray event = change.eventJson();
    const QList<WsSession *> sessions = d->sessions;
    for (WsSession *session : sessions)
        session->pushEvent(u"state_changed"_s, event);
}

void SimHome::closeAllClients()
{
    // Held HTTP answers are discarded, not sent.
    d->heldAnswers.clear();
    const QList<WsSession *> sessions = d->sessions;
    for (WsSession *session : sessions)
        session->abort();
    const QList<RawWsSession *> rawSessions = d->rawSessions;
    for (RawWsSession *session : rawSessions)
        session->abort();
    // This ends HTTP connections as well, hung requests and MJPEG streams included.
    d->http.abortAll();
}

void SimHome::releaseHeldResults()
{
    const QList<WsSession *> sessions = d->sessions;
    for (WsSession *session : sessions)
        session->releaseHeld();
}

int SimHome::heldAnswers() const
{
    return int(d->heldAnswers.size());
}

void SimHome::releaseHeldAnswers()
{
    // The list is emptied first, then sent newest first; entries whose connection has closed are
    // skipped.
    const auto held = std::exchange(d->heldAnswers, {});
    for (auto it = held.crbegin(); it != held.crend(); ++it)
        if (it->first)
            it->first->send(it->second);
}

SimHome::SimHome(UnitSystem units, QObject *parent)
    : SimHome(parent)
{
    setUnitSystem(units);
}

void SimHome::setUnitSystem(UnitSystem units)
{
    // Only the flag on the home changes; no event is pushed.
    d->home.usCustomary = units == UnitSystem::usCustomary;
}

SimHome::UnitSystem SimHome::unitSystem() const
{
    return d->home.usCustomary ? UnitSystem::usCustomary : UnitSystem::metric;
}

void SimHome::setMjpegFrameLimit(int frames)
{
    d->mjpegFrameLimit = frames;
}

void SimHome::setMjpegInterval(int ms)
{
    d->mjpegIntervalMs = ms;
}

void SimHome::setLegacyConversationReplies(bool legacy)
{
    d->commands.conversationAgent().setLegacyReplies(legacy);
}

void SimHome::setMjpegFrameSize(QSize size)
{
    d->mjpegFrameSize = size;
}

void SimHome::setMjpegFrames(QList<QByteArray> frames)
{
    d->mjpegFrames = std::move(frames);
}

void SimHome::setFrozen(bool frozen)
{
    d->frozen = frozen;
    // Thawing clears only the flag; sessions frozen earlier stay frozen.
    if (!frozen)
        return;
    for (WsSession *session : std::as_const(d->sessions))
        session->freeze();
}

bool SimHome::isFrozen() const
{
    return d->frozen;
}

// Raw sessions are not counted here, and neither are they in authenticatedClients().
int SimHome::connectedClients() const
{
    return int(d->sessions.size());
}

int SimHome::authenticatedClients() const
{
    int count = 0;
    for (const WsSession *session : d->sessions)
        count += session->isAuthenticated() ? 1 : 0;
    return count;
}

} // namespace simhome
