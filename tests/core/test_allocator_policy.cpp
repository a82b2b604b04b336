// The program's allocator policy: a full load of a home's states reuses the
// memory the previous load freed, instead of faulting in new pages each time.
#include "services/home_assistant_service.h"
#include "simhome/state_generator.h"
#include "support/warnings.h"
#include "utils/allocator_policy.h"

#include <QJsonDocument>
#include <QtTest>

#include <sys/resource.h>

using namespace quillane;

namespace {

// The page faults this thread took so far (those served without reading a disk).
long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The page faults one load of the body takes, its entities freed at the end.
long faultsOfOneLoad(const QByteArray &body)
{
    const long before = minorFaults();
    const qsizetype entities = HomeAssistantService::decodeStates(body).size();
    const long faults = minorFaults() - before;
    return entities > 0 ? faults : -1;
}

} // namespace

class TestAllocatorPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { applyAllocatorPolicy(); }

    void init() { failOnUnexpectedWarnings(); }

    void aLoadReusesTheMemoryOfTheLoadBefore()
    {
        const QByteArray body = QJsonDocument(simhome::generateStates(5000)).toJson(QJsonDocument::Compact);
        // The first load of the run fills the heap with pages of its own.
        const long first = faultsOfOneLoad(body);
        QVERIFY2(first > 200, qPrintable(QStringLiteral("the first load took only %1 page faults").arg(first)));
        // The next loads find those pages again.
        for (int load = 0; load < 3; ++load) {
            const long again = faultsOfOneLoad(body);
            QVERIFY2(again >= 0 && again * 10 < first,
                qPrintable(
                    QStringLiteral("load %1 took %2 page faults, the first %3").arg(load).arg(again).arg(first)));
        }
    }
};

QTEST_GUILESS_MAIN(TestAllocatorPolicy)
#include "test_allocator_policy.moc"
