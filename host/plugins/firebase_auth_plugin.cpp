/*
 * Signs users in and out against the authentication server's REST endpoints and keeps the refresh
 * token and the user in a credential store across starts. start() checks the endpoints and the
 * key, then restore() rebuilds the session from the store: at once from a stored user, or else
 * through a token refresh and an account lookup. Sign-in, token refresh and sign-out change the
 * in-memory session through setSession, which bumps a generation counter and publishes the state.
 * Each change is then copied to the store by one detached storeLoop, which writes until the store
 * matches the session and then wakes every syncStore waiter.
 */
#include "firebase_auth_plugin.h"

#include "services/preferences_store.h"
#include "utils/app_error.h"
#include "utils/detached.h"
#include "utils/http_safety.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"
#include "utils/reply_finished.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

namespace quillane {
namespace {

Q_LOGGING_CATEGORY(lcAuth, "quillane.plugins.auth")

const QString networkFailure
    = QStringLiteral("A network error (such as timeout, interrupted connection or unreachable host) has occurred.");
const QString credentialExpired
    = QStringLiteral("The user's credential is no longer valid. The user must sign in again.");

// The largest answer of the authentication server (a token grant, an
// account): far above any real one.
constexpr qint64 maxAnswerBytes = 1024 * 1024;

// An error answer of the server: an AuthError that also keeps the server's own
// code, from which the client tells a refused sign-in from other failures.
class ServerAuthError : public AuthError {
public:
    ServerAuthError(QString serverCode, QString code, QString message)
        : AuthError(std::move(code), std::move(message))
        , _serverCode(std::move(serverCode))
    {
    }
    const QString &serverCode() const { return _serverCode; }

