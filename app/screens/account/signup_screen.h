#pragma once

#include <QWidget>

namespace quillane {
class FirebaseService;
}

class QLabel;

namespace quillane::ui {

class AuthPage;
class FilledButton;
class IconButton;
class TextButton;
class TextField;

// The sign-up screen, pushed over the sign-in screen: e-mail, password and
// its confirmation. It closes itself after a successful account creation
// (the new sign-in state then routes the screen beneath) or on "Log In" and
// the back arrow.
class SignUpScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignUpScreen(QWidget *parent = nullptr);
    explicit SignUpScreen(FirebaseService &firebase, QWidget *parent = nullptr);

    bool isLoading() const { return _isLoading; }
    QString errorMessage() const;

    TextField *emailField() const { return _email; }
    TextField *passwordField() const { return _password; }
    TextField *confirmField() const { return _confirm; }
    FilledButton *signUpButton() const { return _signUp; }
    TextButton *logInButton() const { return _logIn; }
    IconButton *backButton() const { return _back; }

    static QString validatePassword(const QString &text);

Q_SIGNALS:
    void signUpFinished();

private:
    void _handleSignUp();
    void closeScreen();
    void setLoading(bool loading);

    FirebaseService &_firebase;
    AuthPage *_page;
    QLabel *_error;
    TextField *_email;
    TextField *_password;
    TextField *_confirm;
    FilledButton *_signUp;
    TextButton *_logIn;
    IconButton *_back;
    bool _isLoading = false;
};

} // namespace quillane::ui
