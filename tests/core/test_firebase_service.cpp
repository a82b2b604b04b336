/*
 * Tests FirebaseService against fakes and, when one is reachable, a local auth emulator. FakeAuth
 * answers requests with fixed credentials or a chosen exception and records every call.
 * FakeCloudApp records the options it was given and can fail during initialisation or when asked
 * for its client. Tests of the shared instance depend on QtTest running slots in declaration
 * order: first before any initialisation, then failing and succeeding initialisation, with
 * PluginRegistrar::resetInstance between them. Other tests build their own FirebaseService around
 * a given client, or around the host's real plugins held in a local registrar.
 */
#include "plugins/host_plugins.h"
#include "services/firebase_service.h"
#include "support/auth_emulator.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_result.h"
#include "support/warnings.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <stdexcept>

using namespace quillane;

namespace {

// An authentication client that answers as told and records what it was asked.
class FakeAuth : public AccountAuthPlugin {
public:
    // A state published on this broadcaster reaches every stream handed out by authStateChanges.
    AuthStateBroadcaster states;
    AuthState user;
    // One exception is shared by sign-in, sign-up and the reset request. signOut and getIdToken
    // ignore it.
    std::exception_ptr failure; // thrown by the three requests when set
    QStringList calls;

    AuthState currentUser() const override { return user; }
    std::unique_ptr<AuthStateStream> authStateChanges() override { return states.subscribe(); }

    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override
    {
        // The call is recorded before the failure check, so failing requests also appear in calls,
        // with their exact arguments.
        calls << QStringLiteral("signIn|") + email + QLatin1Char('|') + password;
        if (failure)
            std::rethrow_exception(failure);
        // Sign-in gives uid-1 with the last field false. Sign-up gives uid-2 with true, which is
        // read back later as isNewUser.
        co_return UserCredential { AuthUser { QStringLiteral("uid-1"), email }, QStringLiteral("password"), false };
    }
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) override
    {
        calls << QStringLiteral("signUp|") + email + QLatin1Char('|') + password;
        if (failure)
            std::rethrow_exception(failure);
        co_return UserCredential { AuthUser { QStringLiteral("uid-2"), email }, QStringLiteral("password"), true };
    }
    QCoro::Task<> sendPasswordResetEmail(QString email) override
    {
        calls << QStringLiteral("reset|") + email;
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    QCoro::Task<> signOut() override
    {
        calls << QStringLiteral("signOut");
        co_return;
    }
    QCoro::Task<QString> getIdToken(bool) override { co_return QStringLiteral("id-token"); }
};

// The app plugin that FirebaseService::initialize finds in the registrar. Each of its two steps
// can be made to fail on its own.
class FakeCloudApp : public CloudAppPlugin {
public:
    std::shared_ptr<FakeAuth> client = std::make_shared<FakeAuth>();
    std::exception_ptr initFailure;
    std::exception_ptr authFailure;
    std::optional<FirebaseOptions> received;

    QCoro::Task<> initializeApp(FirebaseOptions options) override
    {
        // The options are stored before the failure check, so received shows what was passed even
        // when initialisation fails.
        received = options;
        if (initFailure)
            std::rethrow_exception(initFailure);
        co_return;
    }
    // The app counts as initialised only after it received options and no initFailure is set.
    bool isInitialized() const override { return received && !initFailure; }
    std::shared_ptr<AccountAuthPlugin> auth() override
    {
        if (authFailure)
            std::rethrow_exception(authFailure);
        return client;
    }
};

// request() picks the operation by name, and any name other than signIn or signUp is the reset.
// The reset returns an empty credential so that one loop can treat all three requests alike.
QCoro::Task<UserCredential> request(FirebaseService &service, QString operation, QString email, QString password)
{
    if (operation == QLatin1String("signIn"))
        co_return co_await service.signInWithEmailAndPassword(email, password);
    if (operation == QLatin1String("signUp"))
        co_return co_await service.createUserWithEmailAndPassword(email, password);
    co_await service.sendPasswordResetEmail(email);
    co_return UserCredential();
}

// statesOf() takes the first argument of each recorded changed emission as an AuthState, in
// emission order.
QList<AuthState> statesOf(const QSignalSpy &spy)
{
    QList<AuthState> states;
    for (const QList<QVariant> &arguments : spy)
        states << arguments.at(0).value<AuthState>();
    return states;
}

// Every request meant to pass the password check uses this password. Rows that test rejection pass
// a different one.
const QString password = QStringLiteral("correct-horse-2");

} // namespace

