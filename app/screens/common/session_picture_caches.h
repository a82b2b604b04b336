#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace quillane {
class AppState;
}

namespace quillane::ui {

// Empties the pictures kept on disk (the entity pictures' and the network
// images' caches) and the entity pictures kept in memory when the account
// that used the home goes: at a logout, at a sign-in that ended by itself,
// and when another account takes over. An account that appears where none
// was known (the start) clears nothing, so the pictures of the account that
// stays signed in are kept between runs.
//
//   new SessionPictureCaches(appState, this);
class SessionPictureCaches : public QObject {
    Q_OBJECT
public:
    SessionPictureCaches(AppState &state, QObject *parent = nullptr);

    // All of them, now.
    static void clear();

private:
    void follow();

    AppState &_state;
    std::optional<QString> _account; // the uid of the account using the home
};

} // namespace quillane::ui
