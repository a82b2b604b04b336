#pragma once

#include "providers/app_state.h"
#include "utils/ordered_json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

// How the entity dialogs send their service calls: every call ends with its
// outcome on the message bar, and a control that sends many values (a
// slider) sends them one call at a time.
namespace quillane::dialog_calls {

// {"entity_id": id}, the data of most calls.
json::OrderedObject entityData(const QString &entityId);

// The message shown when nothing was sent because there is no Home Assistant
// connection to send through.
QString notSentText();
// The message shown when a value was not sent because it is not a finite number.
QString badValueText();

// Sends one call through the application state and, once it has ended, shows
// its outcome on the message bar of `window`: the failure when it failed,
// notSentText() when nothing was sent, otherwise `successText` (nothing when
// empty). A number in `data` that is not finite sends nothing (JSON has no
// such number) and shows badValueText(). It refers to no dialog, so the
// dialog may close at once; with `window` gone it shows nothing.
QCoro::Task<ServiceCallOutcome> callAndReport(QPointer<AppState> state, QString domain, QString service,
    json::OrderedObject data, QPointer<QWidget> window, QString successText = QString());

// callAndReport started and not awaited, reporting on the window that holds `context`.
void send(AppState *state, const QString &domain, const QString &service, json::OrderedObject data, QWidget *context,
    const QString &successText = QString());

// Sends the values of one control, one call at a time: a value given while a
// call runs waits, a newer value takes its place, and when the running call
// ends the waiting value goes out unless it is the value just sent. So the
// last value always arrives, and a drag or a held key sends no faster than
// the server answers. What waits still goes out after the sender is gone
// (its dialog closed).
class LatestValueSender {
public:
    LatestValueSender(AppState *state, QString domain, QString service);
    ~LatestValueSender();
    LatestValueSender(const LatestValueSender &) = delete;
    LatestValueSender &operator=(const LatestValueSender &) = delete;

    void send(json::OrderedObject data, QWidget *context);
    // A call of this sender is under way.

private:
    struct Line;
    static QCoro::Task<> drain(std::shared_ptr<Line> line);
    std::shared_ptr<Line> _line;
};

} // namespace quillane::dialog_calls
