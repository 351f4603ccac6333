/*
 * Shows the app's own state and host discovery, and takes three inputs for changing the server and
 * running the needle test. The constructor builds the inputs once, together with two empty
 * containers; redraw() empties and refills those containers from the model and the services. Edits
 * go from the fields into the model, buttons and Return start its coroutines, and the model
 * answers through its changed signal, which leads back to redraw(). Dialogs take another path: the
 * model calls the screens object it was given, which shows them over the app root. The discovery
 * service and the app context are dereferenced unchecked and must be set, while the VPN controller
 * and the country callback may be empty.
 */
#include "connection/widgets/diagnostics_page.h"

#include "backend/widgets/app_root_screens.h"
#include "connection/vpn_controller.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/progress_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int copyGlyph = 0xE190;
constexpr int testGlyph = 0xF05BD;
constexpr int checkGlyph = 0xE156;
constexpr int closeGlyph = 0xE16A;
constexpr int needleGlyph = 0xE33D;
constexpr int successGlyph = 0xE159;
const QColor red = QColor::fromRgb(0xE5, 0x39, 0x35);
const QColor green = QColor::fromRgb(0x43, 0xA0, 0x47);

// The locale is read on each call, so text drawn by redraw() follows the language set at that
// moment.
QString translatedText(const QString& key, const std::optional<QString>& fallback = std::nullopt,
                       const Json& params = Json::object())
{
    return translateKey(AppModels::instance().locale(), key, fallback, nullptr, params);
}

// Plain text format keeps hosts, launch parameters and server messages from being rendered as
// markup. The label has no parent yet; the layout it is added to gives it one.
QLabel* plainLabel(const QString& text, const QString& name = QString(), const QString& style = QString())
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!name.isEmpty())
        label->setObjectName(name);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QLabel* heading(const QString& text)
{
    return plainLabel(text, QStringLiteral("diagnostics_heading"),
                      QStringLiteral("font-weight: bold; font-size: 16px;"));
}

// The glyph shows correctly only with the icon font, so the style sheet has to set it along with
// the colour. The colour is read from the theme when the button is built and does not follow a
// later change by itself.
QPushButton* iconButton(int codePoint, const QString& name, const QString& tip)
{
    auto* button = new QPushButton(iconGlyphText(codePoint));
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(iconFontCss(16, currentTheme().colours().text) + QStringLiteral(" border: none;"));
    button->setFixedSize(26, 26);
    return button;
}

QPushButton* copyButton(const QString& value, const ContextPointer& context)
{
    auto* copy =
        iconButton(copyGlyph, QStringLiteral("copy_button"), translatedText(QStringLiteral("copy_to_clipboard")));
    // Value and context are captured by copy because the row they come from is usually a temporary
    // that is gone before the click. With the button as receiver, the connection ends when a
    // redraw deletes it.
    QObject::connect(copy, &QPushButton::clicked, copy,
                     [value, context] { runGuarded(copyToClipboard(context, value)); });
    return copy;
}

// The fixed label width lines the values up across rows, and the stretch of 1 gives the value the
// remaining width, which pushes the copy button to the right edge.
QWidget* infoLine(const InfoRow& row, const ContextPointer& context)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("info_row"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = plainLabel(row.label, QStringLiteral("info_label"), QStringLiteral("font-weight: bold;"));
    label->setFixedWidth(120);
    layout->addWidget(label);
    layout->addWidget(plainLabel(row.value, QStringLiteral("info_value")), 1);
    layout->addWidget(copyButton(row.value, context));
    return line;
}

// A still ellipsis, as wide as an icon button (26 pixels), so a host line keeps its layout when
// the spinner takes the place of the test button.
QWidget* spinner()
{
    auto* mark = plainLabel(QStringLiteral("…"), QStringLiteral("host_spinner"));
    mark->setFixedWidth(26);
    return mark;
}

QWidget* gap(int height)
{
    auto* space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

// Starts the dialog and returns without waiting for its answer. Without a current app root nothing
// is shown.
void showOverRoot(AppDialogOptions options)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    // The lambda captures nothing and receives its data as parameters, since parameters are kept
    // in the coroutine frame while captures would die with the temporary lambda at the first
    // suspension. The QPointer turns null if the root is destroyed, hence the check in the body.
    runGuarded([](QPointer<AppRoot> host, AppDialogOptions dialog) -> QCoro::Task<> {
        if (host)
            co_await showDialog(host, AppDialog::create(std::move(dialog)));
    }(root, std::move(options)));
}

