#pragma once

// The embedded web view as the web page reaches it: a controller that loads
// an address, reloads, goes back and forward and tells whether it can,
// made by the platform's web-view facility, which the entry hands to the
// page's registration. This platform has no embedded web view: its facility
// makes no controller, and every link leaving the app opens in the system
// browser. Tests hand in a fake facility (app/tests/harness/fake_web_view.h).
// UI thread only.

#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace app {

class WebViewController {
public:
    virtual ~WebViewController() = default;
    virtual void load(const QUrl& url) = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // Called whenever what `canGoBack` or `canGoForward` answer may have changed.
    virtual void setNavigationListener(std::function<void()> listener) = 0;
};

class WebViewFacility {
public:
    virtual ~WebViewFacility() = default;
    // The controller of a web view shown in `host`; none where the platform has no web view.
    virtual std::unique_ptr<WebViewController> createController(QWidget* host) = 0;
};

// The facility of this platform: it makes no controller.
class NoWebViewFacility final : public WebViewFacility {
public:
    std::unique_ptr<WebViewController> createController(QWidget*) override { return nullptr; }
};

}  // namespace app
