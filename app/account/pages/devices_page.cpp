/*
 * Shows a table of device sessions and lets the user remove one, in one of two modes chosen in the
 * constructor. If the route's "login" id finds a filed continuation, a click hands the session id
 * to it; otherwise the rows are loaded through the user model once the page is shown, and a click
 * deletes the session there. Both modes work on the JSON in rows_, which also carries a "loading"
 * flag for a row being removed, and the table is rebuilt whole after a change. The coroutines test
 * a page guard after waiting, before they touch members.
 */
#include "account/pages/devices_page.h"

#include "account/pages/device_sign_ins.h"
#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/server_time.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

QString translatedWith(const QString& key, const Json& params)
{
    return translateKey(AppModels::instance().locale(), key, std::nullopt, nullptr, params);
}

// A missing or null value gives an empty string, and a value that is not a string gives its JSON
// text, so the number 42 reads as "42". Ids can therefore be compared as text whichever way they
// were sent.
QString textAt(const Json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

// Stricter than textAt: a number or an empty string counts as no text, so the caller shows its
// fallback instead.
bool hasText(const Json& row, const char* key)
{
    const auto found = row.find(key);
    return found != row.end() && found->is_string() && !found->get<std::string>().empty();
}

QLabel* line(const QString& text, bool bold = false)
{
    auto* label = new QLabel(text);
    // The texts include device names from the session data; as plain text, markup in them is shown
    // literally instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    if (bold)
        label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    return label;
}

// The token maps of the extra; nothing unless it is a list of maps.
Json tokensOf(const QVariant& extra)
{
    // The types are checked exactly and one entry that is not a map rejects the whole list, so the
    // code that draws rows gets objects or nothing.
    if (extra.metaType() != QMetaType::fromType<QVariantList>())
        return Json::array();
    const QVariantList list = extra.toList();
    for (const QVariant& entry : list)
        if (entry.metaType() != QMetaType::fromType<QVariantMap>())
            return Json::array();
    // The list goes through JSON text to turn Qt values into Json. The last argument turns parse
    // exceptions off; a failed parse gives a discarded value, which is not an array and so ends as
    // an empty list.
    const Json read =
        Json::parse(QJsonDocument::fromVariant(list).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
    return read.is_array() ? read : Json::array();
}

}  // namespace

QString deviceLastUsedText(const Json& lastUsed)
{
    std::optional<QDateTime> time;
    if (lastUsed.is_string())
        time = parseServerTime(QString::fromStdString(lastUsed.get<std::string>()));
    // Midnight at the start of 2000 in local time. The comparison is between instants, so it holds
    // whatever zone the parsed time carries.
    const QDateTime earliest(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    if (!time || !time->isValid() || *time < earliest)
        return translated(QStringLiteral("device_last_used_unavailable"));
    const QString shown = time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return translatedWith(QStringLiteral("device_last_used"), Json{{"last_used", shown.toStdString()}});
}

// table_ is declared before tableColumn_ in the class and so exists when the layout is built on
// it; keep that order.
DevicesPage::DevicesPage(AccountPageServices services, const QVariantMap& arguments, ApiHostActions hostActions,
                         QWidget* parent)
    : AppPage(parent), services_(std::move(services)), progress_(new QProgressBar), table_(new QWidget),
      tableColumn_(new QVBoxLayout(table_)), rows_(tokensOf(arguments.value(QStringLiteral("tokens"))))
{
    setObjectName(QStringLiteral("devices_page"));
    const QString login = arguments.value(QStringLiteral("login")).toString();
    // The id is kept only while its continuation is still filed. A stale id leaves continuation_
    // empty, and the page then works as an ordinary one.
    if (!login.isEmpty() && DeviceSignIns::find(login))
        continuation_ = login;
    progress_->setObjectName(QStringLiteral("devices_progress"));
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    progress_->setRange(0, 0);
    progress_->setMaximumHeight(3);
    progress_->setTextVisible(false);
    table_->setObjectName(QStringLiteral("devices_table"));
    tableColumn_->setContentsMargins(16, 8, 16, 8);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(progress_);
    column->addWidget(table_);
    column->addStretch();
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("device_unbind_title"));
    frame.hostActions = std::move(hostActions);
    frame.assets = services_.assets;
    frame_ = new PageFrame(body, std::move(frame));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    if (const auto model = provided(services_.user))
        connect(model.get(), &UserModel::changed, this, &DevicesPage::onUserChanged);
    // Also builds the first rows, so frame_ and the table must exist by now.
    retranslate();
}

void DevicesPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("device_unbind_title")));
    rebuildRows();
}