// Shared look of the error dialogs: red title and the root error illustration. The message is
// optional, so a caller can give extra lines in its place.
AppDialogOptions failureDialog(QString title, std::optional<QString> message, QStringList lines = {})
{
    AppDialogOptions options;
    options.title = std::move(title);
    options.message = std::move(message);
    options.extraLines = std::move(lines);
    options.titleColour = red;
    options.image = &currentRootErrorIllustration;
    return options;
}

// The panel's dialogs over the app root, shown only while the panel is.
class PageScreens final : public DiagnosticsScreens {
public:
    explicit PageScreens(QWidget* page) : page_(page) {}

    // The screens object is handed over as a shared_ptr, so its lifetime is not tied to the
    // widget; the guard tells whether the panel is still there.
    bool shown() const override { return page_.get() != nullptr; }
    void showInvalidApp() override
    {
        showOverRoot(failureDialog(translatedText(QStringLiteral("brain_app_invalid")),
                                   translatedText(QStringLiteral("invalid_character"))));
    }
    void showChangeFailed(const QString& messageKey, const std::vector<Json>& details) override
    {
        QStringList lines;
        for (const Json& detail : details) {
            // A detail of {"error": {"message": "x"}} gives the line "x". A detail that is no
            // object, or whose error is no object or has no message, gives an empty line, so the
            // number of lines equals the number of details. The is_object() tests come first
            // because looking up a key needs an object.
            const Json error = detail.is_object() ? detail.value("error", Json::object()) : Json::object();
            lines.append(error.is_object() && error.contains("message") ? textOf(error["message"]) : QString());
        }
        // The general message appears only when there are no details to list. The key doubles as
        // its own fallback text.
        std::optional<QString> message;
        if (details.empty())
            message = translatedText(messageKey, messageKey);
        showOverRoot(failureDialog(translatedText(QStringLiteral("brain_change_failed_title")), message, lines));
    }
    void showNeedleResult(const QString& url, const QStringList& hosts) override
    {
        AppDialogOptions options;
        options.image = [] { return iconGlyph(needleGlyph, 60, green, QStringLiteral("needle_result_icon")); };
        options.title = url;
        // The rows are factories that build their labels when the dialog calls them, after this
        // loop has ended, so each one holds its own copy of the host.
        QList<ViewFactory> rows;
        for (const QString& host : hosts)
            rows.append([host] {
                auto* line = plainLabel(host, QStringLiteral("needle_host"), QStringLiteral("color: black;"));
                return line;
            });
        options.content = rows;
        showOverRoot(std::move(options));
    }
    void showNeedleUrlMissing() override
    {
        showOverRoot(failureDialog(
            translatedText(QStringLiteral("needle_url_invalid_title"), QStringLiteral("Needle Test Failed")),
            translatedText(QStringLiteral("needle_url_invalid_msg"), QStringLiteral("Url is required"))));
    }
    void showHostTestFailed(const QString& host, const QString& message) override
    {
        showOverRoot(failureDialog(host, message));
    }
    void showChangeSuccess() override
    {
        AppDialogOptions options;
        // The theme colour is read inside the factory, so it is the one in force when the icon is
        // built.
        options.image = [] {
            return iconGlyph(successGlyph, 60, currentTheme().colours().primary, QStringLiteral("change_success_icon"));
        };
        options.title = translatedText(QStringLiteral("brain_change_success_title"));
        options.message = translatedText(QStringLiteral("brain_change_success_msg"));
        showOverRoot(std::move(options));
    }
    // The same condition under which showOverRoot() shows anything: when this is false, the
    // dialogs above are dropped silently.
    bool hasNavigatorContext() const override { return AppRoot::current() != nullptr; }
    void goHome() override { routeHome(); }

private:
    PageGuard<QWidget> page_;
};

QLineEdit* field(const QString& name, const QString& text, const QString& hint)
{
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    return edit;
}

}  // namespace

