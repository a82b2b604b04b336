#pragma once

#include "access.h"
#include "http_message.h"

namespace simhome {

struct Home;
class Recorder;

// Home Assistant's REST API and the files it serves: states, service calls,
// webhooks, camera pictures and streams, entity pictures.
class RestApi {
public:
    RestApi(Home &home, const Access &access, Recorder &recorder);

    struct Reply {
        HttpResponse response;
        QString streamCamera; // set: answer with this camera's MJPEG stream instead
    };
    Reply handle(const HttpRequest &request);

private:
    Reply states(const HttpRequest &request);
    Reply callService(const HttpRequest &request, const QString &domain, const QString &service);
    Reply webhook(const HttpRequest &request, const QString &webhookId);
    Reply camera(const HttpRequest &request, const QString &entityId, bool stream);
    bool authorized(const HttpRequest &request) const;

    Home &_home;
    const Access &_access;
    Recorder &_recorder;
};

} // namespace simhome
