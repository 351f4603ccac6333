#pragma once

// Today's home page (route "home"): the title and, while nobody is signed
// in, the log-in button "home_login_button" that offers a guest session or,
// for a guest with plan time left, the guest-status dialog. The page is the
// `GuestScreen` of its `GuestFlow`.

#include "account/guest/guest_flow.h"
#include "foundation/widgets/app_page.h"

#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace app {

class AppRoot;
class LoadingOverlay;
class UserModel;

class HomePage final : public AppPage {
    Q_OBJECT

public:
    // `services.model` is the page's account model; without one the button stays hidden.
    explicit HomePage(GuestFlowServices services, QWidget* parent = nullptr);

    void retranslate() override;

    GuestFlow& guestFlow() { return *flow_; }

private:
    friend class HomeGuestScreen;
    void updateFromModel();
    void pressLogin();

    UserModel* model_;
    QLabel* title_;
    QPushButton* login_;
    std::shared_ptr<GuestFlow> flow_;
    std::shared_ptr<LoadingOverlay> loading_;
    std::shared_ptr<LoadingOverlay> slot_;
};

// The guest flow's services of the running app, from the service locator.
GuestFlowServices appGuestFlowServices();

// Registers the home page on `root`, and the sign-in prompt of the pages
// that need an account.
void registerGuestPages(AppRoot& root);

}  // namespace app