    // The codes with which the server refuses a refresh token or an ID token
    // for good: the stored sign-in is then of no use any more.
    bool refusesSignIn() const
    {
        // Only these server codes make restore and getIdToken drop the sign-in; a network failure
        // or any other error keeps it.
        static const QStringList refusals { QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("INVALID_REFRESH_TOKEN"),
            QStringLiteral("INVALID_ID_TOKEN"), QStringLiteral("USER_DISABLED"), QStringLiteral("USER_NOT_FOUND"),
            QStringLiteral("EMAIL_NOT_FOUND") };
        return refusals.contains(_serverCode);
    }

private:
    QString _serverCode;
};

// One row of the table below: the server's code, the client's code and the client's sentence. An
// empty sentence means the credential-expired text is used.
struct ServerCode {
    QLatin1String server;
    QLatin1String code;
    QLatin1String message;
};

// The server's error codes and the client's codes and sentences for them.
constexpr ServerCode serverCodes[] = {
    { QLatin1String("EMAIL_NOT_FOUND"), QLatin1String("user-not-found"),
        QLatin1String("There is no user record corresponding to this identifier. The user may have been deleted.") },
    { QLatin1String("USER_NOT_FOUND"), QLatin1String("user-not-found"),
        QLatin1String("There is no user record corresponding to this identifier. The user may have been deleted.") },
    { QLatin1String("INVALID_PASSWORD"), QLatin1String("wrong-password"),
        QLatin1String("The password is invalid or the user does not have a password.") },
    { QLatin1String("EMAIL_EXISTS"), QLatin1String("email-already-in-use"),
        QLatin1String("The email address is already in use by another account.") },
    { QLatin1String("INVALID_EMAIL"), QLatin1String("invalid-email"),
        QLatin1String("The email address is badly formatted.") },
    { QLatin1String("MISSING_EMAIL"), QLatin1String("missing-email"),
        QLatin1String("An email address must be provided.") },
    { QLatin1String("WEAK_PASSWORD"), QLatin1String("weak-password"),
        QLatin1String("The password must be 6 characters long or more.") },
    { QLatin1String("MISSING_PASSWORD"), QLatin1String("missing-password"),
        QLatin1String("A password must be provided.") },
    { QLatin1String("USER_DISABLED"), QLatin1String("user-disabled"),
        QLatin1String("The user account has been disabled by an administrator.") },
    { QLatin1String("TOO_MANY_ATTEMPTS_TRY_LATER"), QLatin1String("too-many-requests"),
        QLatin1String("We have blocked all requests from this device due to unusual activity. Try again later.") },
    { QLatin1String("INVALID_LOGIN_CREDENTIALS"), QLatin1String("invalid-credential"),
        QLatin1String("The email address or the password is incorrect.") },
    { QLatin1String("TOKEN_EXPIRED"), QLatin1String("user-token-expired"), QLatin1String() },
    { QLatin1String("INVALID_REFRESH_TOKEN"), QLatin1String("invalid-user-token"), QLatin1String() },
    { QLatin1String("INVALID_ID_TOKEN"), QLatin1String("invalid-user-token"), QLatin1String() },
    { QLatin1String("OPERATION_NOT_ALLOWED"), QLatin1String("operation-not-allowed"),
        QLatin1String("Signing in with an email address and password is not enabled for this project.") },
    { QLatin1String("PASSWORD_LOGIN_DISABLED"), QLatin1String("operation-not-allowed"),
        QLatin1String("Signing in with an email address and password is not enabled for this project.") },
    { QLatin1String("QUOTA_EXCEEDED"), QLatin1String("quota-exceeded"),
        QLatin1String("The project's quota for this operation has been exceeded.") },
};

// The error of a server answer's "message": "CODE" or "CODE : detail"; the
// detail, when there is one, is the better sentence.
ServerAuthError serverError(const QString &text)
{
    // Splits at the first " : " only: "WEAK_PASSWORD : Password should be at least 6 characters"
    // gives the server code WEAK_PASSWORD and that detail as the message.
    const qsizetype separator = text.indexOf(QLatin1String(" : "));
    const QString serverCode = (separator < 0 ? text : text.left(separator)).trimmed();
    const QString detail = separator < 0 ? QString() : text.mid(separator + 3).trimmed();
    for (const ServerCode &known : serverCodes) {
        if (serverCode == known.server) {
            const QString message = !detail.isEmpty() ? detail
                : known.message.isEmpty()             ? credentialExpired
                                                      : QString(known.message);
            return ServerAuthError(serverCode, known.code, message);
        }
    }
    // An unknown code of the right shape still becomes a client code: "SOME_NEW_CODE" turns into
    // "some-new-code".
    static const QRegularExpression codeShape(QStringLiteral("^[A-Z][A-Z0-9_]*$"));
    if (codeShape.match(serverCode).hasMatch()) {
        QString code = serverCode.toLower();
        code.replace(QLatin1Char('_'), QLatin1Char('-'));
        const QString message = !detail.isEmpty()
            ? detail
            : QStringLiteral("The authentication server refused the request (") + serverCode + QStringLiteral(").");
        return ServerAuthError(serverCode, code, message);
    }
    // A message that is not shaped like a code is matched by how it starts.
    if (text.startsWith(QLatin1String("API key not valid")))
        return ServerAuthError(serverCode, QStringLiteral("invalid-api-key"),
            QStringLiteral("The API key of this build is not valid for the authentication server."));
    // Anything else keeps the whole text as the message, under internal-error.
    return ServerAuthError(serverCode, QStringLiteral("internal-error"), text);
}

AuthError networkError()
{
    return AuthError(QStringLiteral("network-request-failed"), networkFailure);
}

AuthError unreadableAnswer(const QString &what)
{
    return AuthError(QStringLiteral("internal-error"),
        QStringLiteral("The authentication server's answer could not be read: ") + what + QLatin1Char('.'));
}

AuthError clientClosed()
{
    return AuthError(QStringLiteral("internal-error"), QStringLiteral("The authentication client was closed."));
}

AuthError noCurrentUser()
{
    return AuthError(QStringLiteral("no-current-user"), QStringLiteral("No user is currently signed in."));
}

void checkAlive(const std::shared_ptr<bool> &alive)
{
    if (!*alive)
        throw clientClosed();
}

// A text member of an answer; empty when it is absent or not a text.
QString textOf(const QJsonObject &answer, const QString &key)
{
    return answer.value(key).toString();
}

// The lifetime of a token in seconds, sent as a decimal text (or a number).
qint64 lifetimeOf(const QJsonObject &answer, const QString &key)
{
    // Accepts either "3600" or 3600. A fraction makes toInteger return -1, and that, like any
    // value of zero or less or any other type, throws. So an expiry is never at or before now.
    const QJsonValue value = answer.value(key);
    bool ok = value.isString();
    qint64 seconds = ok ? value.toString().toLongLong(&ok) : 0;
    if (value.isDouble()) {
        seconds = value.toInteger(-1);
        ok = true;
    }
    if (!ok || seconds <= 0)
        throw unreadableAnswer(QStringLiteral("no valid \"") + key + QLatin1Char('"'));
    return seconds;
}

// The stored user: none when the entry is absent or unreadable.
std::optional<AuthUser> storedUser(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // Unparsable text gives an empty object and so an empty uid, which counts as no stored user.
    const QJsonObject json = QJsonDocument::fromJson(text->toUtf8()).object();
    AuthUser user { json.value(QStringLiteral("uid")).toString(), json.value(QStringLiteral("email")).toString() };
    if (user.uid.isEmpty())
        return std::nullopt;
    return user;
}

QString storedUserText(const AuthUser &user)
{
    return QString::fromUtf8(json::OrderedObject {
        { QStringLiteral("uid"), user.uid },
        { QStringLiteral("email"), user.email },
    }
                                 .toJsonText());
}

std::optional<QUrl> baseAddress(const QString &text)
{
    QString trimmed = text.trimmed();
    // Trailing slashes are dropped so that endpoint() can append "/method" without doubling the
    // slash.
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // StrictMode refuses malformed text rather than repairing it. A query or fragment is refused
    // because endpoint() replaces the query with the key.
    const QUrl url(trimmed, QUrl::StrictMode);
    // Passwords and tokens go unencrypted only to this computer (the Auth Emulator).
    if (!url.isValid() || url.host().isEmpty() || !http::isSecureTransport(url) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

} // namespace

FirebaseAuthConfig FirebaseAuthConfig::emulator(const QString &hostAndPort)
{
    FirebaseAuthConfig config;
    // Both APIs are served under one loopback host and port, with the hosted service's names as
    // the first path segment.
    config.authUrl = QStringLiteral("http://") + hostAndPort + QStringLiteral("/identitytoolkit.googleapis.com/v1");
    config.tokenUrl = QStringLiteral("http://") + hostAndPort + QStringLiteral("/securetoken.googleapis.com/v1");
    return config;
}

FirebaseAuthPlugin::FirebaseAuthPlugin(
    std::shared_ptr<CredentialStore> credentials, FirebaseAuthConfig config, QObject *parent)
    : QObject(parent)
    , _credentials(std::move(credentials))
    , _config(std::move(config))
    , _network(new QNetworkAccessManager(this))
{
}

FirebaseAuthPlugin::~FirebaseAuthPlugin()
{
    *_alive = false;
    // Requests still running end now; their callers fail with "internal-error".
    const QList<QNetworkReply *> replies = _network->findChildren<QNetworkReply *>();
    // Aborting finishes each reply, which resumes its post(); post() then sees alive is false and
    // throws.
    for (QNetworkReply *reply : replies)
        reply->abort();
    // Waiters of a store loop are failed here, since that loop returns on !*alive without waking
    // them.
    const QList<Completion<bool>> waiters = std::exchange(_storeWaiters, {});
    for (Completion<bool> waiter : waiters)
        waiter.fail(std::make_exception_ptr(clientClosed()));
}

QDateTime FirebaseAuthPlugin::now() const
{
    // A configured clock, when set, decides every expiry and every freshness check.
    return _config.clock ? _config.clock() : QDateTime::currentDateTimeUtc();
}

void FirebaseAuthPlugin::requireStarted() const
{
    if (!_started)
        throw AuthError(QStringLiteral("no-app"),
            QStringLiteral("The authentication client has no app yet: initialise the app first."));
}

std::optional<QDateTime> FirebaseAuthPlugin::idTokenExpiry() const
{
    // A session restored from the stored user has an empty ID token, so it reports no expiry until
    // the first refresh.
    if (!_session || _session->idToken.isEmpty())
        return std::nullopt;
    return _session->expiry;
}

AuthState FirebaseAuthPlugin::currentUser() const
{
    if (!_session)
        return std::nullopt;
    return _session->user;
}

std::unique_ptr<AuthStateStream> FirebaseAuthPlugin::authStateChanges()
{
    return _states.subscribe();
}

void FirebaseAuthPlugin::setSession(std::optional<Session> session)
{
    _session = std::move(session);
    // Every session change bumps the generation. Coroutines waiting on an await compare it
    // afterwards to learn that something overtook them.
    ++_generation;
    _states.publish(currentUser());
}

// ---------------------------------------------------------------------------
// Start and restoring the stored sign-in

QCoro::Task<> FirebaseAuthPlugin::start(QString apiKey)
{
    // A second start with the same key does nothing; in particular it does not restore again.
    if (_started) {
        if (apiKey != _apiKey)
            throw AuthError(QStringLiteral("invalid-api-key"),
                QStringLiteral("The authentication client was started with another API key."));
        co_return;
    }
    // Both addresses are checked here, which lets endpoint() dereference baseAddress without
    // checking.
    for (const QString &address : { _config.authUrl, _config.tokenUrl }) {
        if (!baseAddress(address))
            throw AuthError(QStringLiteral("invalid-endpoint"),
                QStringLiteral("The authentication address is not an https address (or http on this computer): ")
                    + address);
    }
    if (apiKey.isEmpty())
        throw AuthError(QStringLiteral("invalid-api-key"), QStringLiteral("An API key is required."));
    _apiKey = apiKey;
    // _started is set before restore awaits, so sign-in and sign-out may run during a restore; the
    // generation checks in restore let them win.
    _started = true;
    co_await restore();
}

QCoro::Task<> FirebaseAuthPlugin::restore()
{
    const std::shared_ptr<bool> alive = _alive;
    const quint64 generation = _generation;
    // A pending removal mark wins over any stored token: nothing is restored while it is set.
    if (removalPending()) {
        // An earlier sign-out could not remove the stored sign-in: it is not
        // restored, only removed (and still marked when that fails again).
        qCInfo(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] Removing a sign-in left from an earlier sign-out");
        co_await syncStoreLogged(QStringLiteral("remove the sign-in left from a sign-out"));
        // Publishes signed-out only when no sign-in happened meanwhile.
        if (*alive && generation == _generation)
            _states.publish(std::nullopt);
        co_return;
    }
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await _credentials->readSecret(refreshTokenEntry);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || generation != _generation)
        co_return; // closed, or a sign-in or sign-out came first: it decides
    if (failure) {
        // An unreadable store counts as signed out, but nothing is removed, so the token may still
        // be read at the next start.
        qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] The stored sign-in could not be read: ")
                + errorText(failure);
        _states.publish(std::nullopt);
        co_return;
    }
    if (!stored || stored->isEmpty()) {
        // Records the store as known to hold nothing, so a later sign-out finds it matching and
        // erases nothing.
        _stored = std::optional<StoredSignIn>(); // an empty token is no sign-in
        _states.publish(std::nullopt);
        co_return;
    }
    logging::addSecret(*stored);

