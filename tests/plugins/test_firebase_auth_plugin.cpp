/*
 * Tests the Firebase sign-in plugin against an auth emulator and, where the emulator cannot give
 * the wanted answer, against a loopback HTTP responder scripted per test. Before each test, init
 * makes an empty memory credential store and a plugin on the emulator that is already started. Its
 * clock reads _now, so a test can age tokens by moving that field. outcomeOf turns how a task
 * ended into plain fields and statesOf turns a signal spy into the list of auth states. From these
 * the tests check the current user, the secrets kept under the refresh-token and user entries, the
 * order of states on the stream, and what reached the log.
 */
#include "plugins/firebase_app_plugin.h"
#include "plugins/firebase_auth_plugin.h"
#include "support/auth_emulator.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/task_result.h"
#include "support/warnings.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace quillane;

namespace {

// The one password the accounts use; brokenOrMissingAnswers also checks that it goes out in the
// request and never reaches the log.
const QString password = QStringLiteral("correct-horse-1");
// The store keys the plugin writes, so a test can look into _store->secrets directly.
const QString entry = FirebaseAuthPlugin::refreshTokenEntry;
const QString userEntry = FirebaseAuthPlugin::userEntry;

// How an operation ended: success, an AuthError, or another error's text.
struct AuthOutcome {
    bool succeeded = false;
    // Filled only when the task ended with an AuthError; message stays an empty optional
    // otherwise, which serverErrorsBecomeClientCodes tells apart from an empty sentence.
    QString code;
    std::optional<QString> message;
    QString otherError;
};

// A null exception pointer means the task ended normally. Otherwise it is rethrown only to sort it
// by type: the AuthError handler must come before catch (...) or every failure would land in
// otherError. Exactly one of succeeded, code (with message) or otherError ends up filled.
template <typename T> AuthOutcome outcomeOf(QCoro::Task<T> task)
{
    AuthOutcome outcome;
    const std::exception_ptr error = exceptionOf(std::move(task));
    if (!error) {
        outcome.succeeded = true;
        return outcome;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &authError) {
        outcome.code = authError.code();
        outcome.message = authError.message();
    } catch (...) {
        outcome.otherError = errorText(std::current_exception());
    }
    return outcome;
}

// The e-mail address inside an ID token (the emulator's tokens are unsigned JWTs).
QString emailInToken(const QString &token)
{
    // A token with no dot yields an empty string, which no test address equals.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    // The payload is base64url without padding, hence both flags; a payload that is not JSON gives
    // an empty object and so an empty address.
    const QByteArray payload = QByteArray::fromBase64(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QJsonDocument::fromJson(payload).object().value(QStringLiteral("email")).toString();
}

// Wraps app.auth() in a coroutine so that a throw from it is held by the task and reaches
// outcomeOf, instead of leaving the test function.
QCoro::Task<> authOf(FirebaseAppPlugin &app)
{
    app.auth();
    co_return;
}

// The first argument of each emission, in the order the spy recorded them.
QList<AuthState> statesOf(const QSignalSpy &spy)
{
    QList<AuthState> states;
    for (const QList<QVariant> &arguments : spy)
        states << arguments.at(0).value<AuthState>();
    return states;
}

// A loopback HTTP server that gives every request the same reaction: a fixed
// answer, a closed connection, or silence. It stands in for the server only
// where the emulator cannot produce the answer (rate limiting, broken answers).
class FakeResponder {
public:
    // Answer sends the status and body set by set() and then disconnects; Close aborts the
    // connection without a byte; Hang reads the request and never answers, leaving the client's
    // requestTimeout to end it.
    enum class Reaction { Answer, Close, Hang };

    FakeResponder()
    {
        // Loopback on a port the system picks; hostAndPort reports it.
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                // Parented to the server so accepted sockets go when the responder does.
                socket->setParent(&_server);
                // The socket as context object drops the connection together with the socket.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { onData(socket); });
            }
        });
    }

    // Once the responder is gone nothing listens on this address, which
    // anUnreachableServerIsANetworkError relies on.
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:") + QString::number(_server.serverPort()); }
    // Applies to requests completed from now on; a connection already waiting under Hang is not
    // answered later.
    void set(Reaction reaction, int status = 200, QByteArray body = {})
    {
        _reaction = reaction;
        _status = status;
        _body = std::move(body);
    }
    // The raw bytes, headers and body, of the last complete request; empty while none has
    // completed.
    const QByteArray &lastRequest() const { return _lastRequest; }

private:
    void onData(QTcpSocket *socket)
    {
        // One buffer per socket, since a request can arrive in several reads.
        QByteArray &buffer = _buffers[socket];
        buffer += socket->readAll();
        // Until the blank line after the headers has come, the body length is not known.
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        // Compared in lower case; 15 is the length of "content-length:". For "Content-Length:
        // 42\r" the rest " 42\r" trims to 42. Without the header the body counts as empty.
        for (const QByteArray &line : buffer.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Complete once the headers, the 4 bytes of the blank line and the body are in: with the
        // headers ending at 100 and a length of 42, that is 146 bytes.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        _lastRequest = buffer;
        // Emptied so a further request on the same connection is counted from its own start.
        buffer.clear();
        switch (_reaction) {
        case Reaction::Answer:
            // A status line with a fixed reason word, a JSON content type, the body's exact length
            // and Connection: close, matching the disconnect that follows.
            socket->write("HTTP/1.1 " + QByteArray::number(_status) + " X\r\nContent-Type: application/json\r\n"
                + "Content-Length: " + QByteArray::number(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body);
            socket->disconnectFromHost();
            break;
        case Reaction::Close:
            socket->abort();
            break;
        case Reaction::Hang:
            break;
        }
    }

    QTcpServer _server;
    QHash<QTcpSocket *, QByteArray> _buffers;
    Reaction _reaction = Reaction::Close;
    int _status = 200;
    QByteArray _body;
    QByteArray _lastRequest;
};

} // namespace

