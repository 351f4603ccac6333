#pragma once

#include "account/pages/account_page_services.h"
#include "foundation/api_host_status.h"
#include "foundation/json.h"
#include "foundation/widgets/app_page.h"

#include <QDateTime>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class QProgressBar;
class QVBoxLayout;

namespace app {

class PageFrame;

// The last-use line of a device session: "device_last_used" with the time
// in local time as "yyyy-MM-dd HH:mm" (a time without a zone counts as UTC),
// or "device_last_used_unavailable" when the value is missing, unreadable
// or before 2000.
QString deviceLastUsedText(const Json& lastUsed);

// The devices page (route "unbind"): one row per signed-in session of the
// account, each with its unbind button, or "current_device" for this
// installation. Opened from the menu it lists the current user's sessions
// and deletes the one chosen; opened by the sign-in at the device limit it
// lists the sessions it was given and hands the chosen one's id to that
// sign-in, which closes this page when it succeeds.
//
// Objects: "devices_table", "device_row_" + index, "unbind_button_" + the
// session id, "current_device", "devices_progress".
class DevicesPage final : public AppPage {
    Q_OBJECT

public:
    // `arguments` as the route table reads them: "tokens", "login".
    DevicesPage(AccountPageServices services, const QVariantMap& arguments, ApiHostActions hostActions = {},
                QWidget* parent = nullptr);

    const Json& rows() const { return rows_; }
    bool hasSignInContinuation() const { return !continuation_.isEmpty(); }
    void retranslate() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> unbind(QString id);
    QCoro::Task<> loadForUser();
    void onUserChanged();
    void showUnbindError(std::exception_ptr error, bool closeAfter);
    void rebuildRows();
    QWidget* rowView(const Json& row, int index);

    AccountPageServices services_;
    PageFrame* frame_;
    QProgressBar* progress_;
    QWidget* table_;
    QVBoxLayout* tableColumn_;
    Json rows_ = Json::array();
    QString continuation_;
    bool shown_ = false;
    // The session the rows were last loaded for; reloaded when another signs in.
    std::optional<QString> loadedFor_;
};

QWidget* makeDevicesPage(AccountPageServices services, const QVariantMap& arguments, ApiHostActions hostActions = {});

}  // namespace app
