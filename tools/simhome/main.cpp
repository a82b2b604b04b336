// simhome: the simulated home as a program.
//   simhome --port <p> --token <t> [--entities <n>] [--changes-per-second <r>]
//           [--customer-port <p> [--demo-email <e>]] [--states-fault endless|trickle]
//           [--handshake-fault silent|no-auth-ok|refuse-upgrade]
//           [--websocket-fault ping-flood|endless-continuation]
// SIGUSR1 freezes the home (open WebSockets stay open and silent, pongs
// included; nothing new is answered) and thaws it again.
// With --customer-port the simulated customer service runs beside the home;
// its demo account has one system that points at this home.
#include "simhome/customer_service.h"
#include "simhome/simhome.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Read and write ends of the pipe through which the signal handler reaches the event loop.
int signalPipe[2] = { -1, -1 };

void onSignal(int number)
{
    // Byte 2 asks for a freeze toggle, byte 1 for the event loop to end; the notifier tells them
    // apart.
    const char byte = number == SIGUSR1 ? 2 : 1;
    // The result is ignored: if the write fails, the signal is lost.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void fail(const QString &message)
{
    std::fprintf(stderr, "simhome: %s\n", qUtf8Printable(message));
    // Exit status 2 for every bad option or failed setup; std::exit ends the program without
    // running the event loop.
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"simhome"_s);

    // SIGINT and SIGTERM end the event loop through a pipe (the only safe
    // thing to do inside a signal handler is to write a byte).
    if (::pipe(signalPipe) != 0)
        fail(u"cannot create the signal pipe"_s);
    // SIGUSR1 toggles the freeze the same way.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // Empty until the home exists; the notifier lambda captures it by reference, so the later
    // assignment is seen, and the notifier only fires once exec runs.
    std::function<void()> toggleFreeze;
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&toggleFreeze] {
        char byte = 0;
        // One byte per activation; a failed read or any byte other than 2 ends the event loop, and
        // so does byte 2 while toggleFreeze is still empty.
        if (::read(signalPipe[0], &byte, 1) == 1 && byte == 2 && toggleFreeze)
            toggleFreeze();
        else
            QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by one of these signals resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"A simulated Home Assistant server on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"Port to listen on (0: any free port)."_s, u"p"_s, u"0"_s);
    const QCommandLineOption token(u"token"_s, u"The long-lived access token clients must present."_s, u"t"_s);
    const QCommandLineOption entities(u"entities"_s, u"Serve this many generated entities."_s, u"n"_s);
    const QCommandLineOption rate(u"changes-per-second"_s, u"State changes pushed per second."_s, u"r"_s);
    const QCommandLineOption customerPort(
        u"customer-port"_s, u"Also run the customer service on this port (0: any free port)."_s, u"p"_s);
    const QCommandLineOption demoEmail(u"demo-email"_s,
        u"The customer service's demo account (default demo@quillane.test)."_s, u"e"_s, u"demo@quillane.test"_s);
    const QCommandLineOption demoHomeUrl(u"demo-home-url"_s,
        u"Point the demo system at this Home Assistant address (http or https) instead of the simulated home; its "
        u"token is read from the environment variable QUILLANE_DEMO_HOME_TOKEN."_s,
        u"url"_s);
    const QCommandLineOption units(u"unit-system"_s,
        u"The unit system the home reports: metric (°C, the default) or us_customary (°F)."_s, u"units"_s, u"metric"_s);
    const QCommandLineOption statesFault(u"states-fault"_s,
        u"Make /api/states misbehave: endless (a body that never ends, sent as fast as the client takes it) or "
        u"trickle (the body one byte a second)."_s,
        u"fault"_s);
    const QCommandLineOption handshakeFault(u"handshake-fault"_s,
        u"Make the WebSocket misbehave before it is authenticated: silent (nothing after the handshake), "
        u"no-auth-ok (the token is never answered) or refuse-upgrade (the upgrade answered 400)."_s,
        u"fault"_s);
    const QCommandLineOption webSocketFault(u"websocket-fault"_s,
        u"Make every WebSocket misbehave after \"auth_required\", reading nothing more: ping-flood (pings as fast "
        u"as the client takes them) or endless-continuation (a message whose continuation frames never end)."_s,
        u"fault"_s);
    parser.addOptions({ port, token, entities, rate, customerPort, demoEmail, demoHomeUrl, units, statesFault,
        handshakeFault, webSocketFault });
    parser.process(app);

    bool ok = false;
    // toUInt fails on negative or non-numeric text; values above 65535 are rejected because the
    // port is narrowed to quint16 later.
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535)
        fail(u"--port needs a number from 0 to 65535"_s);

    // Unit system, token, entities and faults are all set on the home before it starts listening.
    simhome::SimHome home;
    const QString unitSystem = parser.value(units);
    // Any value other than the two known ones ends the program.
    if (unitSystem == u"us_customary"_s)
        home.setUnitSystem(simhome::SimHome::UnitSystem::usCustomary);
    else if (unitSystem != u"metric"_s)
        fail(u"--unit-system needs metric or us_customary"_s);
    if (parser.isSet(token))
        home.setToken(parser.value(token));
    if (parser.isSet(entities)) {
        const int count = parser.value(entities).toInt(&ok);
        if (!ok || count < 0)
            fail(u"--entities needs a count"_s);
        // A count of 0 is accepted.
        home.generateEntities(count);
    }
    if (parser.isSet(statesFault)) {
        const QString fault = parser.value(statesFault);
        if (fault == u"endless"_s)
            home.faults().endlessHttp(u"/api/states"_s);
        else if (fault == u"trickle"_s)
            home.faults().trickleHttp(u"/api/states"_s, 1000);
        else
            fail(u"--states-fault needs endless or trickle"_s);
    }
    if (parser.isSet(handshakeFault)) {
        const QString fault = parser.value(handshakeFault);
        if (fault == u"silent"_s)
            home.faults().silentAfterHandshake = true;
        else if (fault == u"no-auth-ok"_s)
            home.faults().withholdAuthOk = true;
        else if (fault == u"refuse-upgrade"_s)
            home.faults().refuseUpgrade();
        else
            fail(u"--handshake-fault needs silent, no-auth-ok or refuse-upgrade"_s);
    }
    // Captures the home by reference, which lives until main returns; each toggle prints "frozen"
    // or "thawed" and flushes, so a process reading stdout sees the change at once.
    toggleFreeze = [&home] {
        home.setFrozen(!home.isFrozen());
        std::printf("%s\n", home.isFrozen() ? "frozen" : "thawed");
        std::fflush(stdout);
    };
    if (parser.isSet(webSocketFault)) {
        const QString fault = parser.value(webSocketFault);
        if (fault == u"ping-flood"_s)
            home.faults().pingFloodWithoutReading = true;
        else if (fault == u"endless-continuation"_s)
            home.faults().endlessContinuationFrames = true;
        else
            fail(u"--websocket-fault needs ping-flood or endless-continuation"_s);
    }
    double changes = 0;
    if (parser.isSet(rate)) {
        // A rate of 0 is accepted and means no changes are started.
        changes = parser.value(rate).toDouble(&ok);
        if (!ok || changes < 0)
            fail(u"--changes-per-second needs a rate"_s);
    }

    // Empty means no customer service; a set value of 0 still means run it on any free port.
    std::optional<uint> customerPortNumber;
    if (parser.isSet(customerPort)) {
        customerPortNumber = parser.value(customerPort).toUInt(&ok);
        if (!ok || *customerPortNumber > 65535)
            fail(u"--customer-port needs a number from 0 to 65535"_s);
    }

    // The home listens first, so baseUrl below carries its real port even when port 0 was given.
    if (!home.listen(quint16(portNumber)))
        fail(u"cannot listen on 127.0.0.1:"_s + QString::number(portNumber));
    std::unique_ptr<simhome::CustomerService> customers;
    if (customerPortNumber) {
        customers = std::make_unique<simhome::CustomerService>();
        // By default the demo system points at this home with this home's token.
        QUrl demoUrl = home.baseUrl();
        QString demoToken = home.token();
        if (parser.isSet(demoHomeUrl)) {
            demoUrl = QUrl(parser.value(demoHomeUrl));
            // With an explicit address, the token comes only from the environment; an empty one
            // ends the program.
            demoToken = qEnvironmentVariable("QUILLANE_DEMO_HOME_TOKEN");
            const QString scheme = demoUrl.scheme();
            if (!demoUrl.isValid() || demoUrl.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
                fail(u"--demo-home-url needs an http or https address"_s);
            if (demoToken.isEmpty())
                fail(u"--demo-home-url needs the token in QUILLANE_DEMO_HOME_TOKEN"_s);
        }
        customers->addDemoAccount(parser.value(demoEmail), demoUrl, demoToken);
        if (!customers->listen(quint16(*customerPortNumber)))
            fail(u"cannot listen on 127.0.0.1:"_s + QString::number(*customerPortNumber));
    }
    // Changes start only after both servers are listening.
    if (changes > 0)
        home.startChanges(changes);
    // The addresses are flushed to stdout so a parent process can learn the ports when 0 was
    // given.
    std::printf("listening on %s\n", qUtf8Printable(home.baseUrl().toString()));
    if (customers)
        std::printf("customer service on %s\n", qUtf8Printable(customers->baseUrl().toString()));
    std::fflush(stdout);

    // Once the event loop ends, the customer service closes before the home.
    const int code = QCoreApplication::exec();
    if (customers)
        customers->close();
    home.close();
    return code;
}