// The order matters: the model comes first because the fields take their starting text from it,
// the connections follow once the fields exist, and the first redraw() comes after both containers
// and animations are in place. The tunnel version is fetched last, as its arrival redraws the
// panel again.
DiagnosticsPage::DiagnosticsPage(DiagnosticsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("diagnostics_page"));
    model_ = new Diagnostics(*services_.discovery, services_.hooks, std::make_shared<PageScreens>(this),
                             services_.timer, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    // The info rows sit in a container of their own so that redraw() can empty it without
    // destroying the inputs, which would lose focus and cursor position.
    info_ = new QWidget;
    new QVBoxLayout(info_);
    info_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(info_);

    column->addWidget(gap(20));
    column->addWidget(heading(translatedText(QStringLiteral("setting_brain"))));
    column->addWidget(plainLabel(translatedText(QStringLiteral("brain_url"))));
    const QStringList hubs = services_.discovery->hubHosts();
    // The first hub host serves as placeholder. The empty check is needed because first() must not
    // be called on an empty list. The hint is set once and stays as it is when the hosts change
    // later.
    serverField_ = field(QStringLiteral("brain_url"), model_->serverField(), hubs.isEmpty() ? QString() : hubs.first());
    serverField_->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    column->addWidget(serverField_);
    column->addWidget(plainLabel(translatedText(QStringLiteral("brain_app"))));
    appField_ = field(QStringLiteral("brain_app"), model_->appField(), QString::fromLatin1(builtInAppId));
    column->addWidget(appField_);
    changeAnimation_ = makeBusyAnimation(this);
    auto* change = new ProgressButton(translatedText(QStringLiteral("brain_change")), changeAnimation_,
                                      ProgressButtonOptions{.testKey = QStringLiteral("brain_change")});
    column->addWidget(change, 0, Qt::AlignHCenter);

    // Second container refilled by redraw(), placed between the change button and the needle test.
    discoveryLists_ = new QWidget;
    new QVBoxLayout(discoveryLists_);
    discoveryLists_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(discoveryLists_);

    column->addWidget(heading(translatedText(QStringLiteral("needle_test"), QStringLiteral("Needle Test"))));
    column->addWidget(plainLabel(translatedText(QStringLiteral("needle_url"), QStringLiteral("Url"))));
    needleField_ = field(QStringLiteral("needle_url"), QString(), QString());
    needleField_->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    column->addWidget(needleField_);
    needleAnimation_ = makeBusyAnimation(this);
    auto* needle =
        new ProgressButton(translatedText(QStringLiteral("get_needle_domain"), QStringLiteral("Get Needle Domain")),
                           needleAnimation_, ProgressButtonOptions{.testKey = QStringLiteral("get_needle_domain")});
    column->addWidget(needle, 0, Qt::AlignHCenter);

    // textEdited fires for the user's typing but not for setText(), so when redraw() writes a
    // model value into a field it does not come back to the model as an edit.
    connect(serverField_, &QLineEdit::textEdited, model_, &Diagnostics::setServerField);
    connect(appField_, &QLineEdit::textEdited, model_, &Diagnostics::setAppField);
    connect(needleField_, &QLineEdit::textEdited, model_, &Diagnostics::setNeedleField);
    // Return in the server field moves on to the app field; Return there applies the change, just
    // like the button.
    connect(serverField_, &QLineEdit::returnPressed, appField_, [this] { appField_->setFocus(); });
    const auto apply = [this] { runGuarded(model_->applyServer()); };
    connect(appField_, &QLineEdit::returnPressed, this, apply);
    connect(change, &QAbstractButton::clicked, this, apply);
    // Called without a URL here, whereas the rows of the needle lists pass their own.
    const auto needleTest = [this] { runGuarded(model_->checkHostInput()); };
    connect(needleField_, &QLineEdit::returnPressed, this, needleTest);
    connect(needle, &QAbstractButton::clicked, this, needleTest);
    connect(model_, &Diagnostics::changed, this, &DiagnosticsPage::redraw);

    // Nothing has emitted changed yet, so the containers are filled by hand this first time.
    redraw();
    if (services_.vpn) {
        const auto page = guardPage(this);
        // The reply may arrive after the panel is gone, so the guard is checked before any member
        // is touched. The shared_ptr parameter keeps the controller alive until then. Until the
        // reply comes, the identity rows are drawn with an empty version.
        runGuarded([](PageGuard<DiagnosticsPage> self, std::shared_ptr<VpnController> vpn) -> QCoro::Task<> {
            const std::optional<QString> version = co_await vpn->getTunnelVersion();
            if (!self)
                co_return;
            self->coreVersion_ = version;
            self->redraw();
        }(page, services_.vpn));
    }
}

