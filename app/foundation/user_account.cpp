/*
 * Checks for the admin role and lends out the locator's account model as a pointer callers must
 * not delete.
 */
#include "foundation/user_account.h"

#include "foundation/service_locator.h"

namespace app {

bool isAdmin(const UserAccount& user)
{
    return user.hasRole(QStringLiteral("admin"));
}

UserAccount* currentUserAccount()
{
    return ServiceLocator::instance().readyOrNull<UserAccount>().get();
}

}  // namespace app