    // The user kept beside the token: signed in at once, without the network.
    std::optional<QString> userText;
    try {
        userText = co_await _credentials->readSecret(userEntry);
    } catch (...) {
        qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] The stored user could not be read: ")
                + errorText(std::current_exception());
    }
    if (!*alive || generation != _generation)
        co_return;
    // With a readable stored user, the session starts without an ID token; the first getIdToken
    // then refreshes it.
    if (const std::optional<AuthUser> user = storedUser(userText)) {
        // _stored is set to match the new session, so a later sync has nothing to write.
        _stored = StoredSignIn { *stored, *user };
        setSession(Session { *user, QString(), *stored, QDateTime() });
        co_return;
    }
    // The user is unknown: storeLoop reads the empty uid as another user's entry and rewrites it.
    _stored = StoredSignIn { *stored, AuthUser() };

    std::optional<Session> restored;
    bool refused = false;
    try {
        const TokenGrant grant = co_await refreshTokens(*stored);
        const AuthUser user = co_await lookup(grant.idToken);
        // Refuses a lookup that answers for an account other than the token's.
        if (user.uid != grant.uid)
            throw unreadableAnswer(QStringLiteral("the token and the account belong to different users"));
        restored = Session { user, grant.idToken, grant.refreshToken, grant.expiry };
    } catch (const ServerAuthError &error) {
        failure = std::current_exception();
        refused = error.refusesSignIn();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || generation != _generation)
        co_return;
    if (restored) {
        // The refresh may have returned a new token, and the user was not stored yet; the sync
        // writes both.
        setSession(std::move(restored));
        // The (maybe renewed) token, and now the user beside it.
        co_await syncStoreLogged(QStringLiteral("store the restored sign-in"));
        co_return;
    }
    // A failed restore is published as signed out in both cases below.
    _states.publish(std::nullopt);
    // Only a definite refusal removes the token.
    if (refused) {
        qCInfo(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] The stored sign-in was refused and is removed: ")
                + errorText(failure);
        co_await syncStoreLogged(QStringLiteral("remove the refused sign-in"));
    } else {
        // The token may still be good (no network at start): it stays for the next start.
        qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] The stored sign-in could not be restored: ")
                + errorText(failure);
    }
}

