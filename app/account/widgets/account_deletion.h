#pragma once

// Deleting the account from this program: the confirmation dialog, where
// the user types the confirmation word ("confirm_delete_account" in the
// current language, compared trimmed and without regard to case), the
// request under a loading overlay, and its outcome: on failure the error
// dialog with its fixed texts (nothing here changes), on success the
// success dialog, then the home page and, when an update was under way, a
// fresh update check. The account page and the menu's "deleteAccount"
// start it.

#include "account/pages/account_page_services.h"
#include "foundation/navigation_context.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

// Whether `typed` is the confirmation word.
bool deletionConfirmed(const QString& typed, const QString& word);

// Asks for the confirmation over `host`, logs "delete_acc" to the analytics
// of `services` and, when confirmed while `host` is still there, starts the
// deletion of the account of their user model. True when confirmed,
// nothing when cancelled or dismissed.
QCoro::Task<std::optional<bool>> requestAccountDeletion(QPointer<QWidget> host, AccountPageServices services);

// The menu's "deleteAccount": `requestAccountDeletion` over the app root,
// not waited for.
void requestAccountDeletionOverRoot(ContextPointer context, AccountPageServices services);

}  // namespace app
