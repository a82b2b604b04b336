#pragma once

#include "faults.h"
#include "http_message.h"
#include "recorder.h"
#include "services.h"
#include "state_generator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSize>
#include <QUrl>

#include <memory>

class QTcpSocket;

namespace simhome {

class HttpConnection;

// A simulated Home Assistant server on 127.0.0.1: the WebSocket API at
// "/api/websocket" and the REST API on one port, serving a realistic home
// whose entities change the way Home Assistant's do. Everything it receives
// is recorded; fault switches make it misbehave on purpose.
//
// Typical use in a test:
//     simhome::SimHome home;
//     QVERIFY(home.listen());
//     client.connect(home.baseUrl(), home.token());
//     home.faults().withholdResults(u"call_service"_s);
class SimHome : public QObject {
    Q_OBJECT
public:
    // The unit system the home reports (get_config, /api/config).
    enum class UnitSystem { metric, usCustomary };

    explicit SimHome(QObject *parent = nullptr); // metric: a home in °C
    explicit SimHome(UnitSystem units, QObject *parent = nullptr);
    ~SimHome() override;

    // --- server ---
    // Listens on 127.0.0.1; port 0 picks a free port.
    bool listen(quint16 port = 0);
    // Stops listening and ends every connection (hung requests included).
    void close();
    bool isListening() const;
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"
    QUrl webSocketUrl() const; // "ws://127.0.0.1:<port>/api/websocket"
    // New connections are refused by the system while open ones go on.
    void stopListening();
    // Listens again on the same port.
    bool resumeListening();

    void setUnitSystem(UnitSystem units);
    UnitSystem unitSystem() const;

    // --- access ---
    void setToken(const QString &token);
    QString token() const; // "simhome-token" unless set
    QString userId() const; // the token's user, found in call contexts

    // --- entities ---
    QJsonArray states() const;
    QJsonObject state(const QString &entityId) const; // empty when unknown
    bool hasEntity(const QString &entityId) const;
    int entityCount() const;
    // Writes a state (creating the entity when new) and pushes state_changed,
    // also when nothing differs.
    void setState(const QString &entityId, const QString &state, const QJsonObject &attributes);
    // Removes an entity and pushes state_changed with new_state null.
    void removeEntity(const QString &entityId);
    // Calls a service as a client would (context of the token's user).
    ServiceOutcome callService(const QString &domain, const QString &service, const QJsonObject &data = {});
    // Back to the default home (entities, registries, notifications); no events.
    void loadDefaultHome();
    // Replaces the entities with `count` in all: the entities clients rely on
    // by name first, then generateStates(); no events.
    void generateEntities(int count);

    // --- live changes (each a real state_changed push) ---
    void startChanges(double perSecond);
    void stopChanges();
    void pushBurst(int count);
    qint64 changesPushed() const;

    // --- registries and notifications ---
    QJsonArray areas() const;
    void setAreas(const QJsonArray &areas);
    QJsonArray devices() const;
    void setDevices(const QJsonArray &devices);
    QJsonArray entityRegistry() const;
    void setEntityRegistry(const QJsonArray &entries);
    QJsonArray notifications() const;
    QString createNotification(const QString &title, const QString &message, const QString &id = QString());
    void dismissNotification(const QString &id);

    // --- records ---
    const QList<ReceivedFrame> &frames() const;
    QList<ReceivedFrame> framesOfType(const QString &type) const;
    const QList<HttpRequest> &requests() const;
    QList<HttpRequest> requestsTo(const QString &path) const;
    const QList<WebhookCall> &webhookCalls() const;
    void clearRecords();

    // --- faults ---
    Faults &faults();
    // A text frame, as given, to every WebSocket client (authenticated or not).
    void sendRawText(const QString &text);
    // Pushes a state_changed event for the entity whose new state carries an
    // attribute "filler" of that many bytes (a huge message); the stored
    // state stays as it is.
    void pushOversizedEvent(const QString &entityId, qint64 fillerBytes);
    // Drops every client connection at once (WebSocket, HTTP, streams), no close frames.
    void closeAllClients();
    // A home that has stopped (as under SIGSTOP): every open WebSocket reads
    // and sends nothing more, pongs included, and stays open; requests and
    // handshakes that arrive meanwhile are never answered. Thawing serves new
    // requests again; the channels frozen stay silent until they close.
    void setFrozen(bool frozen);
    bool isFrozen() const;
    // Sends the results held by ResultFault::Hold, on each connection newest first.
    void releaseHeldResults();
    // HTTP answers held by HttpFault::Hold and not yet sent.
    int heldAnswers() const;
    // Sends the HTTP answers held by HttpFault::Hold, newest first.
    void releaseHeldAnswers();
    // The time between MJPEG frames (250 ms unless set).
    void setMjpegInterval(int ms);
    // Camera streams end the ordinary way after this many frames (0, the default: never).
    void setMjpegFrameLimit(int frames);
    // The conversation agent answers in the older reply shape (no "response" wrapper).
    void setLegacyConversationReplies(bool legacy);
    // The size of the MJPEG frames (320x240 unless set; 1280x720 for a 720p camera).
    void setMjpegFrameSize(QSize size);
    // Streams these bytes as the frames of every camera, in turn (a damaged
    // camera: start and end markers around bytes that are no picture); an
    // empty list: the drawn frames again.
    void setMjpegFrames(QList<QByteArray> frames);

    // --- clients ---
    int connectedClients() const; // open WebSocket connections
    int authenticatedClients() const;

Q_SIGNALS:
    void frameReceived(const simhome::ReceivedFrame &frame);
    void requestReceived(const simhome::HttpRequest &request);
    void clientConnected(int connection);
    void clientAuthenticated(int connection);
    void clientDisconnected(int connection);

private:
    void serve(HttpConnection *connection, const HttpRequest &request);
    void upgrade(HttpConnection *connection, const HttpRequest &request);
    void startRawSession(QTcpSocket *socket, const HttpRequest &request);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace simhome