// ---------------------------------------------------------------------------
// Operations

QCoro::Task<UserCredential> FirebaseAuthPlugin::signInWithEmailAndPassword(QString email, QString password)
{
    co_return co_await passwordSignIn(QStringLiteral("accounts:signInWithPassword"), email, password, false);
}

QCoro::Task<UserCredential> FirebaseAuthPlugin::createUserWithEmailAndPassword(QString email, QString password)
{
    co_return co_await passwordSignIn(QStringLiteral("accounts:signUp"), email, password, true);
}

// Shared by sign-in and sign-up: only the REST method and the isNewUser flag differ.
QCoro::Task<UserCredential> FirebaseAuthPlugin::passwordSignIn(
    QString method, QString email, QString password, bool isNewUser)
{
    requireStarted();
    logging::addSecret(password);
    const std::shared_ptr<bool> alive = _alive;
    const json::OrderedObject body {
        { QStringLiteral("email"), email },
        { QStringLiteral("password"), password },
        { QStringLiteral("returnSecureToken"), true },
    };
    const QUrl url = endpoint(_config.authUrl, method);
    const QJsonObject answer = co_await post(url, QByteArrayLiteral("application/json"), body.toJsonText());
    // After the request, a destroyed plugin throws instead of touching its members.
    checkAlive(alive);

    Session session;
    session.user.uid = textOf(answer, QStringLiteral("localId"));
    session.user.email = textOf(answer, QStringLiteral("email"));
    session.idToken = textOf(answer, QStringLiteral("idToken"));
    session.refreshToken = textOf(answer, QStringLiteral("refreshToken"));
    logging::addSecret(session.idToken);
    logging::addSecret(session.refreshToken);
    // A missing uid or token fails the sign-in before any state changes.
    if (session.user.uid.isEmpty() || session.idToken.isEmpty() || session.refreshToken.isEmpty())
        throw unreadableAnswer(QStringLiteral("the user or the tokens are missing"));
    // Falls back to the address the user typed when the answer leaves it out.
    if (session.user.email.isEmpty())
        session.user.email = email;
    // An expiresIn of "3600" sets the expiry one hour after now().
    session.expiry = now().addSecs(lifetimeOf(answer, QStringLiteral("expiresIn")));

    const UserCredential credential { session.user, QStringLiteral("password"), isNewUser };
    // The session changes before the store write, and a failed write is only logged, so the
    // sign-in still succeeds.
    setSession(std::move(session));
    co_await syncStoreLogged(QStringLiteral("store the sign-in"));
    co_return credential;
}