class TestFirebaseAuthPlugin : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthEmulator> _emulator;
    // The time the plugin sees through its clock; fixed in init and moved forward by the token
    // tests.
    QDateTime _now;
    std::shared_ptr<MemoryCredentialStore> _store;
    std::shared_ptr<FirebaseAuthPlugin> _plugin;

    // The clock captures this, so a later change to _now is what the plugin reads at its next
    // call.
    FirebaseAuthConfig emulatorConfig()
    {
        FirebaseAuthConfig config = FirebaseAuthConfig::emulator(_emulator->hostAndPort());
        config.clock = [this]() { return _now; };
        return config;
    }

    // A plugin on the emulator with this credential store, started.
    std::shared_ptr<FirebaseAuthPlugin> startedPlugin(std::shared_ptr<CredentialStore> store)
    {
        // Started before it is returned, so a test can sign in with it at once.
        auto plugin = std::make_shared<FirebaseAuthPlugin>(std::move(store), emulatorConfig());
        finish(plugin->start(QStringLiteral("test-key")));
        return plugin;
    }

private Q_SLOTS:
    void initTestCase()
    {
        logging::install();
        const QString address = AuthEmulator::address();
        // Without an emulator address every test would fail, so the run stops here with the
        // reason.
        if (address.isEmpty())
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        _emulator = std::make_unique<AuthEmulator>(address);
    }

    void init()
    {
        failOnUnexpectedWarnings({ QStringLiteral("[FirebaseAuth] Request "),
            QStringLiteral("[FirebaseAuth] The stored sign-in could not be restored: "),
            QStringLiteral("[FirebaseAuth] Could not store the sign-in"),
            QStringLiteral("[FirebaseAuth] The stored sign-in could not be read") });
        // A fixed UTC instant, so token expiries can be compared exactly, such as signedInAt plus
        // 3600 seconds.
        _now = QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC);
        _store = std::make_shared<MemoryCredentialStore>();
        // Each test begins with an empty store and a plugin on the emulator that has already
        // started.
        _plugin = startedPlugin(_store);
    }

    void cleanup()
    {
        // The plugin goes first, releasing its share of the store before the test's own.
        _plugin.reset();
        _store.reset();
    }

    void cleanupTestCase()
    {
        // Cleans up the accounts that this emulator helper made over the run.
        if (_emulator)
            _emulator->deleteOwnAccounts();
    }

    void accountCreationSignsTheUserIn()
    {
        // Subscribed before the account exists, so the first state is nobody (nullopt) and the new
        // user follows.
        const auto stream = _plugin->authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        const QString email = _emulator->newEmail(QStringLiteral("new"));

        const UserCredential credential = valueOf(_plugin->createUserWithEmailAndPassword(email, password));

        QCOMPARE(credential.user.email, email);
        QVERIFY(!credential.user.uid.isEmpty());
        QVERIFY(credential.isNewUser);
        QCOMPARE(credential.providerId, QStringLiteral("password"));
        QCOMPARE(_plugin->currentUser(), AuthState(credential.user));
        // QTRY_COMPARE spins the event loop until the list matches or its bound passes, so states
        // delivered later are still counted.
        QTRY_COMPARE(statesOf(states), (QList<AuthState> { std::nullopt, credential.user }));
        QVERIFY(!_store->secrets.value(entry).isEmpty());
        // Without force the token comes from what the sign-in left, and its payload names the new
        // address.
        QCOMPARE(emailInToken(valueOf(_plugin->getIdToken(false))), email);
    }

    void signInGivesTheAccountsUser()
    {
        const QString email = _emulator->newEmail(QStringLiteral("signin"));
        // Made on the emulator directly, so the plugin's sign-in meets an account it did not
        // create and isNewUser is false.
        const QString uid = _emulator->createAccount(email, password);

        const UserCredential credential = valueOf(_plugin->signInWithEmailAndPassword(email, password));

        QCOMPARE(credential.user, (AuthUser { uid, email }));
        QVERIFY(!credential.isNewUser);
        QCOMPARE(_plugin->currentUser(), AuthState(credential.user));
        QVERIFY(!_store->secrets.value(entry).isEmpty());
        QCOMPARE(emailInToken(valueOf(_plugin->getIdToken(false))), email);
    }

    void serverErrorsBecomeClientCodes_data()
    {
        QTest::addColumn<QString>("operation");
        // prepareAccount sets up the account according to this word before the operation runs.
        QTest::addColumn<QString>("account"); // "none", "existing" or "disabled"
        QTest::addColumn<QString>("email"); // empty: the account's address
        QTest::addColumn<QString>("usedPassword");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message"); // empty: any sentence

        QTest::newRow("unknown address") << "signIn"
                                         << "none"
                                         << "" << password << "user-not-found"
                                         << "";
        QTest::newRow("wrong password") << "signIn"
                                        << "existing"
                                        << ""
                                        << "not-the-password"
                                        << "wrong-password"
                                        << "The password is invalid or the user does not have a password.";
        QTest::newRow("address taken") << "signUp"
                                       << "existing"
                                       << "" << password << "email-already-in-use"
                                       << "The email address is already in use by another account.";
        QTest::newRow("malformed address (sign-in)") << "signIn"
                                                     << "none"
                                                     << "not-an-address" << password << "invalid-email"
                                                     << "The email address is badly formatted.";
        QTest::newRow("malformed address (sign-up)") << "signUp"
                                                     << "none"
                                                     << "not-an-address" << password << "invalid-email"
                                                     << "";
        QTest::newRow("weak password") << "signUp"
                                       << "none"
                                       << ""
                                       << "123"
                                       << "weak-password"
                                       << "Password should be at least 6 characters";
        QTest::newRow("disabled account") << "signIn"
                                          << "disabled"
                                          << "" << password << "user-disabled"
                                          << "The user account has been disabled by an administrator.";
        QTest::newRow("empty password") << "signIn"
                                        << "existing"
                                        << ""
                                        << ""
                                        << "missing-password"
                                        << "A password must be provided.";
        // The reset mail takes only the address; usedPassword plays no part in this row.
        QTest::newRow("reset mail, unknown address") << "reset"
                                                     << "none"
                                                     << ""
                                                     << ""
                                                     << "user-not-found"
                                                     << "";
    }

    void serverErrorsBecomeClientCodes()
    {
        QFETCH(QString, operation);
        QFETCH(QString, account);
        QFETCH(QString, email);
        QFETCH(QString, usedPassword);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // A row with no address gets a fresh one, so no row meets an account left by another.
        const QString address = email.isEmpty() ? _emulator->newEmail(QStringLiteral("error")) : email;
        _emulator->prepareAccount(account, address, password);

        // Any operation other than signIn and signUp sends the reset mail.
        const AuthOutcome outcome = operation == QLatin1String("signIn")
            ? outcomeOf(_plugin->signInWithEmailAndPassword(address, usedPassword))
            : operation == QLatin1String("signUp")
            ? outcomeOf(_plugin->createUserWithEmailAndPassword(address, usedPassword))
            : outcomeOf(_plugin->sendPasswordResetEmail(address));

        // An empty otherError shows that the failure came as an AuthError and not as another
        // exception.
        QCOMPARE(outcome.otherError, QString());
        QCOMPARE(outcome.code, code);
        QVERIFY(outcome.message && !outcome.message->isEmpty());
        if (!message.isEmpty())
            QCOMPARE(*outcome.message, message);
        // A failed operation leaves nobody signed in and puts no refresh token in the store.
        QCOMPARE(_plugin->currentUser(), AuthState());
        QVERIFY(!_store->secrets.contains(entry));
    }

    void passwordResetSendsTheMail()
    {
        const QString email = _emulator->newEmail(QStringLiteral("reset"));
        _emulator->createAccount(email, password);

        const AuthOutcome outcome = outcomeOf(_plugin->sendPasswordResetEmail(email));

        QVERIFY2(outcome.succeeded, qPrintable(outcome.code + outcome.otherError));
        // Exactly one reset mail is recorded by the emulator for the address; the reset signs
        // nobody in.
        QCOMPARE(_emulator->passwordResetCount(email), 1);
        QCOMPARE(_plugin->currentUser(), AuthState());
    }

    void signOutForgetsUserAndTokens()
    {
        const QString email = _emulator->newEmail(QStringLiteral("signout"));
        const UserCredential credential = valueOf(_plugin->createUserWithEmailAndPassword(email, password));
        const auto stream = _plugin->authStateChanges();
        // Subscribed after the sign-up, so the stream opens with the signed-in user and then gives
        // nullopt for the sign-out.
        QSignalSpy states(stream.get(), &AuthStateStream::changed);

        finish(_plugin->signOut());

        QCOMPARE(_plugin->currentUser(), AuthState());
        QVERIFY(!_store->secrets.contains(entry));
        // The sign-out also drops the cached ID token's expiry.
        QVERIFY(!_plugin->idTokenExpiry());
        QTRY_COMPARE(statesOf(states), (QList<AuthState> { credential.user, std::nullopt }));
        // Neither the cached path nor a forced refresh can give a token once nobody is signed in.
        QCOMPARE(outcomeOf(_plugin->getIdToken(false)).code, QStringLiteral("no-current-user"));
        QCOMPARE(outcomeOf(_plugin->getIdToken(true)).code, QStringLiteral("no-current-user"));
    }

    void aSubscriberGetsTheFirstStateAndEveryChange()
    {
        // Subscribed and signed in before the event loop runs: both arrive, in order.
        const auto stream = _plugin->authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        const QString email = _emulator->newEmail(QStringLiteral("stream"));
        const UserCredential first = valueOf(_plugin->createUserWithEmailAndPassword(email, password));
        finish(_plugin->signOut());
        const UserCredential again = valueOf(_plugin->signInWithEmailAndPassword(email, password));
        // Signing in again as the same user is no change.
        valueOf(_plugin->signInWithEmailAndPassword(email, password));

        // Four states and not five: the repeated sign-in as the same user added none.
        QTRY_COMPARE(statesOf(states), (QList<AuthState> { std::nullopt, first.user, std::nullopt, again.user }));
        // A sign-out after them comes through the same stream next: nothing came between.
        finish(_plugin->signOut());
        QTRY_COMPARE(states.size(), 5);
        QCOMPARE(
            statesOf(states), (QList<AuthState> { std::nullopt, first.user, std::nullopt, again.user, std::nullopt }));
    }

    // Tokens last 3600 seconds (checked in the test). With 6 minutes left (3240 s later) the
    // cached token is kept; with 5 minutes left (3300 s) or less it is refreshed, so 300 seconds
    // or less of remaining life counts as near expiry. A forced call refreshes even a fresh token.
    void idTokenIsCachedUntilNearExpiry_data()
    {
        QTest::addColumn<int>("laterSeconds");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("refreshed");

        QTest::newRow("fresh") << 60 << false << false;
        QTest::newRow("fresh, forced") << 60 << true << true;
        QTest::newRow("6 minutes left") << 3600 - 360 << false << false;
        QTest::newRow("5 minutes left") << 3600 - 300 << false << true;
        QTest::newRow("4 minutes left") << 3600 - 240 << false << true;
        QTest::newRow("expired") << 3700 << false << true;
    }

    void idTokenIsCachedUntilNearExpiry()
    {
        QFETCH(int, laterSeconds);
        QFETCH(bool, force);
        QFETCH(bool, refreshed);
        const QString email = _emulator->newEmail(QStringLiteral("token"));
        valueOf(_plugin->createUserWithEmailAndPassword(email, password));
        const QDateTime signedInAt = _now;
        QCOMPARE(_plugin->idTokenExpiry(), std::optional<QDateTime>(signedInAt.addSecs(3600)));

        // Read by the plugin through the clock in emulatorConfig.
        _now = signedInAt.addSecs(laterSeconds);
        const QString token = valueOf(_plugin->getIdToken(force));

        // A refreshed token's life is counted from the new time: 3300 seconds later, the expected
        // expiry is signedInAt plus 6900 seconds.
        const QDateTime expected = refreshed ? _now.addSecs(3600) : signedInAt.addSecs(3600);
        QCOMPARE(_plugin->idTokenExpiry(), std::optional<QDateTime>(expected));
        QCOMPARE(emailInToken(token), email);
        // The log sanitizer blanks the whole ID token.
        QCOMPARE(logging::sanitize(token), QStringLiteral("[redacted]"));
    }

    void theUserIsRestoredAtTheNextStart()
    {
        // The real keyring, as a later run of the application finds it.
        const QString service = QStringLiteral("QuillaneTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto keyring = std::make_shared<KeychainCredentialStore>(service);
        auto first = startedPlugin(keyring);
        const QString email = _emulator->newEmail(QStringLiteral("restore"));
        const UserCredential credential = valueOf(first->createUserWithEmailAndPassword(email, password));
        // The first plugin goes before the second starts, as when the application is run again.
        first.reset();

        // Subscribed before start, so the restored user is the first and only state.
        auto second = std::make_shared<FirebaseAuthPlugin>(keyring, emulatorConfig());
        const auto stream = second->authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        finish(second->start(QStringLiteral("test-key")));

        QCOMPARE(second->currentUser(), AuthState(credential.user));
        QTRY_COMPARE(statesOf(states), QList<AuthState> { credential.user }); // no "signed out" first
        QCOMPARE(emailInToken(valueOf(second->getIdToken(false))), email);

        // Signed out, the next start finds nobody.
        finish(second->signOut());
        second.reset();
        // After the sign-out the keyring holds no refresh token at all.
        QCOMPARE(valueOf(keyring->readSecret(entry)), std::optional<QString>());
        auto third = startedPlugin(keyring);
        QCOMPARE(third->currentUser(), AuthState());
    }

    void aRefusedStoredSignInIsRemoved_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("not a token") << "garbage";
        QTest::newRow("account deleted") << "deleted";
        QTest::newRow("account disabled") << "disabled";
        // The emulator never says so: a scripted token endpoint does.
        QTest::newRow("token expired") << "expired";
    }

    void aRefusedStoredSignInIsRemoved()
    {
        QFETCH(QString, cause);
        // Stays empty for garbage and expired, whose store holds a refresh token but no user
        // entry.
        AuthState storedUser;
        FakeResponder tokenEndpoint;
        FirebaseAuthConfig config = emulatorConfig();
        if (cause == QLatin1String("garbage")) {
            _store->secrets.insert(entry, QStringLiteral("not-a-refresh-token"));
        } else if (cause == QLatin1String("expired")) {
            _store->secrets.insert(entry, QStringLiteral("an-expired-refresh-token"));
            tokenEndpoint.set(FakeResponder::Reaction::Answer, 400,
                R"({"error":{"code":400,"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})");
            // Only token refreshes go to the responder; the other requests still reach the
            // emulator.
            config.tokenUrl = FirebaseAuthConfig::emulator(tokenEndpoint.hostAndPort()).tokenUrl;
        } else {
            // A sign-up through the test's plugin writes both store entries; the account is then
            // deleted or disabled so the stored refresh token is refused.
            const UserCredential credential
                = valueOf(_plugin->createUserWithEmailAndPassword(_emulator->newEmail(cause), password));
            storedUser = credential.user;
            if (cause == QLatin1String("deleted"))
                _emulator->deleteAccount(credential.user.uid);
            else
                _emulator->disableAccount(credential.user.uid);
        }
        QVERIFY(_store->secrets.contains(entry));
        // Started before the new plugin, so the log of its start is captured.
        LogCapture log;

        // A second plugin on the same store, as the next run of the application would find it.
        auto next = std::make_shared<FirebaseAuthPlugin>(_store, config);
        const auto stream = next->authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        finish(next->start(QStringLiteral("test-key")));

        // Only deleted and disabled have a stored user, who is signed in first without asking the
        // server.
        if (storedUser) {
            // The stored user is signed in at once; the server's refusal comes
            // with the first ID token, and signs the user out.
            QCOMPARE(next->currentUser(), storedUser);
            QCOMPARE(outcomeOf(next->getIdToken(false)).code,
                cause == QLatin1String("deleted") ? QStringLiteral("invalid-user-token")
                                                  : QStringLiteral("user-disabled"));
            QVERIFY2(log.contains(QStringLiteral("[FirebaseAuth] The sign-in was refused; signing out: ")),
                qPrintable(log.dump()));
        } else {
            QVERIFY2(log.contains(QStringLiteral("[FirebaseAuth] The stored sign-in was refused and is removed: ")),
                qPrintable(log.dump()));
        }
        QCOMPARE(next->currentUser(), AuthState());
        QVERIFY(!_store->secrets.contains(entry));
        QVERIFY(!_store->secrets.contains(userEntry));
        // With a stored user the states are the user and then nullopt; without one, the single
        // state nullopt (the empty storedUser).
        QList<AuthState> expected { storedUser };
        if (storedUser)
            expected << std::nullopt;
        QTRY_COMPARE(statesOf(states), expected);
    }

    void theStoredUserIsSignedInWithoutTheNetwork_data()
    {
        QTest::addColumn<int>("reaction");
        QTest::newRow("hung network") << int(FakeResponder::Reaction::Hang);
        QTest::newRow("connections refused") << int(FakeResponder::Reaction::Close);
    }

    void theStoredUserIsSignedInWithoutTheNetwork()
    {
        const QString email = _emulator->newEmail(QStringLiteral("offline"));
        const UserCredential credential = valueOf(_plugin->createUserWithEmailAndPassword(email, password));
        const QString refreshToken = _store->secrets.value(entry);
        QVERIFY(!refreshToken.isEmpty());
        // The user entry is JSON holding exactly uid and email.
        QCOMPARE(QJsonDocument::fromJson(_store->secrets.value(userEntry).toUtf8()).object(),
            (QJsonObject { { QStringLiteral("uid"), credential.user.uid }, { QStringLiteral("email"), email } }));

        QFETCH(int, reaction);
        FakeResponder offline;
        // The reaction travels through the data table as int and is cast back here.
        offline.set(FakeResponder::Reaction(reaction));
        FirebaseAuthConfig config = FirebaseAuthConfig::emulator(offline.hostAndPort());
        // Short, so the hung case ends in 300 ms instead of the default bound.
        config.requestTimeout = std::chrono::milliseconds(300);
        FirebaseAuthPlugin next(_store, config);
        const auto stream = next.authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        // startTask leaves the task running and reports on it; done at once means the start
        // finished without the event loop turning.
        const auto started = startTask(next.start(QStringLiteral("test-key")));
        // The memory store answers without waiting: the start needs no event loop at all.
        QVERIFY(started->done);
        QVERIFY2(started->succeeded(), qPrintable(started->errorText()));
        QCOMPARE(next.currentUser(), AuthState(credential.user));
        QVERIFY(offline.lastRequest().isEmpty()); // nothing was asked of the server
        QVERIFY(!next.idTokenExpiry()); // no ID token until one is needed
        QTRY_COMPARE(statesOf(states), QList<AuthState> { credential.user });

        // The first ID token meets the outage: the session and the stored sign-in stay.
        LogCapture log;
        // A network failure is not a refusal: unlike aRefusedStoredSignInIsRemoved, nothing is
        // signed out or removed.
        QCOMPARE(outcomeOf(next.getIdToken(false)).code, QStringLiteral("network-request-failed"));
        QCOMPARE(next.currentUser(), AuthState(credential.user));
        QCOMPARE(_store->secrets.value(entry), refreshToken);
        QVERIFY(_store->secrets.contains(userEntry));
        // A plain comparison, as no further state is awaited.
        QCOMPARE(statesOf(states), QList<AuthState> { credential.user });
        QVERIFY(!log.contains(refreshToken));
    }

    void aRefreshMeetingANetworkFailureKeepsTheSession_data()
    {
        QTest::addColumn<int>("reaction");
        QTest::newRow("connection closed") << int(FakeResponder::Reaction::Close);
        QTest::newRow("no answer in time") << int(FakeResponder::Reaction::Hang);
    }

    void aRefreshMeetingANetworkFailureKeepsTheSession()
    {
        // Signed in with a cached ID token; the network goes before the next refresh.
        FakeResponder responder;
        // A scripted sign-in answer with a one-hour token; with the plugin's clock on _now the
        // token stays fresh for the rest of the test.
        responder.set(FakeResponder::Reaction::Answer, 200,
            "{\"localId\":\"uid-outage\",\"email\":\"outage@quillane.test\",\"idToken\":\"id-token-outage-1\","
            "\"refreshToken\":\"refresh-token-outage-1\",\"expiresIn\":\"3600\"}");
        FirebaseAuthConfig config = FirebaseAuthConfig::emulator(responder.hostAndPort());
        config.clock = [this]() { return _now; };
        config.requestTimeout = std::chrono::milliseconds(300);
        auto store = std::make_shared<MemoryCredentialStore>();
        FirebaseAuthPlugin plugin(store, config);
        finish(plugin.start(QStringLiteral("test-key")));
        const UserCredential credential
            = valueOf(plugin.signInWithEmailAndPassword(QStringLiteral("outage@quillane.test"), password));
        const std::optional<QDateTime> expiry = plugin.idTokenExpiry();
        QVERIFY(expiry);
        const auto stream = plugin.authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);

        QFETCH(int, reaction);
        // From here every request meets the outage; the status and body go back to their defaults.
        responder.set(FakeResponder::Reaction(reaction));
        QCOMPARE(outcomeOf(plugin.getIdToken(true)).code, QStringLiteral("network-request-failed"));
        QCOMPARE(plugin.currentUser(), AuthState(credential.user));
        // The failed refresh leaves the earlier expiry and the stored refresh token as they were.
        QCOMPARE(plugin.idTokenExpiry(), expiry);
        QCOMPARE(store->secrets.value(entry), QStringLiteral("refresh-token-outage-1"));
        // The cached token is still handed out while it is fresh.
        QCOMPARE(valueOf(plugin.getIdToken(false)), QStringLiteral("id-token-outage-1"));
        QTRY_COMPARE(statesOf(states), QList<AuthState> { credential.user }); // never signed out
    }

    void aSignOutThatCannotRemoveTheTokenStaysSignedOut()
    {
        const UserCredential credential
            = valueOf(_plugin->createUserWithEmailAndPassword(_emulator->newEmail(QStringLiteral("stuck")), password));
        QVERIFY(_store->secrets.contains(entry));
        // From here every removal from the store throws.
        _store->failRemovals = true;
        // The sign-out passes on the store's error, yet nobody is signed in afterwards.
        QCOMPARE(
            outcomeOf(_plugin->signOut()).otherError, QStringLiteral("Exception: The keyring refused the removal"));
        QCOMPARE(_plugin->currentUser(), AuthState());
        // The token could not go, so it was emptied: the next start finds nobody.
        QCOMPARE(_store->secrets.value(entry), QString());
        // A start on the emptied entry restores nobody.
        auto next = startedPlugin(_store);
        QCOMPARE(next->currentUser(), AuthState());
        QCOMPARE(outcomeOf(next->getIdToken(false)).code, QStringLiteral("no-current-user"));
        Q_UNUSED(credential);
    }

    void aStoredSignInOutOfReachIsKept()
    {
        // A refresh token with no user entry: restoring it needs the server, which closes every
        // connection here.
        _store->secrets.insert(entry, QStringLiteral("kept-refresh-token"));
        FakeResponder closed; // answers nothing: the connection closes
        FirebaseAuthConfig config = FirebaseAuthConfig::emulator(closed.hostAndPort());
        LogCapture log;

        FirebaseAuthPlugin offline(_store, config);
        finish(offline.start(QStringLiteral("test-key")));

        // Nobody is signed in, yet the token stays, since the server never refused it.
        QCOMPARE(offline.currentUser(), AuthState());
        QCOMPARE(_store->secrets.value(entry), QStringLiteral("kept-refresh-token"));
        QVERIFY2(log.contains(QStringLiteral("[FirebaseAuth] The stored sign-in could not be restored: ")),
            qPrintable(log.dump()));
        // The log names the failure but not the token.
        QVERIFY(!log.contains(QStringLiteral("kept-refresh-token")));
    }

    void aRefusedRefreshSignsOut()
    {
        const UserCredential credential = valueOf(
            _plugin->createUserWithEmailAndPassword(_emulator->newEmail(QStringLiteral("refused")), password));
        const auto stream = _plugin->authStateChanges();
        QSignalSpy states(stream.get(), &AuthStateStream::changed);
        // Disabled after the sign-up, so only the forced refresh below meets it.
        _emulator->disableAccount(credential.user.uid);

        const AuthOutcome outcome = outcomeOf(_plugin->getIdToken(true));

        QCOMPARE(outcome.code, QStringLiteral("user-disabled"));
        QCOMPARE(_plugin->currentUser(), AuthState());
        QVERIFY(!_store->secrets.contains(entry));
        QTRY_COMPARE(statesOf(states), (QList<AuthState> { credential.user, std::nullopt }));
    }

    void brokenOrMissingAnswers_data()
    {
        QTest::addColumn<int>("reaction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const int answer = int(FakeResponder::Reaction::Answer);
        // Known server codes map to client codes and their sentences. Text after " : " replaces
        // the sentence. An unknown code in capitals turns into lower case with dashes
        // (SOMETHING_NEW to something-new). Free text, an error page, or a 200 answer that cannot
        // be read gives internal-error. Close and Hang give network-request-failed and use no
        // status or body.
        QTest::newRow("rate limited")
            << answer << 400 << QByteArray("{\"error\":{\"code\":400,\"message\":\"TOO_MANY_ATTEMPTS_TRY_LATER\"}}")
            << "too-many-requests"
            << "We have blocked all requests from this device due to unusual activity. Try again later.";
        QTest::newRow("rate limited, with detail")
            << answer << 400
            << QByteArray("{\"error\":{\"message\":\"TOO_MANY_ATTEMPTS_TRY_LATER : Access has been suspended.\"}}")
            << "too-many-requests"
            << "Access has been suspended.";
        QTest::newRow("invalid login credentials")
            << answer << 400 << QByteArray("{\"error\":{\"message\":\"INVALID_LOGIN_CREDENTIALS\"}}")
            << "invalid-credential"
            << "The email address or the password is incorrect.";
        QTest::newRow("unknown code") << answer << 400 << QByteArray("{\"error\":{\"message\":\"SOMETHING_NEW\"}}")
                                      << "something-new"
                                      << "The authentication server refused the request (SOMETHING_NEW).";
        QTest::newRow("free text") << answer << 400 << QByteArray("{\"error\":{\"message\":\"Nope.\"}}")
                                   << "internal-error"
                                   << "Nope.";
        QTest::newRow("server error page") << answer << 503 << QByteArray("<html>busy</html>") << "internal-error"
                                           << "The authentication server answered with status 503.";
        QTest::newRow("not JSON") << answer << 200 << QByteArray("ok") << "internal-error"
                                  << "The authentication server's answer could not be read: it is not a JSON object.";
        QTest::newRow("no tokens")
            << answer << 200 << QByteArray("{\"localId\":\"u1\"}") << "internal-error"
            << "The authentication server's answer could not be read: the user or the tokens are missing.";
        QTest::newRow("bad lifetime")
            << answer << 200
            << QByteArray("{\"localId\":\"u1\",\"idToken\":\"id-token-1\",\"refreshToken\":\"refresh-1\",\"expiresIn\":"
                          "\"soon\"}")
            << "internal-error"
            << "The authentication server's answer could not be read: no valid \"expiresIn\".";
        QTest::newRow("connection closed")
            << int(FakeResponder::Reaction::Close) << 0 << QByteArray() << "network-request-failed"
            << "A network error (such as timeout, interrupted connection or unreachable host) has occurred.";
        QTest::newRow("no answer in time")
            << int(FakeResponder::Reaction::Hang) << 0 << QByteArray() << "network-request-failed"
            << "A network error (such as timeout, interrupted connection or unreachable host) has occurred.";
    }

    void brokenOrMissingAnswers()
    {
        QFETCH(int, reaction);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        FakeResponder responder;
        responder.set(FakeResponder::Reaction(reaction), status, body);
        FirebaseAuthConfig config = FirebaseAuthConfig::emulator(responder.hostAndPort());
        config.requestTimeout = std::chrono::milliseconds(300);
        auto store = std::make_shared<MemoryCredentialStore>();
        FirebaseAuthPlugin plugin(store, config);
        finish(plugin.start(QStringLiteral("test-key")));
        LogCapture log;

        const AuthOutcome outcome = outcomeOf(plugin.signInWithEmailAndPassword(QStringLiteral("a@b.test"), password));

        QCOMPARE(outcome.otherError, QString());
        QCOMPARE(outcome.code, code);
        // The sentence must match exactly, unlike the emulator rows, where any sentence passes.
        QCOMPARE(outcome.message, std::optional<QString>(message));
        QCOMPARE(plugin.currentUser(), AuthState());
        // A failed sign-in leaves the store untouched.
        QVERIFY(store->secrets.isEmpty());
        // The request went out with the password; no log line shows it.
        QVERIFY(responder.lastRequest().contains(password.toUtf8()));
        QVERIFY(!log.dump().contains(password));
    }

    void anUnreachableServerIsANetworkError()
    {
        QString address;
        {
            // Listens only within this block, leaving an address with nobody behind it.
            FakeResponder gone;
            address = gone.hostAndPort();
        } // closed: nothing listens there any more
        const FirebaseAuthConfig config = FirebaseAuthConfig::emulator(address);
        FirebaseAuthPlugin plugin(std::make_shared<MemoryCredentialStore>(), config);
        finish(plugin.start(QStringLiteral("test-key")));

        QCOMPARE(outcomeOf(plugin.sendPasswordResetEmail(QStringLiteral("a@b.test"))).code,
            QStringLiteral("network-request-failed"));
    }

    void theCredentialStoreFailing()
    {
        // A store that cannot keep the sign-in: the sign-in still holds for this run.
        _store->failWrites = true;
        LogCapture log;
        const UserCredential credential
            = valueOf(_plugin->createUserWithEmailAndPassword(_emulator->newEmail(QStringLiteral("store")), password));
        QCOMPARE(_plugin->currentUser(), AuthState(credential.user));
        QVERIFY(log.contains(
            QStringLiteral("[FirebaseAuth] Could not store the sign-in: Exception: The keyring refused the write")));

        // A store that cannot forget it: signed out all the same, and the caller learns of it.
        _store->failWrites = false;
        // Put in by hand, since the failed write in the first part left no entry.
        _store->secrets.insert(entry, QStringLiteral("some-refresh-token"));
        _store->failRemovals = true;
        const AuthOutcome outcome = outcomeOf(_plugin->signOut());
        QCOMPARE(outcome.otherError, QStringLiteral("Exception: The keyring refused the removal"));
        QCOMPARE(_plugin->currentUser(), AuthState());

        // An unreadable store at start: nobody is signed in.
        _store->failRemovals = false;
        _store->failReads = true;
        // Reads throw at start, so the new plugin finds nobody.
        auto next = startedPlugin(_store);
        QCOMPARE(next->currentUser(), AuthState());
    }

    void startChecksKeyAndAddresses_data()
    {
        QTest::addColumn<QString>("authUrl");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("code");
        // Each row breaks one rule: a scheme other than http(s); plain http to a host that is not
        // loopback, including private addresses and names that only begin like localhost; no host;
        // or no parseable address at all. The last row has a loopback address that passes, so only
        // the empty key fails.
        QTest::newRow("not http") << "ftp://127.0.0.1:1/v1"
                                  << "key"
                                  << "invalid-endpoint";
        QTest::newRow("plain http to another host") << "http://auth.example.com/v1"
                                                    << "key"
                                                    << "invalid-endpoint";
        QTest::newRow("plain http to a private address") << "http://192.168.1.20:9099/v1"
                                                         << "key"
                                                         << "invalid-endpoint";
        QTest::newRow("plain http to a name that only starts like localhost") << "http://localhost.example.com/v1"
                                                                              << "key"
                                                                              << "invalid-endpoint";
        QTest::newRow("no host") << "http:///v1"
                                 << "key"
                                 << "invalid-endpoint";
        QTest::newRow("not an address") << "just words"
                                        << "key"
                                        << "invalid-endpoint";
        QTest::newRow("no key") << "http://127.0.0.1:1/v1"
                                << ""
                                << "invalid-api-key";
    }

    void startChecksKeyAndAddresses()
    {
        QFETCH(QString, authUrl);
        QFETCH(QString, apiKey);
        QFETCH(QString, code);
        FirebaseAuthConfig config = emulatorConfig();
        config.authUrl = authUrl;
        FirebaseAuthPlugin plugin(std::make_shared<MemoryCredentialStore>(), config);

        // A refused start leaves the plugin unstarted: sign-in and ID tokens give no-app, while
        // signing out still succeeds.
        QCOMPARE(outcomeOf(plugin.start(apiKey)).code, code);
        QVERIFY(!plugin.isStarted());
        QCOMPARE(outcomeOf(plugin.signInWithEmailAndPassword(QStringLiteral("a@b.test"), password)).code,
            QStringLiteral("no-app"));
        QCOMPARE(outcomeOf(plugin.getIdToken(false)).code, QStringLiteral("no-app"));
        QVERIFY(outcomeOf(plugin.signOut()).succeeded);
    }

    void theAppPluginStartsItsClient()
    {
        auto auth = std::make_shared<FirebaseAuthPlugin>(_store, emulatorConfig());
        FirebaseAppPlugin app(auth);
        // Before initializeApp, asking the app for its auth client throws, with the core/no-app
        // text.
        QCOMPARE(outcomeOf(authOf(app)).otherError,
            QStringLiteral("[core/no-app] No Firebase App '[DEFAULT]' has been created - call initializeApp() first."));

        FirebaseOptions options { QStringLiteral("key"), QStringLiteral("app"), QStringLiteral("sender"),
            QStringLiteral("demo-quillane"), QStringLiteral("bucket") };
        FirebaseOptions incomplete = options;
        incomplete.apiKey.clear();
        incomplete.projectId.clear();
        // The missing fields are named, and the auth plugin is not started.
        QCOMPARE(outcomeOf(app.initializeApp(incomplete)).otherError,
            QStringLiteral("[core/invalid-options] The Firebase options lack apiKey, projectId."));
        QVERIFY(!auth->isStarted());

        QVERIFY(outcomeOf(app.initializeApp(options)).succeeded);
        QVERIFY(app.isInitialized());
        QVERIFY(auth->isStarted());
        // The app hands out the same object it was given, seen through its AccountAuthPlugin base.
        QCOMPARE(app.auth().get(), static_cast<AccountAuthPlugin *>(auth.get()));
        QVERIFY(outcomeOf(app.initializeApp(options)).succeeded); // again: nothing happens
        FirebaseOptions other = options;
        other.appId = QStringLiteral("another-app");
        // Only options that differ make a second initializeApp fail; the same ones succeed without
        // effect.
        QCOMPARE(outcomeOf(app.initializeApp(other)).otherError,
            QStringLiteral("[core/duplicate-app] The default Firebase app already exists with other options."));
    }
};

// A QCoreApplication without GUI runs the test slots in the order declared.
QTEST_GUILESS_MAIN(TestFirebaseAuthPlugin)
#include "test_firebase_auth_plugin.moc"
