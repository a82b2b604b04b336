// A computer without any keyring (no Secret Service on the session bus): the
// credential store says so, and the set-up tells the person in plain words,
// writing the Home Assistant access nowhere else. The session bus is a private
// one of this program, without services.
#include "providers/app_state.h"
#include "services/credential_store.h"
#include "services/preferences_store.h"
#include "simhome/customer_service.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/private_keyring.h"
#include "support/task_runner.h"
#include "support/warnings.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace quillane;
using namespace Qt::StringLiterals;

class TestWithoutKeyring : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> _bus;
    std::unique_ptr<AppStateFixture> f;

private Q_SLOTS:
    void initTestCase()
    {
        _bus = std::make_unique<PrivateKeyring>(PrivateKeyring::Keyring::none);
        QVERIFY2(_bus->failure().isEmpty(), qPrintable(_bus->failure()));
    }

    void init()
    {
        failOnUnexpectedWarnings({ u"Error saving settings"_s, u"Error loading settings"_s });
        f = std::make_unique<AppStateFixture>();
        if (!f->ready())
            QFAIL(qPrintable(f->problem()));
    }

    void cleanup() { f.reset(); }

    void theStoreSaysThereIsNoKeyring()
    {
        KeychainCredentialStore store(u"QuillaneNoKeyring"_s);
        const Outcome<void> write = runTask(store.writeSecret(u"entry"_s, u"secret-1"_s));
        QVERIFY(write.failed());
        QCOMPARE(write.errorText(), u"No system keyring is available"_s);
        QVERIFY(NoKeyringError::matches(std::make_exception_ptr(NoKeyringError())));
        QVERIFY(runTask(store.readSecret(u"entry"_s)).failed());
    }

    void theSetUpSaysSoAndWritesNothing()
    {
        QVERIFY(f->signInNewAccount());
        AppState &state
            = f->makeState(AppStateFixture::Options { .signIn = false, .startUp = false, .systemKeyring = true });
        runTask(state.loadSettings());
        runTask(state.autoConfigureFirstSystem(), 15000);
        QCOMPARE(state.errorMessage(), u"No system keyring is available to keep the Home Assistant access"_s);
        QVERIFY(!state.isLoading());
        QVERIFY(!state.settings()->homeAssistantConfig());
        QCOMPARE(f->home().connectedClients(), 0);
        // Nothing of the access is kept in the clear.
        QVERIFY(!f->preferences().contains(u"app_settings"_s));
        QFile file(f->preferences().filePath());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!file.readAll().contains(f->home().token().toUtf8()));

        // "Try Again" runs the set-up again, with the same plain answer.
        runTask(state.retryAutoConfiguration(), 15000);
        QCOMPARE(state.errorMessage(), u"No system keyring is available to keep the Home Assistant access"_s);
    }
};

QTEST_GUILESS_MAIN(TestWithoutKeyring)
#include "test_without_keyring.moc"
