/*
 * Watches AppState's current user and empties the picture caches when the account in use leaves or
 * changes. follow runs once at construction and again at each change of the state, comparing the
 * user's uid with the one seen last.
 */
#include "screens/common/session_picture_caches.h"

#include "providers/app_state.h"
#include "screens/common/network_image.h"
#include "ui/grid/entity_picture_loader.h"

namespace quillane::ui {

SessionPictureCaches::SessionPictureCaches(AppState &state, QObject *parent)
    : QObject(parent)
    , _state(state)
{
    follow();
    connect(&_state, &AppState::changed, this, &SessionPictureCaches::follow);
}

void SessionPictureCaches::clear()
{
    EntityPictureLoader::clearDiskCache();
    EntityPictureLoader::forgetAllPictures();
    NetworkImageLoader::instance().clearDiskCache();
}

void SessionPictureCaches::follow()
{
    const AuthState &user = _state.currentUser();
    std::optional<QString> account = user ? std::optional<QString>(user->uid) : std::nullopt;
    // The same uid, or still none: state changes that keep the account clear nothing.
    if (account == _account)
        return;
    // Only leaving a known account clears: none to A keeps the caches, A to none or A to B empties
    // them.
    const bool left = _account.has_value();
    _account = std::move(account);
    if (left)
        clear();
}

} // namespace quillane::ui
