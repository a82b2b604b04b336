#pragma once

#include "models/app_settings.h"
#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "support/log_capture.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QString>

#include <memory>

// The frame of the Home Assistant client tests: a fresh simulated home on
// 127.0.0.1, a client with short time limits and a log capture for every test
// function; no token may reach the log.
class HomeAssistantTestCase : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<simhome::SimHome> home;
    std::unique_ptr<quillane::HomeAssistantService> client;
    std::unique_ptr<LogCapture> log;

    static const QString kitchen;

    static quillane::HomeAssistantService::Limits shortLimits();
    static quillane::json::OrderedObject entityData(const QString &entityId);
    // A port on 127.0.0.1 on which nothing listens.
    static quint16 closedPort();
    static QList<bool> statusValues(const QSignalSpy &spy);

    // Connects the client and waits until it is authenticated and subscribed.
    bool connectClient();
    // Answers the next command of the given type (held back by the home) with this result.
    void answerHeld(const QString &type, const QByteArray &resultJson);

private Q_SLOTS:
    void init();
    void cleanup();
};
