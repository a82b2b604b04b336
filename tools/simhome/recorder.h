#pragma once

#include "http_message.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace simhome {

// One WebSocket frame a client sent.
struct ReceivedFrame {
    int connection = 0; // the WebSocket connection's number (1, 2, ...)
    QString text; // as sent
    QJsonValue json; // parsed; undefined when the text is not JSON
    bool binary = false; // a binary frame (text holds its bytes as Latin-1)

    QString type() const { return json.toObject().value(QStringLiteral("type")).toString(); }
};

// One webhook call received.
struct WebhookCall {
    QString webhookId;
    QByteArray body;
    QJsonValue json() const;
};

// Everything the home received, in arrival order.
class Recorder {
public:
    void add(const ReceivedFrame &frame) { _frames.append(frame); }
    void add(const HttpRequest &request) { _requests.append(request); }
    void add(const WebhookCall &call) { _webhooks.append(call); }
    void clear();

    const QList<ReceivedFrame> &frames() const { return _frames; }
    const QList<HttpRequest> &requests() const { return _requests; }
    const QList<WebhookCall> &webhooks() const { return _webhooks; }
    // Frames whose JSON "type" is the given one.
    QList<ReceivedFrame> framesOfType(const QString &type) const;
    // Requests whose path (without query) is the given one.
    QList<HttpRequest> requestsTo(const QString &path) const;

private:
    QList<ReceivedFrame> _frames;
    QList<HttpRequest> _requests;
    QList<WebhookCall> _webhooks;
};

} // namespace simhome
