#pragma once

// The page of "refer": how to get the app on another device, and when a
// download link is configured its QR code, the link and a copy button.
// Objects: "refer" (the page), "refer_app_msg", "refer_qr_code",
// "refer_qr_fallback", "refer_link", "refer_copy".

#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

class QLabel;
class QPushButton;

namespace app {

class PageFrame;

// The first of "refer_app_link", "computer_refer_mobile" and
// "official_web_domain" that `values` holds (an empty value still wins);
// "" when none is.
QString referAppLink(const ConfigValueSource& values);

class ReferAppPage final : public AppPage {
    Q_OBJECT

public:
    // The copied link's message shows on `context`; the link is the one of
    // `configValue`.
    explicit ReferAppPage(ContextPointer context, ApiHostActions hostActions = {},
                          const ConfigValueSource& configValue = {}, QWidget* parent = nullptr);
    const QString& link() const { return link_; }
    void retranslate() override;

private:
    QString link_;
    ContextPointer context_;
    PageFrame* frame_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLabel* copyLabel_ = nullptr;
};

}  // namespace app
