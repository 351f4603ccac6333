#pragma once

#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/widgets/app_page.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QProgressBar;
class QVBoxLayout;

namespace app {

class PageFrame;

// The user-name recovery page (route "recoverUsername"): the names the
// backend offers for this installation, one to choose, and a button that
// closes the page with the chosen name as its result (the empty text for a
// masked name, one holding "•"); the login page fills it in.
//
// Objects: "recovery_spinner", "recovered_name_" + index, "recovery_button",
// "recovered_username_empty".
class RecoveryPage final : public AppPage {
    Q_OBJECT

public:
    RecoveryPage(AccountPageServices services, ApiHostActions hostActions = {}, QWidget* parent = nullptr);

    const QStringList& names() const { return names_; }
    const std::optional<QString>& selected() const { return selected_; }
    bool isLoading() const { return loading_; }
    void retranslate() override;

private:
    QCoro::Task<> loadUsernames();
    void rebuildChoices();
    void finish();

    AccountPageServices services_;
    PageFrame* frame_;
    QLabel* sectionTitle_;
    QLabel* options_;
    QProgressBar* spinner_;
    QWidget* choices_;
    QVBoxLayout* choiceColumn_;
    QPushButton* button_;
    QLabel* empty_;
    QLabel* helpTitle_;
    QLabel* help_;
    QStringList names_;
    std::optional<QString> selected_;
    bool loading_ = false;
};

QWidget* makeRecoveryPage(AccountPageServices services, ApiHostActions hostActions = {});

}  // namespace app