QCoro::Task<> FirebaseAuthPlugin::sendPasswordResetEmail(QString email)
{
    requireStarted();
    const json::OrderedObject body {
        { QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET") },
        { QStringLiteral("email"), email },
    };
    const QUrl url = endpoint(_config.authUrl, QStringLiteral("accounts:sendOobCode"));
    // The answer's content is not used; only an error answer makes this throw.
    co_await post(url, QByteArrayLiteral("application/json"), body.toJsonText());
}

QCoro::Task<> FirebaseAuthPlugin::signOut()
{
    // Before start there is nothing to sign out of.
    if (!_started)
        co_return;
    setSession(std::nullopt);
    // Unlike the logged syncs, a failed removal reaches the caller, and storeLoop sets the removal
    // mark.
    co_await syncStore();
}

QCoro::Task<QString> FirebaseAuthPlugin::getIdToken(bool forceRefresh)
{
    requireStarted();
    // Without a session there is no token. Otherwise the cached token is reused while now is
    // before the expiry minus refreshMargin, counted in seconds: with an expiry of 12:00:00 and a
    // margin of 300, it is reused until 11:55:00.
    if (!_session)
        throw noCurrentUser();
    // A session restored from the store has no ID token until the first refresh.
    if (!forceRefresh && !_session->idToken.isEmpty()
        && now() < _session->expiry.addSecs(-qint64(_config.refreshMargin.count())))
        co_return QString(_session->idToken); // a copy: QCoro's return_value(U &&) moves from an lvalue

    const std::shared_ptr<bool> alive = _alive;
    const quint64 generation = _generation;
    // Copied because the session may be replaced while the refresh is in flight.
    const QString refreshToken = _session->refreshToken;
    std::optional<TokenGrant> grant;
    std::exception_ptr failure;
    bool refused = false;
    // Only server errors are caught; network and other errors leave this call at once, keeping the
    // session.
    try {
        grant = co_await refreshTokens(refreshToken);
    } catch (const ServerAuthError &error) {
        failure = std::current_exception();
        refused = error.refusesSignIn();
    }
    checkAlive(alive);
    if (generation != _generation)
        throw noCurrentUser(); // signed out, or another user signed in, meanwhile
    if (failure) {
        if (refused) {
            qCInfo(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] The sign-in was refused; signing out: ")
                    + errorText(failure);
            setSession(std::nullopt);
            co_await syncStoreLogged(QStringLiteral("remove the refused sign-in"));
        }
        std::rethrow_exception(failure);
    }
    if (grant->uid != _session->user.uid)
        throw unreadableAnswer(QStringLiteral("the refreshed token belongs to another user"));
    // The store is written only when the server sent a different refresh token.
    const bool renewed = grant->refreshToken != _session->refreshToken;
    _session->idToken = grant->idToken;
    _session->refreshToken = grant->refreshToken;
    _session->expiry = grant->expiry;
    // Copied before the await, so the result does not depend on _session once the write ends.
    const QString idToken = grant->idToken;
    if (renewed)
        co_await syncStoreLogged(QStringLiteral("store the renewed sign-in"));
    co_return idToken;
}

// ---------------------------------------------------------------------------
// Requests

QCoro::Task<FirebaseAuthPlugin::TokenGrant> FirebaseAuthPlugin::refreshTokens(QString refreshToken)
{
    const std::shared_ptr<bool> alive = _alive;
    // The token goes as a form body, percent-encoded, unlike the JSON bodies of the other
    // requests.
    const QByteArray body
        = QByteArrayLiteral("grant_type=refresh_token&refresh_token=") + QUrl::toPercentEncoding(refreshToken);
    const QUrl url = endpoint(_config.tokenUrl, QStringLiteral("token"));
    const QJsonObject answer = co_await post(url, QByteArrayLiteral("application/x-www-form-urlencoded"), body);
    checkAlive(alive);
    TokenGrant grant;
    grant.idToken = textOf(answer, QStringLiteral("id_token"));
    grant.refreshToken = textOf(answer, QStringLiteral("refresh_token"));
    grant.uid = textOf(answer, QStringLiteral("user_id"));
    logging::addSecret(grant.idToken);
    logging::addSecret(grant.refreshToken);
    // An answer without a new refresh token keeps the old one.
    if (grant.refreshToken.isEmpty())
        grant.refreshToken = refreshToken;
    if (grant.idToken.isEmpty() || grant.uid.isEmpty())
        throw unreadableAnswer(QStringLiteral("the token or the user is missing"));
    grant.expiry = now().addSecs(lifetimeOf(answer, QStringLiteral("expires_in")));
    co_return grant;
}

QCoro::Task<AuthUser> FirebaseAuthPlugin::lookup(QString idToken)
{
    const json::OrderedObject body { { QStringLiteral("idToken"), idToken } };
    const QUrl url = endpoint(_config.authUrl, QStringLiteral("accounts:lookup"));
    const QJsonObject answer = co_await post(url, QByteArrayLiteral("application/json"), body.toJsonText());
    const QJsonValue users = answer.value(QStringLiteral("users"));
    // No users member, or an empty list, is reported as the server's USER_NOT_FOUND, so
    // refusesSignIn treats it as a refusal.
    if (users.isUndefined() || (users.isArray() && users.toArray().isEmpty()))
        throw serverError(QStringLiteral("USER_NOT_FOUND")); // the account is gone
    if (!users.isArray())
        throw unreadableAnswer(QStringLiteral("\"users\" is not a list"));
    // Only the first account is used.
    const QJsonObject user = users.toArray().first().toObject();
    const AuthUser result { textOf(user, QStringLiteral("localId")), textOf(user, QStringLiteral("email")) };
    if (result.uid.isEmpty())
        throw unreadableAnswer(QStringLiteral("the account has no user id"));
    co_return result;
}

QUrl FirebaseAuthPlugin::endpoint(const QString &base, const QString &method) const
{
    QUrl url = *baseAddress(base); // checked by start()
    url.setPath(url.path() + QLatin1Char('/') + method);
    QUrlQuery query;
    // The percent-encoded key becomes the only query item.
    query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(_apiKey)));
    url.setQuery(query);
    return url;
}

