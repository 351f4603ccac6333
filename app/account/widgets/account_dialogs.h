#pragma once

// The dialogs that stop a page for want of an account, and those of the
// guest mode: account required, guest status, the guest offer, and guest
// mode off, granted and failed. Their answers go through
// `routeAccountDialogResult`: the main button opens the first registration
// step ("code"), "login" and "code" open their pages. Dialogs show over the
// app root (over the page's window when there is no root), and their answers
// open on the root's context (on none without a root).

#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace app {

class AppDialog;

// How long a page that asked for an account stays at least, counted from
// the dialog's opening, before it closes.
inline constexpr std::chrono::milliseconds accountPageCloseDelay{350};

// True while an account-required dialog is open; there is one at a time.
bool accountDialogOpen();

// The account-required dialog for `page`. With `replacePage`, the account
// pages it leads to replace the page, and a dismissal closes the page (not
// before `accountPageCloseDelay` after the dialog opened). Returns at once
// when one is open already; else when its answer has been handled.
QCoro::Task<> showAccountRequiredDialog(QPointer<QWidget> page, bool replacePage = false);

// The sign-in prompt of pages that need an account: after the current
// frame, the account-required dialog that closes the page when dismissed.
void promptSignIn(QWidget* page);

// The common handler of the account dialogs' answers, which opens their
// pages and closes `page` on `context`. A page that left the stack meanwhile
// is not replaced, and nothing is closed. `delay` is the close delay started
// when the dialog opened; none starts a fresh one when a page is to close.
QCoro::Task<> routeAccountDialogResult(QPointer<QWidget> page, ContextPointer context, bool replacePage,
                                       std::optional<QDeadlineTimer> delay, DialogAnswer result);

// The dialog of a guest who is not signed in: sign up or "login".
QCoro::Task<> showGuestStatusDialog(QPointer<QWidget> page);

// The guest offer: "guest" (popup_action_guest), "login"
// (popup_action_login) and the text button "code" (popup_action_code).
AppDialog* guestOfferDialog();
// Guest mode was switched off remotely meanwhile. This message and the
// next are "guest_mode_off_msg" and "guest_mode_success_msg" of `values`
// when they are non-empty texts, else the translations. The error
// illustration is one of `assets`, as in the failures below.
AppDialog* guestModeOffDialog(const ConfigValueSource& values, std::shared_ptr<AssetResolver> assets);
// A guest session was granted.
AppDialog* guestModeSuccessDialog(const ConfigValueSource& values);
// A guest session was refused: `message`, sign up or "login".
AppDialog* guestModeFailedDialog(const QString& message, std::shared_ptr<AssetResolver> assets);

// A refusal of the account forms: the error illustration, the title in red
// and the message (server text, shown as it is).
AppDialog* accountFailureDialog(const QString& title, const QString& message, std::shared_ptr<AssetResolver> assets);

// The widget the dialogs of `page` show over.
QWidget* accountDialogHost(QWidget* page);
// The context the answers of a dialog shown over `host` open on: the root's
// when `host` is the app root, else none.
ContextPointer accountDialogContext(QWidget* host);

}  // namespace app
