#pragma once

#include <QWidget>

#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;

namespace app {

class DelayTimer;
class DnsSpeedTest;
struct DnsTestEndpoint;

// The DNS speed test panel of the version page: the title, the current
// message or, after a run with answers, the result table, and the button.
// Objects: "dns_test_page", "dns_fast_test_message", "dns_fast_test_table"
// (its value cells "dns_value_" + the metric key), "dns_fast_test_btn".
class DnsTestPage final : public QWidget {
    Q_OBJECT

public:
    // With `largeScreen` the button is 400 pixels wide and centred.
    DnsTestPage(DnsTestEndpoint endpoint, std::shared_ptr<DelayTimer> timer, bool largeScreen = false,
                QWidget* parent = nullptr);

    DnsSpeedTest& model() { return *model_; }

private:
    void rebuild();

    std::shared_ptr<DelayTimer> timer_;
    DnsSpeedTest* model_;
    QLabel* message_;
    QWidget* table_;
    QLabel* tableHeading_;
    QGridLayout* cells_;
};

}  // namespace app