DiagnosticsPage::~DiagnosticsPage() = default;

void DiagnosticsPage::redraw()
{
    // Written only when the texts differ, because setText() moves the cursor to the end and clears
    // the undo history. While the user types, the model already holds the same text and the field
    // is left alone. The needle field is not synchronised: its text flows from the widget to the
    // model only.
    if (serverField_->text() != model_->serverField())
        serverField_->setText(model_->serverField());
    if (appField_->text() != model_->appField())
        appField_->setText(model_->appField());
    // The model can be busy because of the needle test, and then the change button must stay
    // still. With both flags true only the needle button animates; with busy() true and
    // needleBusy() false only the change button does.
    driveBusyAnimation(changeAnimation_, model_->busy() && !model_->needleBusy());
    driveBusyAnimation(needleAnimation_, model_->needleBusy());
    // The cast holds because the constructor gave both containers a QVBoxLayout. Each layout is
    // cleared before drawing, or the rows would pile up with every change.
    auto* infoLayout = static_cast<QVBoxLayout*>(info_->layout());
    clearLayout(infoLayout);
    drawInfo(*infoLayout);
    auto* listsLayout = static_cast<QVBoxLayout*>(discoveryLists_->layout());
    clearLayout(listsLayout);
    drawDiscovery(*listsLayout);
    // Asked for on every redraw, so the call has to bear repetition. It must not emit changed
    // directly either, since that would enter redraw() again.
    model_->startRefreshTimer();
}

// Adds to an already emptied layout and keeps no pointers to the rows, so everything shown is read
// afresh on each redraw.
void DiagnosticsPage::drawInfo(QVBoxLayout& layout)
{
    for (const InfoRow& row : identityRows(*services_.hooks.appContext, coreVersion_))
        layout.addWidget(infoLine(row, services_.context));
    layout.addWidget(gap(20));
    // Without a controller the network values are empty strings. The country callback is tested
    // first because calling an empty std::function throws.
    const VpnController* vpn = services_.vpn.get();
    const QString country = services_.detectedCountry ? services_.detectedCountry() : QString();
    for (const InfoRow& row : networkRows(vpn ? vpn->currentIp() : QString(), vpn ? vpn->currentIsp() : QString(),
                                          vpn ? vpn->currentIspKeyword() : QString(), country))
        layout.addWidget(infoLine(row, services_.context));
    layout.addWidget(gap(20));
    layout.addWidget(heading(translatedText(QStringLiteral("clipboard_data"), QStringLiteral("Clipboard Data"))));
    const std::vector<InfoRow> params = launchParamRows(launchParams());
    // An empty parameter list gets a line saying so, as the heading would otherwise stand above
    // nothing.
    if (params.empty())
        layout.addWidget(
            plainLabel(translatedText(QStringLiteral("clipboard_data_empty"), QStringLiteral("-- No Data --")),
                       QStringLiteral("clipboard_data_empty")));
    for (const InfoRow& row : params)
        layout.addWidget(infoLine(row, services_.context));
    layout.addWidget(gap(20));
    layout.addWidget(heading(translatedText(QStringLiteral("app_device_info"), QStringLiteral("Device Info Plugin"))));
    for (const InfoRow& row : deviceInfoRows(services_.hooks.appContext->deviceInfoMap()))
        layout.addWidget(infoLine(row, services_.context));
}

// Builds one host with its copy button and either a test button or a spinner. State is looked up
// by the text, so a host listed in several sections looks the same in all of them. An empty
// testAction means the plain host test.
QWidget* DiagnosticsPage::hostLine(const QString& text, std::function<void()> testAction)
{
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("host_line"));
    line->setProperty("host", text);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(text, QStringLiteral("host_text")), 1);
    layout->addWidget(copyButton(text, services_.context));
    const auto record = services_.discovery->probeOf(text);
    // Status 0 marks a probe still running. A host with no record and no running test gets the
    // button, one with status 0 or listed in testingUrls() gets the spinner, and one that ended
    // with 200 or -1 gets the button back. The record is tested before it is read because a host
    // may never have been probed.
    if ((record && record->status == 0) || model_->testingUrls().contains(text)) {
        layout->addWidget(spinner());
    } else {
        auto* test = iconButton(testGlyph, QStringLiteral("host_test_button"), QString());
        if (!testAction)
            testAction = [this, text] { runGuarded(model_->testHost(text)); };
        // The line is the receiver, so the connection goes away with it. The action owns a copy of
        // the text, which is needed because the reference passed in does not last until the click.
        connect(test, &QPushButton::clicked, line, std::move(testAction));
        layout->addWidget(test);
    }
    return line;
}