// The shared instance is kept across tests, so the order of the slots below matters.
class TestFirebaseService : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;

    // The host's real plugins on the emulator, in a registrar of their own.
    std::shared_ptr<AccountAuthPlugin> realClient(PluginRegistrar &registrar, FirebaseAuthConfig config)
    {
        // realClient() registers the host plugins into the caller's registrar, with in-memory
        // credentials and the given auth config. It initialises the app with the service's own
        // options and returns the app's auth client.
        HostPluginOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.auth = std::move(config);
        registerHostPlugins(registrar, options);
        const auto app = registrar.find<CloudAppPlugin>();
        finish(app->initializeApp(FirebaseService::firebaseOptions()));
        return app->auth();
    }

private Q_SLOTS:
    void init()
    {
        // Only warnings starting with these prefixes are allowed. These are the lines that failed
        // initialisation and failed requests write.
        failOnUnexpectedWarnings({ QStringLiteral("Firebase.initializeApp failed"),
            QStringLiteral("FirebaseAuth.instance access failed: "), QStringLiteral("[FirebaseAuth] Request ") });
    }
    void initTestCase()
    {
        logging::install();
        // Clearing the shared registrar first ensures that no plugin is registered when
        // beforeInitialize runs.
        PluginRegistrar::resetInstance();
        const QString address = AuthEmulator::address();
        // An empty address means no emulator is available. The emulator tests then fail with
        // missingReason instead of being skipped.
        if (!address.isEmpty())
            _emulator = std::make_unique<AuthEmulator>(address);
    }

    void cleanupTestCase()
    {
        PluginRegistrar::resetInstance();
        // Accounts the emulator helper created are deleted once all tests are done.
        if (_emulator)
            _emulator->deleteOwnAccounts();
    }

    // The shared instance first: nothing has initialised it yet.

    void theFactoryGivesOneInstance() { QCOMPARE(&FirebaseService::instance(), &FirebaseService::instance()); }

    void beforeInitialize()
    {
        FirebaseService &service = FirebaseService::instance();
        QVERIFY(!service.authClient());
        QCOMPARE(service.currentUser(), AuthState());

        // The stream from a service without a client emits a single null state and then ends.
        const auto stream = service.authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        QSignalSpy ended(stream.get(), &AuthStateStream::ended);
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(statesOf(states), QList<AuthState> { std::nullopt });

        const QString email = QStringLiteral("a@b.test");
        // Each of the three requests fails with the same text before initialisation. signOut gives
        // an empty failure text, meaning it completes without error.
        QCOMPARE(
            failureOf(service.signInWithEmailAndPassword(email, password)), QStringLiteral("Firebase not initialized"));
        QCOMPARE(failureOf(service.createUserWithEmailAndPassword(email, password)),
            QStringLiteral("Firebase not initialized"));
        QCOMPARE(failureOf(service.sendPasswordResetEmail(email)), QStringLiteral("Firebase not initialized"));
        QCOMPARE(failureOf(service.signOut()), QString());
    }

    void initializeFailures_data()
    {
        // The step where the fake app throws. The value "none" leaves the registrar empty.
        QTest::addColumn<QString>("failingStep"); // "none": no app plugin at all
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logLine");

        // With no plugin registered, the error reads "Exception: " plus its message, and it is
        // logged once with the initializeApp prefix.
        QTest::newRow("no app plugin") << "none"
                                       << ""
                                       << ""
                                       << "Exception: No CloudAppPlugin is registered"
                                       << "Firebase.initializeApp failed: Exception: No CloudAppPlugin is registered";
        // The app's own errors pass on unchanged.
        QTest::newRow("app fails") << "initializeApp"
                                   << "invalid-options"
                                   << "The options lack apiKey."
                                   << "[core/invalid-options] The options lack apiKey."
                                   << "Firebase.initializeApp failed: [core/invalid-options] The options lack apiKey.";
        QTest::newRow("no client") << "auth"
                                   << "no-app"
                                   << "No app."
                                   << "[core/no-app] No app."
                                   << "FirebaseAuth.instance access failed: [core/no-app] No app.";
    }

    void initializeFailures()
    {
        QFETCH(QString, failingStep);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        PluginRegistrar::resetInstance();
        if (failingStep != QLatin1String("none")) {
            auto app = std::make_shared<FakeCloudApp>();
            const auto failure = std::make_exception_ptr(PluginError(QStringLiteral("core"), code, message));
            (failingStep == QLatin1String("auth") ? app->authFailure : app->initFailure) = failure;
            PluginRegistrar::instance().registerPlugin(app);
        }
        LogCapture log;

        // The PluginError surfaces as "[core/code] message", unchanged by the service.
        QCOMPARE(failureOf(FirebaseService::initialize()), error);

        QVERIFY2(log.containsLine(logLine), qPrintable(log.dump()));
        // Exactly one " failed: " line is expected, so the failure must not be logged again
        // further up.
        QCOMPARE(log.count(QStringLiteral(" failed: ")), 1);
        // After any failure, the shared instance still has no client.
        QVERIFY(!FirebaseService::instance().authClient());
        // The reset keeps this fake app away from the tests that follow.
        PluginRegistrar::resetInstance();
    }

    void initializeTakesTheAppsClient()
    {
        auto app = std::make_shared<FakeCloudApp>();
        PluginRegistrar::instance().registerPlugin(app);

        // An empty failure text means initialize succeeded.
        QCOMPARE(failureOf(FirebaseService::initialize()), QString());

        const FirebaseOptions options = FirebaseService::firebaseOptions();
        QVERIFY(!options.apiKey.isEmpty() && !options.appId.isEmpty() && !options.projectId.isEmpty());
        // The app must receive exactly the options that firebaseOptions() builds, and those
        // options must have all three identifiers filled in.
        QCOMPARE(app->received, std::optional<FirebaseOptions>(options));
        FirebaseService &service = FirebaseService::instance();
        // The service holds the very client object the app returned, not a copy.
        QVERIFY(service.authClient() == app->client);

        const AuthUser user { QStringLiteral("uid-9"), QStringLiteral("nine@b.test") };
        // currentUser is read through the client on each call, so setting the fake's user changes
        // the service's answer at once.
        app->client->user = user;
        QCOMPARE(service.currentUser(), AuthState(user));
        const auto stream = service.authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        // A state published by the client reaches the service's stream. QTRY waits for delivery.
        app->client->states.publish(user);
        QTRY_COMPARE(statesOf(states), QList<AuthState> { user });
        PluginRegistrar::resetInstance();
    }

    // Instances around a given client.

    void authErrorsBecomeSentences_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // When false, the AuthError carries std::nullopt instead of the message.
        QTest::addColumn<bool>("hasMessage");
        QTest::addColumn<QString>("sentence");

        QTest::newRow("user-not-found") << "user-not-found"
                                        << "m" << true << "No user found with this email.";
        QTest::newRow("wrong-password") << "wrong-password"
                                        << "m" << true << "Incorrect password.";
        QTest::newRow("email-already-in-use") << "email-already-in-use"
                                              << "m" << true << "An account already exists with this email.";
        QTest::newRow("invalid-email") << "invalid-email"
                                       << "m" << true << "Invalid email address.";
        QTest::newRow("weak-password") << "weak-password"
                                       << "m" << true << "Password is too weak.";
        QTest::newRow("user-disabled") << "user-disabled"
                                       << "m" << true << "This account has been disabled.";
        QTest::newRow("too-many-requests") << "too-many-requests"
                                           << "m" << true << "Too many requests. Please try again later.";
        // A code without a sentence of its own becomes "Authentication error: " followed by the
        // message. The last two rows give the message itself and "null" when there is none.
        QTest::newRow("other code") << "invalid-credential"
                                    << "The email address or the password is incorrect." << true
                                    << "Authentication error: The email address or the password is incorrect.";
        QTest::newRow("other code, no message") << "internal-error"
                                                << "" << false << "Authentication error: null";
        QTest::newRow("network") << "network-request-failed"
                                 << "A network error has occurred." << true
                                 << "Authentication error: A network error has occurred.";
    }

    void authErrorsBecomeSentences()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, hasMessage);
        QFETCH(QString, sentence);
        auto client = std::make_shared<FakeAuth>();
        client->failure
            = std::make_exception_ptr(AuthError(code, hasMessage ? std::optional<QString>(message) : std::nullopt));
        // A service built around a given client, without the registrar or the shared instance.
        FirebaseService service(client);

        // All three requests must turn the same error into the same sentence.
        for (const QString &operation : { QStringLiteral("signIn"), QStringLiteral("signUp"), QStringLiteral("reset") })
            QCOMPARE(failureOf(request(service, operation, QStringLiteral("a@b.test"), password)), sentence);
    }

    void otherErrorsPassUnchanged()
    {
        auto client = std::make_shared<FakeAuth>();
        FirebaseService service(client);

        // A non-auth error keeps its own text, "Exception: " plus its message.
        client->failure = std::make_exception_ptr(AppError::exception(QStringLiteral("Socket closed")));
        QCOMPARE(failureOf(service.signInWithEmailAndPassword(QStringLiteral("a@b.test"), password)),
            QStringLiteral("Exception: Socket closed"));

        client->failure = std::make_exception_ptr(std::runtime_error("connection reset"));
        // A std::runtime_error must come out of the task as the same type with the same what()
        // text, not wrapped in another error.
        const std::exception_ptr thrown
            = exceptionOf(service.createUserWithEmailAndPassword(QStringLiteral("a@b.test"), password));
        try {
            std::rethrow_exception(thrown);
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("connection reset"));
        } catch (...) {
            QFAIL("not the client's error");
        }

        // A PluginError with a code is not turned into a sentence. Its missing message prints as
        // "null".
        client->failure
            = std::make_exception_ptr(PluginError(QStringLiteral("core"), QStringLiteral("x"), std::nullopt));
        QCOMPARE(
            failureOf(service.sendPasswordResetEmail(QStringLiteral("a@b.test"))), QStringLiteral("[core/x] null"));
    }

    void argumentsPassUnchanged()
    {
        auto client = std::make_shared<FakeAuth>();
        FirebaseService service(client);
        // Leading and trailing spaces and mixed case must reach the client untouched, since the
        // recorded calls are compared against these exact strings.
        const QString email = QStringLiteral(" Mixed.Case@B.test ");
        const QString spaced = QStringLiteral(" pass word ");

        const UserCredential signedIn = valueOf(service.signInWithEmailAndPassword(email, spaced));
        const UserCredential created = valueOf(service.createUserWithEmailAndPassword(email, spaced));
        finish(service.sendPasswordResetEmail(email));
        finish(service.signOut());

        QCOMPARE(client->calls,
            (QStringList { QStringLiteral("signIn|") + email + QLatin1Char('|') + spaced,
                QStringLiteral("signUp|") + email + QLatin1Char('|') + spaced, QStringLiteral("reset|") + email,
                QStringLiteral("signOut") }));
        QCOMPARE(signedIn.user.uid, QStringLiteral("uid-1"));
        QVERIFY(created.isNewUser);
        // logging::sanitize maps this password to "[redacted]".
        QCOMPARE(logging::sanitize(spaced), QStringLiteral("[redacted]"));
    }

    // The real client on the Auth Emulator.

    void emulatorErrorsBecomeSentences_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("account"); // "none", "existing" or "disabled"
        // An empty email gives a fresh address for each row, so rows never share an account.
        QTest::addColumn<QString>("email"); // empty: the account's address
        QTest::addColumn<QString>("usedPassword");
        QTest::addColumn<QString>("sentence");

        QTest::newRow("unknown address") << "signIn"
                                         << "none"
                                         << "" << password << "No user found with this email.";
        QTest::newRow("wrong password") << "signIn"
                                        << "existing"
                                        << ""
                                        << "not-the-password"
                                        << "Incorrect password.";
        QTest::newRow("address taken") << "signUp"
                                       << "existing"
                                       << "" << password << "An account already exists with this email.";
        QTest::newRow("malformed address") << "signIn"
                                           << "none"
                                           << "not-an-address" << password << "Invalid email address.";
        QTest::newRow("weak password") << "signUp"
                                       << "none"
                                       << ""
                                       << "123"
                                       << "Password is too weak.";
        QTest::newRow("disabled account") << "signIn"
                                          << "disabled"
                                          << "" << password << "This account has been disabled.";
        // The emulator's answer has no sentence of its own, so it falls back to "Authentication
        // error: " followed by its message.
        QTest::newRow("empty password") << "signIn"
                                        << "existing"
                                        << ""
                                        << ""
                                        << "Authentication error: A password must be provided.";
        // A reset mail to an unknown address maps to the same sentence as a sign-in to an unknown
        // address.
        QTest::newRow("reset mail, unknown address") << "reset"
                                                     << "none"
                                                     << ""
                                                     << ""
                                                     << "No user found with this email.";
    }

    void emulatorErrorsBecomeSentences()
    {
        // A missing emulator is reported as a failure rather than a skip.
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        QFETCH(QString, operation);
        QFETCH(QString, account);
        QFETCH(QString, email);
        QFETCH(QString, usedPassword);
        QFETCH(QString, sentence);
        const QString address = email.isEmpty() ? _emulator->newEmail(QStringLiteral("sentence")) : email;
        _emulator->prepareAccount(account, address, password);
        // A registrar of its own keeps the real plugins out of the shared instance.
        PluginRegistrar registrar;
        FirebaseService service(realClient(registrar, FirebaseAuthConfig::emulator(_emulator->hostAndPort())));

        QCOMPARE(failureOf(request(service, operation, address, usedPassword)), sentence);
        // A failed request leaves no user signed in.
        QCOMPARE(service.currentUser(), AuthState());
    }

    void emulatorAccountLifecycle()
    {
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        PluginRegistrar registrar;
        FirebaseService service(realClient(registrar, FirebaseAuthConfig::emulator(_emulator->hostAndPort())));
        // The stream is opened before any request, so it records the whole sequence.
        const auto stream = service.authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        const QString email = _emulator->newEmail(QStringLiteral("lifecycle"));

        const UserCredential created = valueOf(service.createUserWithEmailAndPassword(email, password));
        QCOMPARE(service.currentUser(), AuthState(created.user));
        finish(service.signOut());
        QCOMPARE(service.currentUser(), AuthState());
        const UserCredential signedIn = valueOf(service.signInWithEmailAndPassword(email, password));
        QCOMPARE(signedIn.user, created.user);
        finish(service.sendPasswordResetEmail(email));

        QCOMPARE(signedIn.user.email, email);
        // The emulator must have recorded exactly one reset mail for this fresh address.
        QCOMPARE(_emulator->passwordResetCount(email), 1);
        // The expected states are: null at first, the new user after sign-up, null after sign-out,
        // and the same user after sign-in. QTRY waits for queued emissions.
        QTRY_COMPARE(statesOf(states), (QList<AuthState> { std::nullopt, created.user, std::nullopt, signedIn.user }));
    }

    void anUnreachableServerIsAnAuthenticationError()
    {
        // The client reports a request without an answer as "network-request-failed".
        quint16 port = 0;
        {
            // The server listens on a free local port and closes when it leaves scope. This test
            // then connects to that port with nothing listening.
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            port = gone.serverPort();
        }
        PluginRegistrar registrar;
        FirebaseService service(
            realClient(registrar, FirebaseAuthConfig::emulator(QStringLiteral("127.0.0.1:") + QString::number(port))));

        // The client's network-request-failed code has no sentence of its own, so its message
        // follows "Authentication error: ".
        QCOMPARE(failureOf(service.signInWithEmailAndPassword(QStringLiteral("a@b.test"), password)),
            QStringLiteral("Authentication error: A network error (such as timeout, interrupted connection or "
                           "unreachable host) has occurred."));
    }

    // Last: the shared instance with the host's plugins, as the application starts.
    void initializeWithTheHostPlugins()
    {
        if (!_emulator)
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        // The real host plugins are registered into the shared registrar, as at application start,
        // and the shared instance is then initialised from them.
        PluginRegistrar::resetInstance();
        HostPluginOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.auth = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        registerHostPlugins(PluginRegistrar::instance(), options);

        QCOMPARE(failureOf(FirebaseService::initialize()), QString());

        FirebaseService &service = FirebaseService::instance();
        // The service's client is the same AccountAuthPlugin that the registrar holds.
        QVERIFY(service.authClient() == PluginRegistrar::instance().find<AccountAuthPlugin>());
        QCOMPARE(service.currentUser(), AuthState());
        const auto stream = service.authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        // A newly opened stream starts with the null state of a signed-out client.
        QTRY_COMPARE(statesOf(states), QList<AuthState> { std::nullopt });
        const UserCredential created
            = valueOf(service.createUserWithEmailAndPassword(_emulator->newEmail(QStringLiteral("shared")), password));
        // A sign-up made through the shared instance is visible to every later caller of
        // instance().
        QCOMPARE(FirebaseService::instance().currentUser(), AuthState(created.user));
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestFirebaseService)
#include "test_firebase_service.moc"
