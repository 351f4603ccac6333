/*
 * Holds one web-view facility for the whole program in a function-local static. Setting a null one
 * installs the default instead, so the getter's dereference stays valid; replacing it can
 * invalidate references handed out earlier.
 */
#include "connection/browser/web_view.h"

namespace app {
namespace {

class NoWebViewFacility final : public WebViewFacility {
public:
    std::unique_ptr<WebViewController> createController(QWidget*) override { return nullptr; }
};

std::shared_ptr<WebViewFacility>& installedFacility()
{
    static std::shared_ptr<WebViewFacility> facility = std::make_shared<NoWebViewFacility>();
    return facility;
}

}  // namespace

WebViewFacility& webViewFacility()
{
    return *installedFacility();
}

void setWebViewFacility(std::shared_ptr<WebViewFacility> facility)
{
    installedFacility() = facility ? std::move(facility) : std::make_shared<NoWebViewFacility>();
}

}  // namespace app
