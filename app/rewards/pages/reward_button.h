#pragma once

// The action button of the rewards pages. The theme fills a button with
// its primary colour; this one draws its label in the colour read on that
// fill (the theme's own button label is the fill colour itself under
// BraskTheme) and never asks for more width than its column gives: a label
// too long for it is drawn cut with an ellipsis, while `text()` keeps the
// whole label.

#include "rewards/rewards_page_services.h"

#include <QPushButton>

namespace app {

class RewardButton final : public QPushButton {
    Q_OBJECT

public:
    enum class Width {
        // As wide as its label.
        natural,
        // As wide as its label; 400 on a large screen where the column has room.
        wide,
        // The column's width; 400 on a large screen where the column has room.
        spans,
    };

    // `largeScreen` tells whether the window is a large screen, where the
    // wide and spanning buttons take 400; `style` adds declarations (font,
    // fill, border) to the button's own rule.
    RewardButton(const QString& name, Width width, bool largeScreen, const QString& style = QString(),
                 QWidget* parent = nullptr);

    // How a column holds the button: centred unless it spans the column.
    Qt::Alignment alignment() const;
    // The label as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool wideOnThisScreen() const;

    Width width_;
    bool largeScreen_;
};

}  // namespace app
