#pragma once

#include <QCoroTask>
#include <QString>

namespace quillane::keyring_bus {

// What the Secret Service on the session bus holds for one of QtKeychain's
// entries, asked directly over D-Bus (SearchItems never prompts).
struct StoredItems {
    bool answered = false; // false: no Secret Service answered, nothing is known
    int unlocked = 0;
    int locked = 0;
};

// The items QtKeychain keeps for this service and entry.
QCoro::Task<StoredItems> findItems(QString service, QString entry);

// Whether the session bus has a service that can keep secrets: the Secret
// Service or KWallet, running or startable. False also without a session bus.
QCoro::Task<bool> hasKeyringService();

} // namespace quillane::keyring_bus
