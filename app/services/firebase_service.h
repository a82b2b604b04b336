#pragma once

#include "plugin_api/account_auth_plugin.h"
#include "plugin_api/cloud_app_plugin.h"
#include "plugin_api/plugin_registrar.h"

#include <QCoroTask>

#include <memory>

namespace quillane {

// The application's account service: initialises the Firebase app of the
// build through the CloudAppPlugin, holds that app's authentication client
// and offers e-mail and password sign-in, account creation, the
// password-reset mail, sign-out, the signed-in user and the stream of sign-in
// states. Authentication errors become the plain sentences the screens show
// ("Incorrect password."); any other error passes unchanged.
//
// One shared instance (instance()) serves the application; initialize() fills
// it once at start. Further instances can be made around a given client (tests).
class FirebaseService {
public:
    // The shared instance, created on first use and never replaced.
    static FirebaseService &instance();

    // The options of the build's Firebase project (QUILLANE_FIREBASE_* settings).
    static FirebaseOptions firebaseOptions();

    // Initialises the default app with firebaseOptions() through the registrar's
    // CloudAppPlugin and takes the app's authentication client into the shared
    // instance. Every failure is logged and passed on.
    static QCoro::Task<> initialize();
    static QCoro::Task<> initialize(PluginRegistrar &registrar);

    explicit FirebaseService(std::shared_ptr<AccountAuthPlugin> client = nullptr);

    // The authentication client of the default app, or nullptr while there is none.
    const std::shared_ptr<AccountAuthPlugin> &authClient() const { return _auth; }

    // The signed-in user; none also without a client.
    AuthState currentUser() const;
    // The sign-in states: the current one, then every change. Without a
    // client: one none, then the end. Connect before returning to the event loop.
    std::unique_ptr<AuthStateStream> authStateChanges() const;

    // These three fail with "Firebase not initialized" without a client and
    // with the sentence of _handleAuthException for an authentication error.
    QCoro::Task<UserCredential> signInWithEmailAndPassword(QString email, QString password);
    QCoro::Task<UserCredential> createUserWithEmailAndPassword(QString email, QString password);
    QCoro::Task<> sendPasswordResetEmail(QString email);
    // Without a client it does nothing.
    QCoro::Task<> signOut();

private:
    static QString _handleAuthException(const AuthError &error);
    // The request's result; an authentication error becomes its sentence.
    template <typename T> static QCoro::Task<T> _translated(QCoro::Task<T> request);

    std::shared_ptr<AccountAuthPlugin> _auth;
};

} // namespace quillane
