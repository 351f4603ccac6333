#pragma once

// The web page (route "webPage", extra "initUrl"): an address toolbar over
// the embedded web view when the platform gives one. Without a web view the
// body shows the address and a button "web_open_in_browser" that opens it
// (http and https only) in the system browser.
//
// The address field's rule is `webPageAddressFor`; an address whose scheme
// the web view does not keep (`loadsInWebView`) goes to the system. With
// the focus in the field the toolbar offers clear and search, without it
// reload, back and forward, enabled as the web view says.
//
// Objects: "webPage" (the page), "web_address", "web_clear", "web_search",
// "web_reload", "web_back", "web_forward", "web_shown_address",
// "web_open_in_browser".

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QUrl>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class AppRoot;
class PageFrame;
class WebViewController;
class WebViewFacility;

class WebPage final : public AppPage {
    Q_OBJECT

public:
    // The web view comes from `webView` (none: the page has no web view);
    // what it leaves to the system goes to the link launcher of `context`;
    // the address field reads a typed text by the pattern of `configValue`.
    WebPage(QString initUrl, WebViewFacility* webView, ContextPointer context, ApiHostActions hostActions = {},
            ConfigValueSource configValue = {}, QWidget* parent = nullptr);
    ~WebPage() override;

    void retranslate() override;
    void openAddress(const QString& text);
    WebViewController* controller() const { return controller_.get(); }
    const QUrl& shownAddress() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* toolButton(const char* name, int icon);
    void openOutside(const QString& link);
    void updateButtons();
    void showAddress(const QUrl& url);

    ContextPointer context_;
    const ConfigValueSource configValue_;
    PageFrame* frame_;
    QLineEdit* address_;
    QPushButton* clear_;
    QPushButton* search_;
    QPushButton* reload_;
    QPushButton* back_;
    QPushButton* forward_;
    QLabel* shownText_;
    QPushButton* openInBrowser_;
    std::unique_ptr<WebViewController> controller_;
    QUrl shown_;
};

// Installs the builder of "webPage" on `root`, whose pages show the web views
// `webView` makes.
void registerWebPage(AppRoot& root, std::shared_ptr<WebViewFacility> webView);

}  // namespace app
