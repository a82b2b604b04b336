#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

// Called first in every test program's init(): a Qt warning that the test
// function has not announced with QTest::ignoreMessage fails it, so a
// "QObject::connect: No such signal", a painter's complaint or a new warning
// of the application's own log is a fault, not noise. `expected` names the
// lines (by how they begin) that this program's tests bring about on purpose
// and that may come any number of times: a refused connection's retries, a
// failure the test provokes. The offscreen platform's "This plugin does not
// support ..." lines are never faults of this program.
inline void failOnUnexpectedWarnings(const QStringList &expected = {})
{
    QStringList allowed { QRegularExpression::escape(QStringLiteral("This plugin does not support ")) };
    for (const QString &start : expected)
        allowed << QRegularExpression::escape(start);
    // Every warning whose text does not begin with an allowed start.
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("^(?!(?:") + allowed.join(QLatin1Char('|')) + QStringLiteral(")).*"),
            QRegularExpression::DotMatchesEverythingOption));
}

// What an application state on the simulated home and customer service logs
// when a peer is slow, goes away or is stopped at a test's end: a retried
// connection, a request, webhook or position report cut off in flight, a
// registry fetch that finds the channel already gone, the platform without a
// watch link. Programs that run an application state pass these with their own:
//   failOnUnexpectedWarnings(appStateConnectionLines() + QStringList { ... });
inline QStringList appStateConnectionLines()
{
    return { QStringLiteral("Error initializing Watch Connectivity: "), QStringLiteral("Connection attempt "),
        QStringLiteral("WebSocket error: "), QStringLiteral("The WebSocket was not authenticated within "),
        QStringLiteral("No answer to the WebSocket ping within "),
        QStringLiteral("[AppState] The connection to Home Assistant was lost; reconnecting"),
        QStringLiteral("[AppState] Error during reconnection"), QStringLiteral("Error sending webhook: "),
        QStringLiteral("Error fetching entity area map via WebSocket: "),
        QStringLiteral("Not connected to WebSocket, cannot fetch registries"),
        QStringLiteral("Could not read the home's unit system: "),
        QStringLiteral("[AutoRefresh] Error refreshing entities: "),
        QStringLiteral("[Notifications] Error refreshing notifications: "),
        QStringLiteral("[QuillaneApiService] Error saving dashboard config"),
        QStringLiteral("Failed to sync dashboard config online"), QStringLiteral("Error fetching system list: "),
        QStringLiteral("Error sending location to Home Assistant"),
        QStringLiteral("[LocationService] Error sending periodic location (attempt "),
        QStringLiteral("[LocationService] Error updating tracker entities") };
}
