#pragma once

#include <QWidget>

namespace quillane {
class FirebaseService;
class UserPreferencesService;
} // namespace quillane

class QLabel;

namespace quillane::ui {

class AuthPage;
class FilledButton;
class IconButton;
class TextButton;
class TextField;

// The sign-in screen: e-mail and password over the background picture, the
// remembered e-mail address, "Forgot Password?" and a link to the sign-up
// screen. A successful sign-in changes the account's sign-in state; the
// account check then replaces this screen.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);
    LoginScreen(FirebaseService &firebase, UserPreferencesService &preferences, QWidget *parent = nullptr);

    bool isLoading() const { return _isLoading; }
    // The text of the error box; empty while it is hidden.
    QString errorMessage() const;
    // Tells on the message bar that the stored Home Assistant access outlived
    // the logout and will be removed at the next start.
    void showTokenLeftBehind();

    TextField *emailField() const { return _email; }
    TextField *passwordField() const { return _password; }
    IconButton *eyeButton() const { return _eye; }
    TextButton *forgotPasswordButton() const { return _forgot; }
    FilledButton *signInButton() const { return _signIn; }
    TextButton *signUpButton() const { return _signUp; }
    AuthPage *page() const { return _page; }

    // The validators of the sign-in form (shared with the sign-up screen's e-mail field).
    static QString validateEmail(const QString &text);
    static QString validatePassword(const QString &text);

Q_SIGNALS:
    // A sign-in request ended (tests).
    void signInFinished();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _loadSavedEmail();
    void _handleSignIn();
    void _handleForgotPassword();
    void setLoading(bool loading);
    void setError(const QString &text);
    void toggleObscured();

    FirebaseService &_firebase;
    UserPreferencesService &_preferences;
    AuthPage *_page;
    QLabel *_errorBox;
    TextField *_email;
    TextField *_password;
    IconButton *_eye;
    TextButton *_forgot;
    FilledButton *_signIn;
    TextButton *_signUp;
    bool _isLoading = false;
    bool _obscurePassword = true;
    bool _focusedOnce = false;
};

} // namespace quillane::ui
