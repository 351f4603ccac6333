#pragma once

// A web view that only records: the addresses it was asked to load and the
// presses of reload, back and forward; the test says whether it can go
// back or forward. Its facility is handed to the page under test.

#include "connection/browser/web_view.h"

#include <QList>
#include <QPointer>

namespace app::testing {

class FakeWebView final : public WebViewController {
public:
    void load(const QUrl& url) override { loads.append(url); }
    void reload() override { ++reloads; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    void setNavigationListener(std::function<void()> listener) override { listener_ = std::move(listener); }
    // Changes what the view can do and tells the page.
    void setHistory(bool canBack, bool canForward)
    {
        back = canBack;
        forward = canForward;
        if (listener_)
            listener_();
    }

    QList<QUrl> loads;
    int reloads = 0;
    int backs = 0;
    int forwards = 0;
    bool back = false;
    bool forward = false;

private:
    std::function<void()> listener_;
};

class FakeWebViewFacility final : public WebViewFacility {
public:
    std::unique_ptr<WebViewController> createController(QWidget*) override
    {
        auto view = std::make_unique<FakeWebView>();
        last = view.get();
        return view;
    }
    FakeWebView* last = nullptr;
};

}  // namespace app::testing
