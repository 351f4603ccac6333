/*
 * Lays out and paints HTML inside a widget with litehtml. The widget builds a style sheet from the
 * current theme and its overrides, the container parses the text with it, and the result is
 * rendered for a width before it is measured, inspected or painted. While litehtml works it calls
 * back into the container for fonts, image sizes and drawing. An image that lands later makes the
 * same text be parsed and laid out again. Mouse events go to the document, and the container keeps
 * the cursor and the clicked link until the widget's event handlers collect them.
 */
#include "backend/widgets/html_body_view.h"

#include "backend/fallback_document.h"
#include "backend/remote_images.h"
#include "foundation/asset_paths.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"

#include <litehtml.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QUrl>

#include <map>
#include <vector>

namespace app {

namespace {

// The side of the progress ring an image shows while it loads.
constexpr int ringSize = 24;
// A ring needs a box with sides longer than this stroke; drawRing leaves smaller ones blank.
constexpr int ringStroke = 4;

QColor qtColour(const litehtml::web_color& colour)
{
    return QColor(colour.red, colour.green, colour.blue, colour.alpha);
}

QRect qtRect(const litehtml::position& pos)
{
    return QRect(pos.x, pos.y, pos.width, pos.height);
}

// The texts are UTF-8, and a null pointer becomes an empty string, so callers can compare or look
// up the result without a test of their own.
QString text(const litehtml::tchar_t* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

QMargins qtMargins(const litehtml::margins& m)
{
    return QMargins(m.left, m.top, m.right, m.bottom);
}

// Only these sources are loaded; every other one shows nothing.
bool isLoadableSource(const QString& source)
{
    const QString scheme = QUrl(source).scheme().toLower();
    return source.startsWith(QStringLiteral("asset:")) || scheme == QLatin1String("http")
        || scheme == QLatin1String("https");
}

}  // namespace

// The base layer of the styles, on which the theme's user sheet is laid. Sizes in em build on the
// body's 16px: an h1 of 2em is 32px high, and its margins of 0.67em come to about 21px.
const char* htmlMasterStyleSheet()
{
    // The defaults of the tags the backend's texts use; everything unknown is inline.
    return R"(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, section, article, aside, nav, main, figure,
figcaption, details, summary { display: block; }
head, script, style, title, meta, link, template, [hidden] { display: none; }
body { margin: 8px; font-size: 16px; color: black; }
p, blockquote, ul, ol, dl, pre, figure { margin-top: 1em; margin-bottom: 1em; }
blockquote { margin-left: 40px; margin-right: 40px; }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; font-weight: bold; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; font-weight: bold; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold; }
b, strong, th { font-weight: bold; }
i, em, cite, var, address, dfn { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: 0.83em; }
sup { vertical-align: super; font-size: 0.83em; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
center { text-align: center; }
hr { border-top: 1px solid #888888; margin-top: 0.5em; margin-bottom: 0.5em; }
ul, ol, menu, dir { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
li { display: list-item; }
a { text-decoration: underline; cursor: pointer; }
img { display: inline-block; vertical-align: baseline; }
br { display: block; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
)";
}

// The painter side of litehtml: fonts, text, boxes, borders, list markers and
// images on the QPainter that `draw` is handed (as `hdc`). Images are loaded
// once per source through the remote-image cache and redrawn when they land.
class HtmlBodyView::Container final : public litehtml::document_container {
public:
    // The master sheet is loaded once into the context, which every later document of this view
    // shares. The view is still being constructed here, so only its reference is kept.
    explicit Container(HtmlBodyView& view) : view_(view) { context_.load_master_stylesheet(htmlMasterStyleSheet()); }
    // The document hands its fonts back while it ends, so it goes first.
    ~Container() { document_.reset(); }

    // Replaces the document. The new one is built before the old one is released, so for a moment
    // the fonts of both are in fonts_; their handles differ because they are addresses of living
    // objects. images_ is not cleared, so sources already seen are not fetched again.
    void load(const QString& html, const QString& userSheet)
    {
        // The sheet object is reused, so the rules of the previous load must go first, or they
        // would pile up with each theme change or landed image.
        userCss_.clear();
        userCss_.parse_stylesheet(userSheet.toUtf8().constData(), nullptr, nullptr, nullptr);
        // litehtml applies the selectors in their stored order, so they are sorted by precedence
        // before a document uses them.
        userCss_.sort_selectors();
        document_ = litehtml::document::createFromString(html.toUtf8().constData(), this, &context_, &userCss_);
    }

    litehtml::document::ptr document() const { return document_; }
    // Reading the link also clears it, so a later release beside any link does not open the old
    // one again.
    QString takeClickedLink() { return std::exchange(clickedLink_, QString()); }
    Qt::CursorShape cursor() const { return cursor_; }

    // litehtml::document_container
    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override
    {
        QStringList families;
        // A list such as "'Open Sans', serif" yields Open Sans alone. The generic names are
        // dropped, which leaves the choice to the application's text families appended below.
        for (QString family : text(faceName).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            family = family.trimmed().remove(QLatin1Char('"')).remove(QLatin1Char('\''));
            if (family != QLatin1String("monospace") && family != QLatin1String("sans-serif")
                && family != QLatin1String("serif"))
                families.append(family);
        }
        families.append(textFontFamilies());
        QFont font;
        font.setFamilies(families);
        // Qt refuses pixel sizes of zero or less, so a text styled with size 0 gets one pixel.
        font.setPixelSize(std::max(1, size));
        // Qt's weights follow the CSS scale, where 400 is normal and 700 bold, so the number is
        // passed on once it is within range.
        font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
        font.setItalic(italic == litehtml::fontStyleItalic);
        font.setUnderline(decoration & litehtml::font_decoration_underline);
        font.setStrikeOut(decoration & litehtml::font_decoration_linethrough);
        font.setOverline(decoration & litehtml::font_decoration_overline);
        auto made = std::make_unique<QFont>(font);
        const QFontMetrics metrics(font);
        if (fm) {
            fm->ascent = metrics.ascent();
            fm->descent = metrics.descent();
            fm->height = metrics.height();
            fm->x_height = metrics.xHeight();
            // Makes litehtml draw the blanks of slanted or decorated text too; without it an
            // underline would break off between words.
            fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
        }
        // The handle is the address of the heap font. Moving the owning pointer into the map
        // leaves that address unchanged, so it stays valid until delete_font erases the entry.
        const auto handle = reinterpret_cast<litehtml::uint_ptr>(made.get());
        fonts_.emplace(handle, std::move(made));
        return handle;
    }
    void delete_font(litehtml::uint_ptr font) override { fonts_.erase(font); }
    int text_width(const litehtml::tchar_t* value, litehtml::uint_ptr font) override
    {
        // Line breaks are computed from this width, so it has to be measured with the same font
        // that draw_text uses.
        return QFontMetrics(fontOf(font)).horizontalAdvance(text(value));
    }
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* value, litehtml::uint_ptr font,
                   litehtml::web_color colour, const litehtml::position& pos) override
    {
        QPainter& painter = *reinterpret_cast<QPainter*>(hdc);
        const QFont& f = fontOf(font);
        painter.setFont(f);
        painter.setPen(qtColour(colour));
        // litehtml gives the top of the text box while Qt draws from the baseline: a top of 10 and
        // an ascent of 15 put the baseline at 25.
        painter.drawText(QPoint(pos.x, pos.y + QFontMetrics(f).ascent()), text(value));
    }
    // At 96 pixels and 72 points to the inch, 12pt gives 16px. The division drops fractions, so
    // 10pt gives 13px.
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override
    {
        // The caller gets a bare pointer, so the bytes must outlive the call. They are filled on
        // first use and kept in a mutable member, as this method is const.
        if (defaultFamily_.isEmpty())
            defaultFamily_ = textFontFamilies().value(0, QStringLiteral("DejaVu Sans")).toUtf8();
        return defaultFamily_.constData();
    }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override
    {
        QPainter& painter = *reinterpret_cast<QPainter*>(hdc);
        const QRect box = qtRect(marker.pos);
        const QColor colour = qtColour(marker.color);
        switch (marker.marker_type) {
        case litehtml::list_style_type_circle:
            painter.setPen(QPen(colour, 1));
            painter.setBrush(Qt::NoBrush);
            // A one-pixel outline reaches one pixel beyond the rectangle on the right and at the
            // bottom, so the rectangle is shrunk to keep the circle in its box.
            painter.drawEllipse(box.adjusted(0, 0, -1, -1));
            break;
        case litehtml::list_style_type_square:
            painter.fillRect(box, colour);
            break;
        case litehtml::list_style_type_decimal:
        case litehtml::list_style_type_decimal_leading_zero: {
            // Without a font of its own the number is drawn, and measured below, in whatever font
            // the painter has at that moment.
            if (marker.font)
                painter.setFont(fontOf(marker.font));
            painter.setPen(colour);
            const QString number = QString::number(marker.index) + QLatin1Char('.');
            const QFontMetrics metrics(painter.font());
            // Numbers are aligned on the right, so that "9." and "10." end at the same place; the
            // bottom of the box serves as the baseline.
            painter.drawText(QPoint(box.right() - metrics.horizontalAdvance(number), box.bottom()), number);
            break;
        }
        // Discs, and the marker types that have no case above, become a filled dot.
        default:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(box);
            break;
        }
    }
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t*, bool) override { startImage(text(src)); }
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz) override
    {
        const auto found = images_.find(text(src));
        // Unknown and failed images keep this zero size and take no room. A loading one reserves
        // the ring's square, so its box changes once the picture lands.
        sz.width = sz.height = 0;
        if (found == images_.end())
            return;
        if (found->second.state == ImageState::Loaded) {
            sz.width = found->second.image.width();
            sz.height = found->second.image.height();
        } else if (found->second.state == ImageState::Loading) {
            sz.width = sz.height = ringSize;
        }
    }
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override
    {
        QPainter& painter = *reinterpret_cast<QPainter*>(hdc);
        // The clip is narrowed for this box alone; without the matching restore it would also cut
        // whatever is drawn next.
        painter.save();
        painter.setClipRect(qtRect(bg.clip_box), Qt::IntersectClip);
        // litehtml paints img elements through this call as well, with the source as the
        // background image, so pictures and progress rings are drawn here.
        if (bg.image.empty()) {
            if (bg.color.alpha > 0)
                painter.fillRect(qtRect(bg.border_box), qtColour(bg.color));
        } else if (const auto found = images_.find(text(bg.image.c_str())); found != images_.end()) {
            const Image& image = found->second;
            if (image.state == ImageState::Loaded)
                painter.drawImage(qtRect(bg.origin_box), image.image);
            else if (image.state == ImageState::Loading)
                drawRing(painter, qtRect(bg.origin_box), image);
        }
        painter.restore();
    }
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& pos,
                      bool) override
    {
        QPainter& painter = *reinterpret_cast<QPainter*>(hdc);
        const QRect box = qtRect(pos);
        // Each side is a solid strip whatever its line style, apart from none and hidden. Left and
        // right are painted last and so cover the corners.
        const auto side = [&](const litehtml::border& border, const QRect& strip) {
            if (border.width > 0 && border.style != litehtml::border_style_none
                && border.style != litehtml::border_style_hidden)
                painter.fillRect(strip, qtColour(border.color));
        };
        side(borders.top, QRect(box.left(), box.top(), box.width(), borders.top.width));
        side(borders.bottom,
             QRect(box.left(), box.bottom() + 1 - borders.bottom.width, box.width(), borders.bottom.width));
        side(borders.left, QRect(box.left(), box.top(), borders.left.width, box.height()));
        // QRect::right() is the last pixel inside the box, hence the 1: in a box from 0 with width
        // 100, a border of 2 starts at 99 + 1 - 2 = 98 and fills columns 98 and 99.
        side(borders.right, QRect(box.right() + 1 - borders.right.width, box.top(), borders.right.width, box.height()));
    }
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) override
    {
        // Only noted here, since the document is still handling the mouse release;
        // mouseReleaseEvent launches the link once that call has returned.
        clickedLink_ = text(url);
    }
    void set_cursor(const litehtml::tchar_t* cursor) override
    {
        cursor_ = text(cursor) == QLatin1String("pointer") ? Qt::PointingHandCursor : Qt::ArrowCursor;
    }
    void transform_text(litehtml::tstring& value, litehtml::text_transform transform) override
    {
        // Case is changed on a QString, because letters outside ASCII take several bytes in the
        // UTF-8 string. Capitalizing touches just the first character of the string handed in.
        QString changed = QString::fromStdString(value);
        if (transform == litehtml::text_transform_uppercase)
            changed = changed.toUpper();
        else if (transform == litehtml::text_transform_lowercase)
            changed = changed.toLower();
        else if (transform == litehtml::text_transform_capitalize && !changed.isEmpty())
            changed[0] = changed[0].toUpper();
        value = changed.toStdString();
    }
    // Style sheets are never fetched: the texts bring all they need.
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    // The two clip calls belong together: if one is ever given a body, the other must undo its
    // effect on the painter.
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect(litehtml::position& client) const override
    {
        // A widget without a size yet still reports one pixel, so that layout never works with an
        // empty area.
        client = litehtml::position(0, 0, std::max(view_.width(), 1), std::max(view_.height(), 1));
    }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override
    {
        // A null result tells litehtml to make its own element for the tag.
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override
    {
        media.type = litehtml::media_type_screen;
        media.width = media.device_width = std::max(view_.width(), 1);
        media.height = media.device_height = std::max(view_.height(), 1);
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        // Matches the 96 pixels to the inch that pt_to_px assumes; the two have to change
        // together.
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override
    {
        language = "en";
        culture.clear();
    }

private:
    // A failed source keeps its entry, so this view does not try it again, not even after new HTML
    // is set.
    enum class ImageState { Loading, Loaded, Failed };
    struct Image {
        ImageState state = ImageState::Loading;
        QImage image;
        qint64 received = 0;
        // Stays negative until a progress report brings a size; drawRing then shows a fixed
        // quarter instead of a share.
        qint64 total = -1;
    };

    const QFont& fontOf(litehtml::uint_ptr handle) const
    {
        // An unknown handle gets the default font, so measuring and drawing have something to work
        // with.
        static const QFont fallback;
        const auto found = fonts_.find(handle);
        return found == fonts_.end() ? fallback : *found->second;
    }

    void startImage(const QString& source)
    {
        // Parsing asks for the same images again after each reload; an existing entry, whatever
        // its state, ends the request here.
        if (source.isEmpty() || images_.count(source))
            return;
        if (!isLoadableSource(source)) {
            images_[source].state = ImageState::Failed;
            return;
        }
        if (source.startsWith(QStringLiteral("asset:"))) {
            // Asset files are read at once, so their size is known to the layout that follows. The
            // 6 is the length of "asset:", which turns "asset:a/b.png" into "a/b.png".
            const QImage image(assetsOf(view_.context_)->assetFilePath(source.mid(6)));
            images_[source] = {.state = image.isNull() ? ImageState::Failed : ImageState::Loaded, .image = image};
            return;
        }
        // The entry is set before the cache is asked, as it is what keeps a second img with the
        // same source from starting another download.
        images_[source].state = ImageState::Loading;
        RemoteImages* cache = view_.images_;
        if (!cache) {
            images_[source].state = ImageState::Failed;
            return;
        }
        QPointer<HtmlBodyView> view(&view_);
        cache->load(
            QUrl(source), &view_,
            [this, view, source](qint64 received, qint64 total) {
                // The callbacks hold this container by raw pointer and the view owns it, so the
                // view has to be tested before images_ is touched.
                if (!view)
                    return;
                Image& image = images_[source];
                image.received = received;
                image.total = total;
                // Progress changes the arc but not the reserved square, so a repaint is enough.
                view->update();
            },
            [this, view, source](const QImage& loaded) {
                if (!view)
                    return;
                images_[source] = {.state = loaded.isNull() ? ImageState::Failed : ImageState::Loaded, .image = loaded};
                // A failure needs a new layout too, since the ring's square of 24 pixels shrinks
                // to nothing.
                view->imageChanged();
            });
    }

    // The downloaded share when the size is known and not exceeded, else a
    // turning quarter.
    static void drawRing(QPainter& painter, const QRect& box, const Image& image)
    {
        const int side = std::min({box.width(), box.height(), ringSize});
        if (side <= ringStroke)
            return;
        // The pen is centred on the arc, so the rectangle is inset by half the stroke. A box of
        // 100 by 60 at the origin gives a side of 24 and a ring rectangle at (40, 20), 20 pixels
        // wide and high.
        const QRect ring(box.left() + (box.width() - side) / 2 + ringStroke / 2,
                         box.top() + (box.height() - side) / 2 + ringStroke / 2, side - ringStroke, side - ringStroke);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(currentTheme().colours().primary, ringStroke, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const bool known = image.total > 0 && image.received <= image.total;
        // Qt counts arcs in sixteenths of a degree. With 50 of 100 bytes the span is 2880, half a
        // circle; it starts at the top, and the minus sign below makes it run clockwise.
        const int span = known ? int(360.0 * 16 * double(image.received) / double(image.total)) : 90 * 16;
        painter.drawArc(ring, 90 * 16, -span);
    }

    HtmlBodyView& view_;
    litehtml::context context_;
    litehtml::css userCss_;
    litehtml::document::ptr document_;
    // Owns the fonts that litehtml knows by handle; entries must stay while a document uses them.
    std::map<litehtml::uint_ptr, std::unique_ptr<QFont>> fonts_;
    // Keyed by the source exactly as the HTML writes it, which load_image, get_image_size and
    // draw_background all look up.
    std::map<QString, Image> images_;
    mutable QByteArray defaultFamily_;
    QString clickedLink_;
    Qt::CursorShape cursor_ = Qt::ArrowCursor;
};

HtmlBodyView::HtmlBodyView(QString html, RemoteImages* images, ContextPointer context, HtmlStyleTable overrides,
                           bool shrinkWrap, QWidget* parent)
    : QWidget(parent), html_(std::move(html)), images_(images), context_(std::move(context)),
      overrides_(std::move(overrides)), shrinkWrap_(shrinkWrap), container_(std::make_unique<Container>(*this))
{
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // over links.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, as the height of wrapped text depends on the width it is
    // given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

// Defined here because destroying the container needs its complete type, which only this source
// has.
HtmlBodyView::~HtmlBodyView() = default;

void HtmlBodyView::setHtml(QString html)
{
    html_ = std::move(html);
    rebuild();
}

QString HtmlBodyView::plainText() const
{
    // Taken from the HTML source and not from the layout; runs of white space become single
    // blanks, so "a \n b" reads "a b".
    return htmlTextContent(html_).simplified();
}

void HtmlBodyView::rebuild()
{
    // The theme is read afresh on each rebuild, so a changed theme shows only after one.
    userSheet_ = htmlStyleSheet(htmlStyleTable(HtmlThemeColours::of(currentTheme()), overrides_));
    container_->load(html_, userSheet_);
    // No laid-out width equals -1, so the next layOut renders the new document even if the
    // widget's width is unchanged.
    laidOutWidth_ = -1;
    updateGeometry();
    update();
}

// Const because the size queries call it; it changes only the cached layout. The remembered width
// spares a new render when the same width is asked for repeatedly.
void HtmlBodyView::layOut(int width) const
{
    const litehtml::document::ptr document = container_->document();
    if (!document || width == laidOutWidth_)
        return;
    document->render(std::max(width, 1));
    laidOutWidth_ = width;
}

int HtmlBodyView::heightForWidth(int width) const
{
    // The document has no usable height until it has been rendered for this width.
    layOut(width);
    const litehtml::document::ptr document = container_->document();
    return document ? document->height() : 0;
}

QSize HtmlBodyView::sizeHint() const
{
    // A widget that has no real width yet is measured at 400 pixels.
    const int width = this->width() > 1 ? this->width() : 400;
    const int height = heightForWidth(width);
    const litehtml::document::ptr document = container_->document();
    // With shrink wrapping the hint is the width the content takes, which is known only because
    // heightForWidth has just rendered the document.
    return {shrinkWrap_ && document ? document->width() : width, height};
}

std::optional<HtmlComputedBox> HtmlBodyView::computedBox(const QString& selector)
{
    // Placement, margins and the other measures are results of layout, so it has to be current
    // before they are read.
    layOut(width());
    const litehtml::document::ptr document = container_->document();
    if (!document || !document->root())
        return std::nullopt;
    const litehtml::element::ptr element = document->root()->select_one(selector.toStdString());
    if (!element)
        return std::nullopt;
    HtmlComputedBox box;
    bool displayed = true;
    // Display is not inherited: an element inside a hidden parent still reports its own value, so
    // the whole chain of ancestors is checked.
    for (litehtml::element::ptr at = element; at; at = at->parent())
        displayed = displayed && at->get_display() != litehtml::display_none;
    box.displayed = displayed;
    box.fontSize = element->get_font_size();
    box.lineHeight = element->line_height();
    box.colour = qtColour(element->get_color("color", true));
    // A background is not inherited, unlike the text colour above, so an element without one
    // reports full transparency.
    box.background = qtColour(element->get_color("background-color", false, litehtml::web_color(0, 0, 0, 0)));
    box.margins = qtMargins(element->get_margins());
    box.paddings = qtMargins(element->get_paddings());
    box.borders = qtMargins(element->get_borders());
    box.textAlign = text(element->get_style_property("text-align", true, "left"));
    box.placement = qtRect(element->get_placement());
    return box;
}

// Parses the same text again with the sheet of the last rebuild. The entries in images_ survive,
// so the new document finds the landed picture's size and starts no second download.
void HtmlBodyView::imageChanged()
{
    // A landed image changes the size of its box: lay out again.
    container_->load(html_, userSheet_);
    laidOutWidth_ = -1;
    updateGeometry();
    update();
}

void HtmlBodyView::paintEvent(QPaintEvent*)
{
    // A size query may have rendered the document for another width since the last paint, so it is
    // brought back to the real one.
    layOut(width());
    const litehtml::document::ptr document = container_->document();
    if (!document)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const litehtml::position clip(0, 0, width(), height());
    // The painter's address travels through litehtml as the drawing handle and is cast back in the
    // container's draw methods; it is valid only during this call.
    document->draw(reinterpret_cast<litehtml::uint_ptr>(&painter), 0, 0, &clip);
}

void HtmlBodyView::resizeEvent(QResizeEvent*)
{
    layOut(width());
}

void HtmlBodyView::mousePressEvent(QMouseEvent* event)
{
    if (const litehtml::document::ptr document = container_->document()) {
        litehtml::position::vector redraw;
        const QPoint at = event->position().toPoint();
        // The document is drawn at the widget's origin, so document and client coordinates are the
        // same point.
        document->on_lbutton_down(at.x(), at.y(), at.x(), at.y(), redraw);
    }
    // The widget that accepts the press also receives the release, which is where links are
    // followed.
    event->accept();
}

void HtmlBodyView::mouseReleaseEvent(QMouseEvent* event)
{
    const litehtml::document::ptr document = container_->document();
    if (!document)
        return;
    litehtml::position::vector redraw;
    const QPoint at = event->position().toPoint();
    document->on_lbutton_up(at.x(), at.y(), at.x(), at.y(), redraw);
    // Filled by on_anchor_click during the call above if press and release completed a click on a
    // link; otherwise it is empty.
    const QString link = container_->takeClickedLink();
    if (link.isEmpty())
        return;
    // Links in texts are always launched outside; a route name is not opened.
    runGuarded([](QString url, ContextPointer context) -> QCoro::Task<> {
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies parameters into its frame, while captures would end with the temporary lambda.
        QCoro::Task<bool> launching = launchLink(std::move(url), std::move(context));
        co_await std::move(launching);
    }(link, context_));
    // Tells of the click and not of its outcome, as the result of the launch is dropped.
    Q_EMIT linkActivated(link);
}

void HtmlBodyView::mouseMoveEvent(QMouseEvent* event)
{
    if (const litehtml::document::ptr document = container_->document()) {
        litehtml::position::vector redraw;
        const QPoint at = event->position().toPoint();
        document->on_mouse_over(at.x(), at.y(), at.x(), at.y(), redraw);
        // litehtml reports the cursor through set_cursor during the call above, so it is read only
        // afterwards.
        setCursor(container_->cursor());
    }
}

void HtmlBodyView::leaveEvent(QEvent*)
{
    if (const litehtml::document::ptr document = container_->document()) {
        litehtml::position::vector redraw;
        // Lets the document end the hover state of the element last under the mouse, since no
        // further move will arrive to do so.
        document->on_mouse_leave(redraw);
    }
}

}  // namespace app