void DevicesPage::showEvent(QShowEvent* event)
{
    AppPage::showEvent(event);
    // Only the first showing starts the account work; later ones, such as a return from another
    // page, leave it to the model's change signal.
    if (std::exchange(shown_, true))
        return;
    onUserChanged();
}

// The account-state hook: with the sign-in's own list nothing is loaded;
// otherwise the current user's sessions on the first pass and after every
// new sign-in, while no other status work runs.
void DevicesPage::onUserChanged()
{
    const auto model = provided(services_.user);
    // The bar follows the model in both modes, which is why this comes before the checks that may
    // end the pass.
    progress_->setVisible(model && model->statusBusy());
    if (!shown_ || hasSignInContinuation() || !model)
        return;
    if (!model->isSignedIn()) {
        // Forgetting the session means that a later sign-in loads the rows even if it brings the
        // same token.
        loadedFor_.reset();
        startDetached(showAccountRequiredDialog(this), QStringLiteral("[devices] account required"));
        return;
    }
    // While other status work runs the token is not recorded, so a later change signal can still
    // start the load.
    if (loadedFor_ == model->token() || model->statusBusy())
        return;
    // Recorded before the load starts, so that changes signalled during it don't start a second
    // one. It stays recorded after a failure, so the same session is not loaded again by further
    // signals.
    loadedFor_ = model->token();
    startDetached(loadForUser(), QStringLiteral("[devices] load"));
}

QCoro::Task<> DevicesPage::loadForUser()
{
    const auto page = guardPage(this);
    const auto model = provided(services_.user);
    RefreshUserOptions options;
    options.devices = true;
    // The callbacks write to these locals by reference; they live in the coroutine frame, which
    // stays in place while the refresh is awaited. If neither is set, the rows stay as they are.
    std::optional<User> answered;
    std::exception_ptr failure;
    options.onSuccess = [&answered](const User& user) { answered = user; };
    options.onError = [&failure](std::exception_ptr error) { failure = error; };
    co_await model->refreshUser(std::move(options));
    if (!page)
        co_return;
    progress_->setVisible(model->statusBusy());
    if (answered) {
        rows_ = answered->tokens.is_array() ? answered->tokens : Json::array();
        rebuildRows();
    } else if (failure) {
        showUnbindError(failure, true);
    }
}

void DevicesPage::rebuildRows()
{
    // takeAt hands over the layout item, so it is deleted here, but not the widget. The widget
    // goes through deleteLater because a click on an unbind button leads here while that button is
    // still emitting its signal.
    while (QLayoutItem* item = tableColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(line(translated(QStringLiteral("device")), true), 1);
    auto* actions = line(translated(QStringLiteral("device_actions")), true);
    actions->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(actions);
    tableColumn_->addWidget(header);
    // Row names follow the position and are given anew on each rebuild: once row 0 of three is
    // gone, the former "device_row_1" is "device_row_0". Buttons are named by session id and keep
    // their names.
    int index = 0;
    for (const Json& row : rows_) {
        auto* rule = new QFrame;
        rule->setFrameShape(QFrame::HLine);
        rule->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(currentTheme().colours().primary)));
        tableColumn_->addWidget(rule);
        tableColumn_->addWidget(rowView(row, index++));
    }
}

QWidget* DevicesPage::rowView(const Json& row, int index)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("device_row_%1").arg(index));
    auto* cells = new QHBoxLayout(view);
    cells->setContentsMargins(0, 4, 0, 4);
    auto* first = new QVBoxLayout;
    first->addWidget(line(
        hasText(row, "device_name") ? textAt(row, "device_name") : translated(QStringLiteral("unknown_device")), true));
    first->addWidget(line(textAt(row, "device_model")));
    first->addWidget(line(hasText(row, "platform") ? translated(textAt(row, "platform")) + QLatin1Char(' ')
                                  + textAt(row, "device_os_version")
                                                   : QString()));
    first->addWidget(line(deviceLastUsedText(row.value("last_used", Json()))));
    cells->addLayout(first, 1);

    const QString id = textAt(row, "id");
    const std::shared_ptr<AppContext> installation = provided(services_.context);
    // This test comes first, so the row of this installation never offers an unbind button. The
    // check for empty text keeps a session without a device id from matching an installation whose
    // id is empty.
    if (installation && !textAt(row, "device").isEmpty() && textAt(row, "device") == installation->deviceId()) {
        auto* current = line(translated(QStringLiteral("current_device")), true);
        current->setObjectName(QStringLiteral("current_device"));
        current->setAlignment(Qt::AlignCenter);
        cells->addWidget(current);
    } else if (row.value("loading", false)) {
        auto* spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("unbind_spinner_") + id);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(35, 8);
        cells->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        auto* button = new QPushButton(translated(QStringLiteral("unbind")));
        button->setObjectName(QStringLiteral("unbind_button_") + id);
        button->setFixedSize(100, 35);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; color: black; font-size: 14px; }"));
        // The id is captured by value because the row it came from may be replaced before the
        // click.
        connect(button, &QPushButton::clicked, this,
                [this, id] { startDetached(unbind(id), QStringLiteral("[devices] unbind")); });
        cells->addWidget(button);
    }
    return view;
}

