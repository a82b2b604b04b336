#include "connected_client.h"

#include "services/home_assistant_service.h"
#include "simhome/simhome.h"
#include "task_runner.h"

#include <QDeadlineTimer>
#include <QTest>

quillane::HomeAssistantConfig configOf(const simhome::SimHome &home)
{
    return quillane::HomeAssistantConfig { home.baseUrl().toString(), home.token() };
}

bool connectToHome(quillane::HomeAssistantService &client, const simhome::SimHome &home)
{
    // Connected once this client's own subscription has reached the home (other
    // clients of the same home may have subscribed before).
    const qsizetype subscribed = home.framesOfType(QStringLiteral("subscribe_events")).size();
    if (!runTask(client.connect(configOf(home))).succeeded())
        return false;
    QDeadlineTimer deadline(30000); // a bound for a broken run; the wait ends when connected
    while (!deadline.hasExpired()
        && (!client.isConnected() || home.framesOfType(QStringLiteral("subscribe_events")).size() <= subscribed))
        QTest::qWait(5);
    return client.isConnected();
}