void DiagnosticsPage::drawDiscovery(QVBoxLayout& layout)
{
    ApiHostDiscovery& discovery = *services_.discovery;
    layout.addWidget(gap(20));
    layout.addWidget(heading(translatedText(QStringLiteral("domain_result"), QStringLiteral("Domain Result"))));
    // These rows report probes and offer no test button; the lists below them do.
    for (const auto& [host, record] : discovery.probeTable()) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("probe_line"));
        line->setProperty("host", host);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(plainLabel(host, QStringLiteral("host_text")), 1);
        QString when = record.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The duration is added once the probe has ended: a finished one shows its start time
        // followed by, say, "85ms", a running one the start time alone.
        if (record.status != 0)
            when += QStringLiteral(" ") + QString::number(record.duration) + QStringLiteral("ms");
        row->addWidget(plainLabel(when, QStringLiteral("probe_time")));
        // The sign of the status picks the mark: 0 is still running and gets the spinner, a
        // positive one such as 200 the green check, a negative one such as -1 the red cross.
        if (record.status == 0)
            row->addWidget(spinner());
        else
            row->addWidget(iconGlyph(record.status > 0 ? checkGlyph : closeGlyph, 18, record.status > 0 ? green : red,
                                     QStringLiteral("probe_status")));
        layout.addWidget(line);
    }
    layout.addWidget(heading(translatedText(QStringLiteral("domain_list"), QStringLiteral("Domain List"))));
    for (const QString& host : discovery.hubHosts())
        layout.addWidget(hostLine(host, {}));
    // Makes the test action for a needle row. The URL is copied into the inner lambda because the
    // loop variable is gone by the time of the click.
    const auto needleAction = [this](const QString& url) {
        return [this, url] { runGuarded(model_->checkHostInput(url)); };
    };
    layout.addWidget(heading(translatedText(QStringLiteral("needle_list"), QStringLiteral("Needle List"))));
    for (const QString& url : discovery.needleUrls())
        layout.addWidget(hostLine(url, needleAction(url)));
    const BuiltInHosts builtIn = BuiltInHosts::fromProviderConfig();
    // The whole channel section, heading included, is left out when the configuration has no
    // channel hosts.
    if (!builtIn.channelHubHosts.isEmpty()) {
        layout.addWidget(heading(translatedText(QStringLiteral("domain_list_channel_default"),
                                                QStringLiteral("Channel Default Domain List"))));
        const QString channel = services_.hooks.appContext->channel();
        // The channel reaches the text by two ways: as a parameter for the translation, and
        // already appended to the fallback.
        layout.addWidget(
            plainLabel(translatedText(QStringLiteral("app_channel"), QStringLiteral("Channel ==> ") + channel,
                                      Json{{"channel", channel.toStdString()}})));
        // Lists the hosts of all configured channels under their names, not just those of the
        // current channel named above.
        for (auto it = builtIn.channelHubHosts.cbegin(); it != builtIn.channelHubHosts.cend(); ++it) {
            layout.addWidget(
                plainLabel(it.key(), QStringLiteral("channel_name"), QStringLiteral("font-weight: bold;")));
            for (const QString& host : it.value())
                layout.addWidget(hostLine(host, {}));
        }
    }
    layout.addWidget(
        heading(translatedText(QStringLiteral("domain_list_default"), QStringLiteral("Default Domain List"))));
    for (const QString& host : builtIn.defaultHubHosts)
        layout.addWidget(hostLine(host, {}));
    layout.addWidget(
        heading(translatedText(QStringLiteral("needle_list_default"), QStringLiteral("Default Needle List"))));
    for (const QString& url : builtIn.defaultNeedleUrls)
        layout.addWidget(hostLine(url, needleAction(url)));
    layout.addWidget(gap(20));
}

}  // namespace app
