#pragma once

#include "plugin_api/account_auth_plugin.h"
#include "plugin_api/build_settings.h"
#include "services/credential_store.h"
#include "utils/completion.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillane {

class PreferencesStore;

// Where and how FirebaseAuthPlugin talks to Firebase Authentication.
struct FirebaseAuthConfig {
    // Base addresses of the Identity Toolkit ("accounts:*") and secure-token
    // REST APIs: https, or http to a loopback host only; the build's settings by default.
    QString authUrl = QString::fromUtf8(build::firebaseAuthUrl);
    QString tokenUrl = QString::fromUtf8(build::firebaseTokenUrl);
    // Time limit of each request (no data for that long ends it).
    std::chrono::milliseconds requestTimeout { 15000 };
    // The most one request may take in all, however busy the server keeps it.
    std::chrono::milliseconds requestTimeLimit { 30000 };
    // A cached ID token this close to its expiry is refreshed before use.
    std::chrono::seconds refreshMargin { 300 };
    // The current time (UTC); empty: the system clock.
    std::function<QDateTime()> clock;
    // Where a sign-out whose stored sign-in could not be removed (a locked
    // keyring) is marked, so that the next start removes that sign-in instead
    // of restoring it; none: nothing is marked.
    PreferencesStore *removalMarks = nullptr;

    // The addresses of an Auth Emulator at "host:port".
    static FirebaseAuthConfig emulator(const QString &hostAndPort);
};

// The account service's authentication client over Firebase Authentication's
// public REST API: accounts:signInWithPassword, accounts:signUp,
// accounts:sendOobCode (PASSWORD_RESET), accounts:lookup and the secure-token
// refresh (grant_type=refresh_token).
//
// Server errors become AuthError with Firebase's client codes
// (EMAIL_NOT_FOUND -> "user-not-found", INVALID_PASSWORD -> "wrong-password",
// ...); a request that gets no answer (refused, unreachable, timed out) fails
// with "network-request-failed", an answer that cannot be read with
// "internal-error".
//
// The ID token is cached with its expiry and refreshed through the refresh
// token when it is within refreshMargin of expiry or when forced. The refresh
// token of the signed-in user is kept in the credential store under
// refreshTokenEntry, and beside it, under userEntry, the user's uid and
// e-mail, so that start() restores the user at the next run without the
// network; the first ID token is then fetched when one is asked for. A stored
// token the server refuses is removed and the user signed out. Tokens and passwords are
// registered as log secrets and never logged, nor are request bodies.
class FirebaseAuthPlugin : public QObject, public AccountAuthPlugin {
    Q_OBJECT
public:
    static constexpr QLatin1String refreshTokenEntry { "firebaseRefreshToken" };
    // {"uid": ..., "email": ...} of the user whose refresh token is stored.
    static constexpr QLatin1String userEntry { "firebaseUser" };
    // The preference set while a stored sign-in that should be gone may still be there.
    static constexpr QLatin1String removalPendingKey { "firebase_sign_in_removal_pending" };

    explicit FirebaseAuthPlugin(std::shared_ptr<CredentialStore> credentials,
        FirebaseAuthConfig config = FirebaseAuthConfig(), QObject *parent = nullptr);
    ~FirebaseAuthPlugin() override;

    // Binds the client to an app's API key and restores the stored sign-in:
    // the stored user at once, from the credential store alone; a refresh
    // token stored without its user (by an earlier version) through a token
    // refresh and accounts:lookup. The sign-in state is known when it
    // completes. A stored sign-in that cannot be restored leaves no user; that
    // is logged, not thrown. Fails with "invalid-api-key" for an empty key or
    // another key than a first start's, "invalid-endpoint" for an address that
    // is neither https nor http to a loopback host. Again with the same key it does nothing.
    QCoro::Task<> start(QString apiKey);
    bool isStarted() const { return _started; }

    // When the cached ID token expires; none without a user.
    std::optional<QDateTime> idTokenExpiry() const;

    AuthState currentUser() const override;
    std::unique_ptr<AuthStateStream> authStateChanges() override;
    // Both store the new refresh token; a credential store that fails is logged
    // and leaves the sign-in valid for this run only.
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) override;
    QCoro::Task<> sendPasswordResetEmail(QString email) override;
    // The user is signed out in any case; a failure to remove the stored
    // refresh token is then thrown (the store's own error). A token that
    // cannot be removed is overwritten with an empty one, and the removal is
    // marked (FirebaseAuthConfig::removalMarks), so that the next start does
    // not sign the user in again: it tries the removal again instead.
    QCoro::Task<> signOut() override;
    // A refresh the server refuses (expired or revoked token, disabled or
    // deleted user) signs the user out and fails with the server's code.
    QCoro::Task<QString> getIdToken(bool forceRefresh) override;

private:
    struct Session {
        AuthUser user;
        QString idToken;
        QString refreshToken;
        QDateTime expiry;
    };
    // What the credential store holds for a sign-in.
    struct StoredSignIn {
        QString refreshToken;
        AuthUser user; // empty when only the token is stored
        friend bool operator==(const StoredSignIn &, const StoredSignIn &) = default;
    };
    struct TokenGrant {
        QString idToken;
        QString refreshToken;
        QString uid;
        QDateTime expiry;
    };

    QCoro::Task<UserCredential> passwordSignIn(QString method, QString email, QString password, bool isNewUser);
    QCoro::Task<> restore();
    QCoro::Task<TokenGrant> refreshTokens(QString refreshToken);
    QCoro::Task<AuthUser> lookup(QString idToken);
    QCoro::Task<QJsonObject> post(QUrl url, QByteArray contentType, QByteArray body);
    QUrl endpoint(const QString &base, const QString &method) const;

    void setSession(std::optional<Session> session);
    void requireStarted() const;
    QDateTime now() const;

    // Brings the credential store in line with the session (its refresh token,
    // or no entry); writes and removals run one at a time, in order.
    QCoro::Task<> syncStore();
    QCoro::Task<> syncStoreLogged(QString what);
    QCoro::Task<> storeLoop();
    bool removalPending() const;
    void markRemoval(bool pending);

    std::shared_ptr<CredentialStore> _credentials;
    FirebaseAuthConfig _config;
    QNetworkAccessManager *_network = nullptr;
    QString _apiKey;
    bool _started = false;
    std::optional<Session> _session;
    quint64 _generation = 0; // counts session changes
    AuthStateBroadcaster _states;

    std::optional<std::optional<StoredSignIn>> _stored; // what the store holds, when known
    bool _storing = false;
    QList<Completion<bool>> _storeWaiters;

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace quillane