QCoro::Task<> DevicesPage::unbind(QString id)
{
    const auto page = guardPage(this);
    // Looks the row up afresh at each use. A pointer kept across a co_await could dangle, as a
    // load may replace rows_ meanwhile. Of rows with equal ids it finds the first.
    auto rowOf = [this](const QString& wanted) -> Json* {
        for (Json& row : rows_)
            if (textAt(row, "id") == wanted)
                return &row;
        return nullptr;
    };
    if (Json* row = rowOf(id))
        (*row)["loading"] = true;
    rebuildRows();
    // This local copy has to last until the awaited sign-in ends: the filed lambda is itself a
    // coroutine that reads its capture from the function object, and the login page may withdraw
    // the table's copy while it runs.
    const DeviceSignIns::Continuation signIn =
        continuation_.isEmpty() ? DeviceSignIns::Continuation() : DeviceSignIns::find(continuation_);
    // Logged before the outcome is known, so the event counts attempts.
    if (auto analytics = provided(services_.analytics))
        analytics->logEvent(QStringLiteral("device_unbind"),
                            Json{{"type", hasSignInContinuation() ? "max reached" : "user action"}});
    if (hasSignInContinuation()) {
        if (signIn)
            co_await signIn(id);
        // A successful sign-in closes the account flow and this page with it. If the page is still
        // here, the button comes back so that the user can try again.
        if (!page)
            co_return;
        if (Json* row = rowOf(id))
            (*row)["loading"] = false;
        rebuildRows();
        co_return;
    }
    const auto model = provided(services_.user);
    if (!model)
        co_return;
    bool deleted = false;
    std::exception_ptr failure;
    co_await model->deleteSession(
        id, std::nullopt, [&deleted](const User&) { deleted = true; },
        [&failure](std::exception_ptr error) { failure = error; });
    if (!page)
        co_return;
    if (deleted) {
        // Every row with this id is dropped, and the model's device count is then set from what
        // remains: three rows with one deleted give 2.
        Json left = Json::array();
        for (const Json& row : rows_)
            if (textAt(row, "id") != id)
                left.push_back(row);
        rows_ = std::move(left);
        model->setDeviceCount(int(rows_.size()));
        rebuildRows();
        co_return;
    }
    if (Json* row = rowOf(id))
        (*row)["loading"] = false;
    rebuildRows();
    if (failure)
        showUnbindError(failure, false);
}

void DevicesPage::showUnbindError(std::exception_ptr error, bool closeAfter)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    // Here closeAfter also stands for which step failed. A failed load passes the dialog a
    // message, empty if the error has none; a failed deletion passes no message at all.
    const std::optional<QString> message = closeAfter ? errorMessageOf(error) : std::nullopt;
    AppDialogOptions options = deviceUnbindFailureDialog(
        closeAfter ? std::optional<QString>(message.value_or(QString())) : std::nullopt, root->assets());
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine frame while captures would go with the temporary lambda.
    startDetached(
        [](DevicesPage* self, QWidget* host, AppDialog* dialog, bool closeAfter) -> QCoro::Task<> {
            const auto page = guardPage(self);
            co_await showDialog(host, dialog);
            if (!page || !closeAfter)
                co_return;
            // Pops only if this page is still the one on top; otherwise closing the dialog would
            // remove whatever page has come over it.
            if (AppRoot* current = AppRoot::current();
                current && current->router().canPop() && current->currentPage() == page.get())
                current->router().pop();
        }(this, root, AppDialog::create(std::move(options)), closeAfter),
        QStringLiteral("[devices] failure"));
}

QWidget* makeDevicesPage(AccountPageServices services, const QVariantMap& arguments, ApiHostActions hostActions)
{
    return new DevicesPage(std::move(services), arguments, std::move(hostActions));
}

}  // namespace app