QCoro::Task<QJsonObject> FirebaseAuthPlugin::post(QUrl url, QByteArray contentType, QByteArray body)
{
    const std::shared_ptr<bool> alive = _alive;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Bodies carry passwords and tokens: they never follow a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt aborts the transfer when no data moves for this many milliseconds.
    request.setTransferTimeout(int(_config.requestTimeout.count()));
    QNetworkReply *reply = _network->post(request, body);
    const ReplyGuard guard(reply);
    limitReplySize(reply, maxAnswerBytes);
    limitReplyTime(reply, _config.requestTimeLimit);
    // Resumed from the event loop, also when the destructor aborts the reply.
    Completion<bool> finished = replyFinished(reply);
    co_await finished;
    checkAlive(alive);
    if (guard.isGone())
        throw clientClosed();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray received = status.isValid() ? replyBody(reply) : QByteArray();
    // No HTTP status means no answer, and a failed reply with status 200 means a cut-off body:
    // both become network errors. A non-200 body is still read as the server's error.
    if (!status.isValid() || (replyFailed(reply) && status.toInt() == 200)) {
        // No answer, or an answer cut off: the path says which request, never its body.
        qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] Request ") + url.path()
                + QStringLiteral(" failed: ") + replyFailure(reply);
        throw networkError();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(received, &parseError);
    if (status.toInt() == 200) {
        if (!document.isObject())
            throw unreadableAnswer(QStringLiteral("it is not a JSON object"));
        co_return document.object();
    }
    const QJsonValue message
        = document.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    // An error status without an {"error":{"message":...}} text gives internal-error with the
    // status number.
    if (!message.isString())
        throw AuthError(QStringLiteral("internal-error"),
            QStringLiteral("The authentication server answered with status ") + status.toString() + QLatin1Char('.'));
    throw serverError(message.toString());
}

