/*
 * Sends Home Assistant service calls for the entity dialogs and shows each outcome on a message
 * bar. callAndReport rejects data holding a non-finite number, awaits the call through AppState
 * and turns the outcome kind into a message, and send starts it without waiting. LatestValueSender
 * keeps a shared Line that its send writes into and one drain coroutine reads from, so a sender
 * runs one call at a time and only the newest unsent value waits.
 */
#include "ui/dialogs/dialog_calls.h"

#include "ui/kit/message_bar.h"
#include "ui/kit/ui_tasks.h"

#include <cmath>

namespace quillane::dialog_calls {

namespace {

// Recurses through objects and arrays and checks only leaves that are doubles, so strings,
// booleans and null pass. In {"hs_color": [NaN, 50]} the element NaN makes the whole value false.
bool isFinite(const json::Value &value)
{
    if (const json::OrderedObject *object = value.asObject()) {
        for (const auto &member : object->members())
            if (!isFinite(member.second))
                return false;
        return true;
    }
    if (const json::OrderedArray *array = value.asArray()) {
        for (const json::Value &element : array->elements())
            if (!isFinite(element))
                return false;
        return true;
    }
    const QJsonValue plain = value.toQJsonValue();
    return !plain.isDouble() || std::isfinite(plain.toDouble());
}

void report(QWidget *window, const QString &text)
{
    // A window that has gone converts to null and shows nothing; an empty text, such as the
    // default successText, also shows nothing.
    if (window && !text.isEmpty())
        ui::MessageBar::show(window, text);
}

} // namespace

json::OrderedObject entityData(const QString &entityId)
{
    return json::OrderedObject { { QStringLiteral("entity_id"), entityId } };
}

QString notSentText()
{
    return QStringLiteral("Nothing was sent: no Home Assistant connection is set up.");
}

QString badValueText()
{
    return QStringLiteral("Nothing was sent: the value is out of range.");
}

QCoro::Task<ServiceCallOutcome> callAndReport(QPointer<AppState> state, QString domain, QString service,
    json::OrderedObject data, QPointer<QWidget> window, QString successText)
{
    if (!isFinite(json::Value(data))) {
        report(window, badValueText());
        co_return ServiceCallOutcome {};
    }
    ServiceCallOutcome outcome;
    // With the state gone no call is made and the default-constructed outcome is reported as it
    // stands.
    if (state)
        outcome = co_await state->callServiceForOutcome(std::move(domain), std::move(service), std::move(data));
    switch (outcome.kind) {
    case ServiceCallOutcome::Kind::notSent:
        report(window, notSentText());
        break;
    case ServiceCallOutcome::Kind::failed:
        report(window, outcome.failure);
        break;
    case ServiceCallOutcome::Kind::succeeded:
        report(window, successText);
        break;
    }
    co_return outcome;
}

void send(AppState *state, const QString &domain, const QString &service, json::OrderedObject data, QWidget *context,
    const QString &successText)
{
    ui::startDetached(
        callAndReport(state, domain, service, std::move(data), ui::MessageBar::hostWindow(context), successText));
}

// What the sender and its running calls share; it outlives the sender while
// a call runs.
struct LatestValueSender::Line {
    QPointer<AppState> state;
    QString domain;
    QString service;
    std::optional<json::OrderedObject> waiting;
    QPointer<QWidget> window;
    bool sending = false;
};

LatestValueSender::LatestValueSender(AppState *state, QString domain, QString service)
    : _line(std::make_shared<Line>())
{
    _line->state = state;
    _line->domain = std::move(domain);
    _line->service = std::move(service);
}

LatestValueSender::~LatestValueSender() = default;

void LatestValueSender::send(json::OrderedObject data, QWidget *context)
{
    // A newer value overwrites one still waiting; the window is taken from the latest context.
    _line->waiting = std::move(data);
    _line->window = ui::MessageBar::hostWindow(context);
    // A running drain picks up the waiting value when its current call ends, so a second drain is
    // not started.
    if (!_line->sending)
        ui::startDetached(drain(_line));
}

QCoro::Task<> LatestValueSender::drain(std::shared_ptr<Line> line)
{
    // Set before the first await, so a send made during the call only stores its value. Done
    // clears the flag whenever the coroutine frame ends, on any path.
    line->sending = true;
    const struct Done {
        Line *line;
        ~Done() { line->sending = false; }
    } done { line.get() };
    while (line->waiting) {
        // Taken out and cleared before the await, so a send during the call fills waiting afresh.
        json::OrderedObject data = std::move(*line->waiting);
        line->waiting.reset();
        const QByteArray sent = data.toJsonText();
        co_await callAndReport(line->state, line->domain, line->service, std::move(data), line->window);
        // Example: 50 goes out, then 70 and 50 arrive during the call; 50 replaces 70 in waiting
        // and, being equal to what was just sent, is dropped.
        if (line->waiting && line->waiting->toJsonText() == sent)
            line->waiting.reset();
    }
}

} // namespace quillane::dialog_calls
