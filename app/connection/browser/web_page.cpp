/*
 * Puts an address bar over a page body and routes each entered address either to the embedded web
 * view or out to the system. Typed text goes through openAddress, which turns it into a URL, picks
 * the target and records what is shown. The controller is optional, so its uses are guarded and
 * the page also works as a plain address display. updateButtons derives the toolbar from the
 * field's focus and the controller's history, and runs on focus changes, navigation and after each
 * entered address.
 */
#include "connection/browser/web_page.h"

#include "connection/browser/browser_address.h"
#include "connection/browser/web_view.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {
namespace {

// What the body's button may open: web addresses only.
bool opensInBrowser(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // The host test turns away an http address that names no server; other schemes, such as file
    // or mailto, fail on the scheme.
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

WebPage::WebPage(QString initUrl, WebViewFacility* webView, ContextPointer context, ApiHostActions hostActions,
                 ConfigValueSource configValue, QWidget* parent)
    : AppPage(parent), context_(std::move(context)), configValue_(std::move(configValue))
{
    setObjectName(QStringLiteral("webPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 4, 8, 4);
    address_ = new QLineEdit;
    address_->setObjectName(QStringLiteral("web_address"));
    // QLineEdit has no signal for gaining focus, so the page watches the field's events to switch
    // the toolbar buttons.
    address_->installEventFilter(this);
    toolbar->addWidget(address_, 1);
    clear_ = toolButton("web_clear", 0xE16A);
    search_ = toolButton("web_search", 0xE567);
    reload_ = toolButton("web_reload", 0xE514);
    back_ = toolButton("web_back", 0xE092);
    forward_ = toolButton("web_forward", 0xE09F);
    for (QPushButton* button : {clear_, search_, reload_, back_, forward_})
        toolbar->addWidget(button);
    column->addLayout(toolbar);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(20, 20, 20, 20);
    shownText_ = new QLabel;
    shownText_->setObjectName(QStringLiteral("web_shown_address"));
    shownText_->setTextFormat(Qt::PlainText);
    shownText_->setWordWrap(true);
    shownText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(shownText_);
    openInBrowser_ = new QPushButton;
    openInBrowser_->setObjectName(QStringLiteral("web_open_in_browser"));
    content->addWidget(openInBrowser_, 0, Qt::AlignLeft);
    content->addStretch();
    column->addLayout(content, 1);

    connect(address_, &QLineEdit::returnPressed, this, [this] { openAddress(address_->text()); });
    connect(search_, &QPushButton::clicked, this, [this] { openAddress(address_->text()); });
    connect(clear_, &QPushButton::clicked, address_, &QLineEdit::clear);
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->reload();
    });
    // The history is asked again at the click, since the enabled state of the button dates from
    // the last updateButtons call.
    connect(back_, &QPushButton::clicked, this, [this] {
        if (controller_ && controller_->canGoBack())
            controller_->goBack();
    });
    connect(forward_, &QPushButton::clicked, this, [this] {
        if (controller_ && controller_->canGoForward())
            controller_->goForward();
    });
    connect(openInBrowser_, &QPushButton::clicked, this, [this] {
        if (opensInBrowser(shown_))
            openOutside(shown_.toString());
    });

    PageFrameOptions options;
    options.hostActions = std::move(hostActions);
    options.assets = assetsOf(context_);
    frame_ = new PageFrame(body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);

    // Without a facility, or when it makes no controller, controller_ stays empty and the body's
    // text and button do the work. The body has to exist first, as the controller is created on
    // it.
    if (webView)
        controller_ = webView->createController(body);
    // Capturing the bare this works because the page owns the controller. As a member it is
    // destroyed before the page's child widgets, which the QWidget base class deletes later.
    if (controller_)
        controller_->setNavigationListener([this] { updateButtons(); });
    // Needs the address field and all tool buttons, since it ends in updateButtons.
    retranslate();
    // The initial address is taken as a URL as it stands; the rule for typed text in openAddress
    // is not applied to it.
    const QUrl first(initUrl);
    if (!initUrl.isEmpty()) {
        if (controller_)
            controller_->load(first);
        showAddress(first);
    } else {
        // An empty URL clears the text and, having no host, hides the browser button.
        showAddress(QUrl());
    }
}

WebPage::~WebPage() = default;

// Hands a link to the launcher without waiting for it; the bool result is dropped, so the page
// does not learn whether it opened.
void WebPage::openOutside(const QString& link)
{
    OpenLinkOptions options;
    options.noExpand = true;
    options.origin = LinkOrigin::Outside;
    runGuarded(openLink(link, context_, std::move(options)).then([](bool) {}));
}

QPushButton* WebPage::toolButton(const char* name, int icon)
{
    auto* button = new QPushButton(iconGlyphText(icon));
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(40, 40);
    button->setFlat(true);
    // The theme's colour is written into the style sheet when the button is made; retranslate does
    // not renew it.
    button->setStyleSheet(
        QStringLiteral("QPushButton { %1 border: none; }").arg(iconFontCss(22, currentTheme().colours().text)));
    return button;
}

void WebPage::retranslate()
{
    address_->setPlaceholderText(translateFirstOf(
        AppModels::instance().locale(), {QStringLiteral("web_search_label"), QStringLiteral("search_label")}));
    openInBrowser_->setText(translated(QStringLiteral("web_open_in_browser")));
    updateButtons();
}

// Serves the return key and the search button alike. An address the web view does not keep goes
// outside and leaves shown_ at the previous one; otherwise it becomes the shown address even when
// there is no controller to load it.
void WebPage::openAddress(const QString& text)
{
    const QUrl url = webPageAddressFor(configValue_, text);
    if (!loadsInWebView(url))
        openOutside(url.toString());
    else {
        if (controller_)
            controller_->load(url);
        showAddress(url);
    }
    address_->clearFocus();
    // Clearing the focus already updates the buttons through the event filter, but only if the
    // field had it; this call covers the other case.
    updateButtons();
}

// Keeps the stored URL, the visible text and the browser button in step, so the button acts on the
// address the user reads. The text in the address field is left as it is.
void WebPage::showAddress(const QUrl& url)
{
    shown_ = url;
    shownText_->setText(url.toString());
    openInBrowser_->setVisible(opensInBrowser(url));
}

bool WebPage::eventFilter(QObject* watched, QEvent* event)
{
    // Qt moves the focus before it sends these events, so hasFocus in updateButtons already gives
    // the new state. The event is then passed on, and the field handles it as usual.
    if (watched == address_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateButtons();
    return AppPage::eventFilter(watched, event);
}

void WebPage::updateButtons()
{
    const bool focused = address_->hasFocus();
    clear_->setVisible(focused);
    search_->setVisible(focused);
    reload_->setVisible(!focused);
    back_->setVisible(!focused);
    forward_->setVisible(!focused);
    // Without a controller both buttons are visible but disabled.
    back_->setEnabled(controller_ && controller_->canGoBack());
    forward_->setEnabled(controller_ && controller_->canGoForward());
}

void registerWebPage(AppRoot& root, std::shared_ptr<WebViewFacility> webView)
{
    // The builder holds a share of the facility, which keeps it alive for the bare pointer given
    // to each page. The host actions are copied once at registration, while context and
    // configuration source are read for each page. A request without "initUrl" gives an empty
    // string and so a blank page.
    root.setPageBuilder(QStringLiteral("webPage"),
                        [&root, webView = std::move(webView),
                         hostActions = root.hostActions()](const PageRequest& request) -> QWidget* {
                            return new WebPage(request.arguments.value(QStringLiteral("initUrl")).toString(),
                                               webView.get(), root.context(), hostActions, root.configValue());
                        });
}

}  // namespace app