// ---------------------------------------------------------------------------
// The stored refresh token

QCoro::Task<> FirebaseAuthPlugin::syncStore()
{
    // Each caller gets its own completion, and one loop serves them all.
    Completion<bool> done;
    _storeWaiters.append(done);
    // Starts the loop only when none is running. A running loop reads the session again on each
    // pass, so this caller's change is still written.
    if (!_storing)
        runDetached(storeLoop(), QStringLiteral("[FirebaseAuth] credential store"));
    co_await done;
}

QCoro::Task<> FirebaseAuthPlugin::syncStoreLogged(QString what)
{
    try {
        co_await syncStore();
    } catch (...) {
        qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] Could not ") + what + QStringLiteral(": ")
                + errorText(std::current_exception());
    }
}

namespace {

// Writes a sign-in. A user entry that may not match the new token goes
// first, so that no start ever finds one user beside another's token.
QCoro::Task<> writeSignIn(
    std::shared_ptr<CredentialStore> store, std::optional<AuthUser> storedUser, QString refreshToken, AuthUser user)
{
    // When the stored user equals the new one, only the token is rewritten, as on a token renewal
    // for the same uid and email; an unknown stored user never counts as equal.
    const bool sameUser = storedUser == user;
    if (!sameUser)
        co_await store->removeSecret(QString(FirebaseAuthPlugin::userEntry));
    co_await store->writeSecret(QString(FirebaseAuthPlugin::refreshTokenEntry), refreshToken);
    if (!sameUser)
        co_await store->writeSecret(QString(FirebaseAuthPlugin::userEntry), storedUserText(user));
}

// Forgets the sign-in. The token matters most: one that cannot be removed is
// overwritten with an empty one, which restores nobody. The removal's
// failure is still reported.
QCoro::Task<> eraseSignIn(std::shared_ptr<CredentialStore> store)
{
    std::exception_ptr failure;
    try {
        co_await store->removeSecret(QString(FirebaseAuthPlugin::refreshTokenEntry));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await store->writeSecret(QString(FirebaseAuthPlugin::refreshTokenEntry), QString());
        } catch (...) {
            qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] The stored sign-in could not be emptied: ")
                    + errorText(std::current_exception());
        }
    }
    try {
        co_await store->removeSecret(QString(FirebaseAuthPlugin::userEntry));
    } catch (...) {
        // When both removals fail, the token's failure is the one reported.
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

bool FirebaseAuthPlugin::removalPending() const
{
    if (!_config.removalMarks)
        return false;
    try {
        // Absent marks count as not pending.
        return _config.removalMarks->getBool(removalPendingKey).value_or(false);
    } catch (...) {
        return true; // an unreadable mark counts as set: removing an absent sign-in is harmless
    }
}

void FirebaseAuthPlugin::markRemoval(bool pending)
{
    if (!_config.removalMarks)
        return;
    try {
        if (pending)
            _config.removalMarks->setBool(removalPendingKey, true);
        else
            _config.removalMarks->remove(removalPendingKey);
    } catch (...) {
        qCWarning(lcAuth).noquote() << QStringLiteral("[FirebaseAuth] Could not store the sign-out mark: ")
                + errorText(std::current_exception());
    }
}

QCoro::Task<> FirebaseAuthPlugin::storeLoop()
{
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<CredentialStore> store = _credentials;
    _storing = true;
    std::exception_ptr failure;
    while (true) {
        // wanted is what the store should hold. _stored is what it is known to hold: an empty
        // outer optional means unknown, and an empty inner one means nothing.
        const std::optional<StoredSignIn> wanted = _session
            ? std::optional<StoredSignIn>(StoredSignIn { _session->refreshToken, _session->user })
            : std::nullopt;
        // The loop ends once the store matches; a session change during a write makes another
        // pass.
        if (_stored && *_stored == wanted)
            break;
        // The user entry as far as known; unknown counts as another user's.
        std::optional<AuthUser> storedUser;
        if (_stored && *_stored && !(*_stored)->user.uid.isEmpty())
            storedUser = (*_stored)->user;
        try {
            if (wanted)
                co_await writeSignIn(store, storedUser, wanted->refreshToken, wanted->user);
            else
                co_await eraseSignIn(store);
        } catch (...) {
            failure = std::current_exception();
        }
        // After destruction, the destructor has already failed the waiters.
        if (!*alive)
            co_return;
        if (failure) {
            _stored.reset(); // unknown: the next sync writes again
            // Only a failed erase leaves the mark, so the next start removes the sign-in instead
            // of restoring it.
            if (!wanted)
                markRemoval(true);
            // A failure ends the loop even if the session changed meanwhile, and every waiter gets
            // that failure.
            break;
        }
        _stored = wanted;
        // Removed, or replaced by a new sign-in: nothing is left to remove.
        markRemoval(false);
    }
    // _storing is cleared before the waiters wake, so a waiter that syncs again starts a new loop.
    _storing = false;
    const QList<Completion<bool>> waiters = std::exchange(_storeWaiters, {});
    for (Completion<bool> waiter : waiters) {
        if (failure)
            waiter.fail(failure);
        else
            waiter.complete(true);
    }
}

} // namespace quillane
