#pragma once

#include "connection/diagnostics.h"
#include "foundation/navigation_context.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;
class QVariantAnimation;

namespace app {

class VpnController;

// What the panel is made of; the assembly fills it from the services.
struct DiagnosticsServices {
    ApiHostDiscovery* discovery = nullptr;
    SourceSwitchHooks hooks;
    std::shared_ptr<DelayTimer> timer;
    std::shared_ptr<VpnController> vpn;
    std::function<QString()> detectedCountry;
    // The context whose clipboard the copy buttons write to and on which
    // they tell of the copy; none copies nothing.
    ContextPointer context;
};

// The diagnostics panel of the version page for administrators: what the
// app knows of itself, the device and the network, host discovery with its
// lists and heartbeats, the change of API server and app source, and the
// needle test. A thin view over `Diagnostics`: the three inputs live as
// long as the panel, the rows and lists are redrawn on each change.
// Objects: "diagnostics_page", "brain_url", "brain_app", "brain_change",
// "needle_url", "get_needle_domain", each row "info_row" (its label
// "info_label", value "info_value"), host rows "host_line", probe rows
// "probe_line", test buttons "host_test_button", spinners "host_spinner".
class DiagnosticsPage final : public QWidget {
    Q_OBJECT

public:
    explicit DiagnosticsPage(DiagnosticsServices services, QWidget* parent = nullptr);
    ~DiagnosticsPage() override;

    Diagnostics& model() { return *model_; }

private:
    void redraw();
    void drawInfo(QVBoxLayout& layout);
    void drawDiscovery(QVBoxLayout& layout);
    QWidget* hostLine(const QString& text, std::function<void()> testAction);

    DiagnosticsServices services_;
    Diagnostics* model_;
    std::optional<QString> coreVersion_;
    QWidget* info_;
    QWidget* discoveryLists_;
    QLineEdit* serverField_;
    QLineEdit* appField_;
    QLineEdit* needleField_;
    QVariantAnimation* changeAnimation_;
    QVariantAnimation* needleAnimation_;
};

}  // namespace app
