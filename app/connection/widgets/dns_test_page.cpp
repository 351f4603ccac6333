/*
 * Runs a DNS speed test on a button press and shows either a message or a table of results. The
 * constructor builds the widgets once and creates the model, whose changed signal leads to
 * rebuild(). That method picks between message and table and fills the table's cells anew for each
 * result. The translated title and button text are set once, in the constructor.
 */
#include "connection/widgets/dns_test_page.h"

#include "connection/dns_speed_test.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

QString translatedText(const QString& key)
{
    return translateKey(AppModels::instance().locale(), key);
}

QLabel* centred(const QString& name, const QString& style)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// The order must match the values array in rebuild(), as the two are paired by index. A new metric
// needs an entry in both and a higher loop bound there.
const char* const metricKeys[] = {"dns_fast_test_attempts", "dns_fast_test_successful", "dns_fast_test_fastest",
                                  "dns_fast_test_slowest", "dns_fast_test_average"};

}  // namespace

DnsTestPage::DnsTestPage(DnsTestEndpoint endpoint, std::shared_ptr<DelayTimer> timer, bool largeScreen, QWidget* parent)
    : QWidget(parent), timer_(std::move(timer))
{
    setObjectName(QStringLiteral("dns_test_page"));
    // The measuring closure and the model use the timer by reference, while the timer_ member
    // holds the shared ownership that keeps it alive. The timer must not be null, since it is
    // dereferenced here. The endpoint is copied into the closure.
    DelayTimer& delays = *timer_;
    model_ = new DnsSpeedTest([endpoint, &delays] { return measureDnsLatency(endpoint, delays); }, delays, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 0);
    auto* title = centred(
        QStringLiteral("dns_fast_test_title"),
        QStringLiteral("font-weight: bold; font-size: 26pt; color: %1;").arg(currentTheme().colours().text.name()));
    title->setText(translatedText(QStringLiteral("dns_fast_test_title")));
    column->addWidget(title);
    column->addSpacing(20);
    message_ = centred(QStringLiteral("dns_fast_test_message"), QString());
    column->addWidget(message_);
    // Heading and cells share one widget so that a single setVisible() hides or shows the whole
    // result.
    table_ = new QWidget;
    table_->setObjectName(QStringLiteral("dns_fast_test_table"));
    auto* tableColumn = new QVBoxLayout(table_);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableHeading_ =
        centred(QStringLiteral("dns_fast_test_result"), QStringLiteral("font-weight: bold; font-size: 18pt;"));
    tableColumn->addWidget(tableHeading_);
    tableColumn->addSpacing(10);
    cells_ = new QGridLayout;
    tableColumn->addLayout(cells_);
    column->addWidget(table_);
    column->addSpacing(20);
    auto* button = new QPushButton(translatedText(QStringLiteral("dns_fast_test_btn")));
    button->setObjectName(QStringLiteral("dns_fast_test_btn"));
    button->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20pt;"));
    button->setFixedHeight(50);
    if (largeScreen)
        button->setFixedWidth(400);
    // With no alignment the button fills the width of the column; centred, it keeps its fixed
    // width.
    column->addWidget(button, 0, largeScreen ? Qt::AlignHCenter : Qt::Alignment());
    connect(button, &QPushButton::clicked, this, [this] { runGuarded(model_->measureRounds()); });
    connect(model_, &DnsSpeedTest::changed, this, &DnsTestPage::rebuild);
    // Shows the starting message, as the model has not emitted changed yet.
    rebuild();
}

void DnsTestPage::rebuild()
{
    // A finished run can lack statistics, and then the message stays. This check also protects the
    // dereference of statistics() further down.
    const bool done = model_->done() && model_->statistics();
    message_->setVisible(!done);
    message_->setText(translatedText(model_->messageKey()));
    table_->setVisible(done);
    if (!done)
        return;
    // takeAt() only removes the item from the layout; the label would remain a child of the table
    // and stay visible under the new ones, so both are deleted. This comes after the early return,
    // so old cells stay in the hidden table until the next result.
    while (QLayoutItem* item = cells_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    tableHeading_->setText(translatedText(QStringLiteral("dns_fast_test_result")));
    const DnsStatistics& statistics = *model_->statistics();
    // Times are fixed to two decimals, so 12.3456 is shown as 12.35 and 12 as 12.00.
    const QString values[] = {QString::number(DnsSpeedTest::attempts), QString::number(statistics.successful),
                              QString::number(statistics.fastest, 'f', 2), QString::number(statistics.slowest, 'f', 2),
                              QString::number(statistics.average, 'f', 2)};
    const auto cell = [](const QString& text, const QString& name, bool bold) {
        auto* label = new QLabel(text);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        if (bold)
            label->setStyleSheet(QStringLiteral("font-weight: bold;"));
        return label;
    };
    cells_->addWidget(
        cell(translatedText(QStringLiteral("dns_fast_test_metric")), QStringLiteral("dns_header_metric"), true), 0, 0);
    cells_->addWidget(
        cell(translatedText(QStringLiteral("dns_fast_test_value")), QStringLiteral("dns_header_value"), true), 0, 1);
    // Grid row 0 holds the headers, so metric 0 goes to row 1. For example, index 2 lands in row 3
    // and its value cell is named "dns_value_dns_fast_test_fastest".
    for (int row = 0; row < 5; ++row) {
        const QString key = QString::fromLatin1(metricKeys[row]);
        cells_->addWidget(cell(translatedText(key), QStringLiteral("dns_metric_") + key, false), row + 1, 0);
        cells_->addWidget(cell(values[row], QStringLiteral("dns_value_") + key, false), row + 1, 1);
    }
}

}  // namespace app
