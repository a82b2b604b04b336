/*
 * Answers queries over the frames, HTTP requests and webhook calls Recorder keeps. The filters
 * copy matching entries into a new list, in arrival order.
 */
#include "recorder.h"

#include <QJsonObject>

namespace simhome {

QJsonValue WebhookCall::json() const
{
    // Wraps the body in an otherwise empty request to reuse its JSON parsing.
    return HttpRequest { 0, {}, {}, {}, {}, body }.json();
}

void Recorder::clear()
{
    _frames.clear();
    _requests.clear();
    _webhooks.clear();
}

QList<ReceivedFrame> Recorder::framesOfType(const QString &type) const
{
    QList<ReceivedFrame> matching;
    for (const ReceivedFrame &frame : _frames)
        if (frame.type() == type)
            matching << frame;
    return matching;
}

QList<HttpRequest> Recorder::requestsTo(const QString &path) const
{
    QList<HttpRequest> matching;
    for (const HttpRequest &request : _requests)
        if (request.path() == path)
            matching << request;
    return matching;
}

} // namespace simhome
