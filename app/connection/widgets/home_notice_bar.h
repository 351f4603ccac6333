#pragma once

// The scrolling notice bar under the home screen's top bar: the text of the
// configuration value "home_notice_bar" running from right to left at 100
// pixels a second without end, 50 pixels between the end of the text and
// its next repetition, on a strip 42 high. A tap opens "home_notice_bar_link"
// (a link the system cannot open is tried as a route; no link, nothing).

#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace app {

class HomeNoticeBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pixelsPerSecond = 100;
    static constexpr int gap = 50;

    // The text and the link are the values of `configValue`; a click opens
    // the link on `context`.
    HomeNoticeBar(ConfigValueSource configValue, ContextPointer context, QWidget* parent = nullptr);

    // Reads the text and the link again; no text hides the strip.
    void refresh();
    const QString& text() const { return text_; }
    // How far the text has run into its cycle of text width plus gap.
    double offset() const { return offset_; }
    // The length of one cycle of the running text, in milliseconds.
    int cycleMs() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int cycleWidth() const;
    QFont textFont() const;

    ConfigValueSource configValue_;
    QString text_;
    QString link_;
    ContextPointer context_;
    double offset_ = 0;
    QVariantAnimation* run_;
};

}  // namespace app
