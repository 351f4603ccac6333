#pragma once

#include "foundation/api_host_status.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPainter;

namespace app {

class AssetResolver;

struct PageBackground;

// Fills `area` with a colour background, or a top-to-bottom gradient.
void paintPageBackground(QPainter& painter, const QRect& area, const PageBackground& background);

// Empties `layout` before a page rebuilds its contents: nested layouts go
// with it, its widgets on a later turn of the loop.
void clearLayout(QLayout* layout);

// What a page hands its frame besides its body.
struct PageFrameOptions {
    QString title;
    // Shown instead of the title text when given; taken over by the frame.
    QWidget* titleView = nullptr;
    // The page's own actions, after the two host status actions.
    QList<QWidget*> actions;
    QWidget* leading = nullptr;
    int leadingWidth = 56;
    // A back button when no leading view is given.
    bool backButton = true;
    // The page's own background: an image (asset path, drawn as a cover) or a colour.
    std::optional<QString> backgroundImage;
    std::optional<QColor> backgroundColour;
    bool hideTitleBar = false;
    // The API host's status and re-check behind the host status actions;
    // the page passes on those it was built with.
    ApiHostActions hostActions;
    // The asset paths of the title icon and the background images; without
    // them the frame draws neither.
    std::shared_ptr<AssetResolver> assets;
};

// The common frame of every page: a title bar with the title, the API-host
// status actions and the page's actions, a thin line under the title bar
// that shows once the body is scrolled down, and the page or theme
// background behind everything. Objects: "page_frame", "title_bar",
// "page_title" (or "title_icon"), "back_button", "host_warning",
// "test_hub_sign", "title_bar_line", "page_body".
class PageFrame final : public QWidget {
    Q_OBJECT

public:
    PageFrame(QWidget* body, PageFrameOptions options, QWidget* parent = nullptr);

    bool isScrolled() const { return scrolled_; }
    // Replaces the title text (a frame built with a title view or no title keeps its view).
    void setTitle(const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildTitleBar();
    QWidget* titleView();
    void addHostActions(QHBoxLayout* bar);
    void followScrolling(QWidget* body);
    void setScrolled(bool scrolled);

    PageFrameOptions options_;
    QFrame* line_ = nullptr;
    QLabel* title_ = nullptr;
    bool scrolled_ = false;
};

}  // namespace app
