#pragma once

#include "plugin.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace quillane {

// A signed-in account of the authentication service.
struct AuthUser {
    QString uid;
    QString email;

    bool operator==(const AuthUser &) const = default;
};

// A sign-in state: the signed-in user, or none.
using AuthState = std::optional<AuthUser>;

// What a successful sign-in or account creation gives.
struct UserCredential {
    AuthUser user;
    QString providerId; // "password" for e-mail and password
    bool isNewUser = false;
};

// An error of the authentication client. The code is the client's own
// ("user-not-found", "wrong-password", "email-already-in-use", "invalid-email",
// "weak-password", "user-disabled", "too-many-requests", "invalid-credential",
// "network-request-failed", "no-current-user", ...); the message is a sentence
// for people, or none. Any other exception an authentication operation throws
// is not an authentication error.
class AuthError : public PluginError {
public:
    AuthError(QString code, std::optional<QString> message)
        : PluginError(QStringLiteral("auth"), std::move(code), std::move(message))
    {
    }
};

// One subscriber's stream of sign-in states. The values and the end are
// delivered from the event loop, in order, never inside the call that caused
// them, so a subscriber that connects to the signals before it returns to the
// event loop misses nothing, not even the first state.
class AuthStateStream : public QObject {
    Q_OBJECT
public:
    explicit AuthStateStream(QObject *parent = nullptr);

    // Queues a value; ignored once the end is queued.
    void push(AuthState state);
    // Queues the end; nothing follows it.
    void end();

    // A stream that gives one value and ends.
    static std::unique_ptr<AuthStateStream> single(AuthState state);

Q_SIGNALS:
    void changed(const quillane::AuthState &state);
    void ended();

private:
    bool _ending = false;
};

// The sign-in state of one authentication client and its subscribers, for
// implementations of AccountAuthPlugin. The state is unknown until the first
// publish (the client has not yet restored a stored sign-in): a stream made
// before that gets its first value at that publish, a stream made after it
// gets the current state at once. Later publishes reach every stream only when
// the state differs from the current one.
class AuthStateBroadcaster {
public:
    AuthStateBroadcaster() = default;
    AuthStateBroadcaster(const AuthStateBroadcaster &) = delete;
    AuthStateBroadcaster &operator=(const AuthStateBroadcaster &) = delete;
    ~AuthStateBroadcaster(); // ends every stream

    std::unique_ptr<AuthStateStream> subscribe();
    void publish(AuthState state);
    bool isKnown() const { return _known; }
    const AuthState &current() const { return _current; }

private:
    AuthState _current;
    bool _known = false;
    QList<QPointer<AuthStateStream>> _streams;
};

// The account service's authentication client (Firebase Authentication with
// e-mail and password). All operations run on the event loop. Failures are
// AuthError unless documented otherwise; arguments are passed on unchanged.
class AccountAuthPlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "AccountAuthPlugin" };
    QLatin1String pluginName() const final { return registrationName; }

    // The signed-in user, or none.
    virtual AuthState currentUser() const = 0;
    // A new stream: first the current state (once the client knows it), then every change.
    virtual std::unique_ptr<AuthStateStream> authStateChanges() = 0;

    virtual QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password) = 0;
    virtual QCoro::Task<> sendPasswordResetEmail(QString email) = 0;
    // Forgets the signed-in user and its tokens; the state becomes none.
    virtual QCoro::Task<> signOut() = 0;
    // An ID token of the signed-in user: the cached one while it is valid for a
    // while yet, else (or when forced) a freshly issued one. Without a user it
    // fails with "no-current-user".
    virtual QCoro::Task<QString> getIdToken(bool forceRefresh) = 0;
};

} // namespace quillane

Q_DECLARE_METATYPE(quillane::AuthUser)
Q_DECLARE_METATYPE(quillane::AuthState)
