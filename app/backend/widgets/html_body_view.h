#pragma once

// The one view that shows HTML from the backend (in-app messages, FAQ
// answers and categories, notices): litehtml lays it out and a QPainter
// container draws it, with our own master sheet for the tags' defaults and
// the theme's style table (backend/html_styles.h) as the user sheet. Images
// come through the remote-image cache for "http", "https" and "asset:"
// sources only: a progress ring while one loads, nothing when it fails. A
// tapped link is launched outside the app, never opened as a route.

#include "backend/html_styles.h"
#include "foundation/navigation_context.h"

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QWidget>

#include <memory>

namespace app {

class RemoteImages;

// What the renderer computed for an element (the first matching a selector).
struct HtmlComputedBox {
    bool displayed = false;
    int fontSize = 0;
    int lineHeight = 0;
    QColor colour;
    QColor background;
    QMargins margins;
    QMargins paddings;
    QMargins borders;
    QString textAlign;
    // Relative to the view's top-left corner.
    QRect placement;
};

class HtmlBodyView final : public QWidget {
    Q_OBJECT
    // What a reader sees of the text: its text content, without the markup.
    Q_PROPERTY(QString text READ plainText)

public:
    // Images load through `images`; none makes every remote image fail. A
    // clicked link goes to the link launcher of `context`; none launches none.
    HtmlBodyView(QString html, RemoteImages* images, ContextPointer context, HtmlStyleTable overrides = {},
                 bool shrinkWrap = false, QWidget* parent = nullptr);
    ~HtmlBodyView() override;

    void setHtml(QString html);
    const QString& html() const { return html_; }
    QString plainText() const;
    // Lays the text out anew with the style table of the current theme.
    void rebuild();

    // The element that `selector` finds first; nothing when there is none.
    std::optional<HtmlComputedBox> computedBox(const QString& selector);
    // The style sheet the text is shown with.
    const QString& userStyleSheet() const { return userSheet_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

Q_SIGNALS:
    // A link was tapped; it has been handed to the system.
    void linkActivated(const QString& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    class Container;
    friend class Container;

    void layOut(int width) const;
    void imageChanged();

    QString html_;
    RemoteImages* images_;
    ContextPointer context_;
    HtmlStyleTable overrides_;
    bool shrinkWrap_;
    QString userSheet_;
    std::unique_ptr<Container> container_;
    mutable int laidOutWidth_ = -1;
};

// The master sheet: the renderer's defaults for the tags (the package brings none).
const char* htmlMasterStyleSheet();

}  // namespace app
