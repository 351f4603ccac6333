#pragma once

// The sign-in prompt of the pages that need an account (the coupon centre,
// plan upgrade and share history): on its first display and whenever the
// account model changes, a page without a signed-in user asks for an
// account, and a dismissal closes it.

#include <QString>

class QWidget;

namespace app {

class AppRoot;
class UserAccount;

// Runs the prompt for `page` from now on; `user` is the app's account model.
void watchSignIn(QWidget* page, UserAccount* user);

// The routes whose pages need an account.
const QStringList& accountRequiredRoutes();

// For each of those routes that has no page of its own yet: a page of its
// title alone that prompts for an account.
void registerSignInPromptPages(AppRoot& root);

}  // namespace app
