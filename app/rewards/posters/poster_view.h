#pragma once

// `PosterView`: a poster of the referral code ("share") or of a gift card
// ("store_credit"): a rounded card over its background picture with the
// logo, the message and its signature, the code box and the QR row, in the
// style values of its kind (posterStyle). It stands in its own capture
// layer named by the draw key, so that exactly the card is saved or shared.
//
// The poster operations both poster pages share: saving into Downloads
// (`savePosterImage`), sharing through the share sheet from a private
// temporary folder (`sharePosterImage`), the anchor of the share sheet
// (`shareOrigin`) and the share failure message. UI thread only.
//
// Objects: "poster_card", "poster_logo", "poster_title", "poster_subtitle",
// "poster_code_box", "poster_code_label", "poster_code", "poster_code_space"
// (80 high without a code), "poster_qr_row", "poster_qr_label", "poster_qr",
// "poster_qr_text", "poster_qr_space" (92 high without a QR link).

#include "foundation/config_values.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;

namespace app {

class AssetResolver;
class RemoteImages;
class ShareSheet;

struct PosterInputs {
    // The capture layer's name.
    QString drawKey;
    QString kind;
    QString title;
    QString subtitle;
    std::optional<QString> code;
    std::optional<QString> qrLink;
    // Shown under the code in the code box (the gift card's state); empty shows none.
    QString extraLabel;
    // The page had no link of its own: the QR label takes the "qr_alt_label" keys first.
    bool fallback = false;
};

// The poster card itself: the clipped rounded fill and the background picture.
class PosterCard final : public QWidget {
    Q_OBJECT

public:
    explicit PosterCard(QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    void setBackground(const QPixmap& picture);
    bool hasBackground() const { return !background_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QPixmap background_;
};

class PosterView final : public QWidget {
    Q_OBJECT

public:
    // The remote background and logo load through `images` (none: the
    // built-in ones of `assets` show); the style values are those of
    // `configValue`.
    PosterView(PosterInputs inputs, RemoteImages* images, ConfigValueSource configValue,
               std::shared_ptr<AssetResolver> assets, QWidget* parent = nullptr);

    // Redraws with new inputs (the page rebuilds it on every edit).
    void setInputs(PosterInputs inputs);
    const PosterInputs& inputs() const { return inputs_; }
    PosterCard* card() const { return card_; }

private:
    void rebuild();
    void loadBackground();
    void loadLogo();

    PosterInputs inputs_;
    RemoteImages* images_;
    const ConfigValueSource configValue_;
    std::shared_ptr<AssetResolver> assets_;
    PosterCard* card_;
    QWidget* content_;
    QLabel* logo_;
    QString backgroundUrl_;
    std::optional<QString> logoUrl_;
};

// The theme's poster fill and background asset.
QColor posterFill();
QString posterBackgroundAsset();

// The rectangle, in window coordinates, of the first of `context` and the
// root's current page that is laid out with a size; (0, 0, 1, 1) otherwise.
QRect shareOrigin(QWidget* context);

// "share_fail_msg" with {detail} at the bottom of the window, 4 s, at most 3 lines.
void showShareFailedMessage(QWidget* context, const QString& detail);

// Saves the poster into Downloads as `fileName` and tells the user (the
// success text, else "image_save_fail_msg"), while `page` is shown.
bool savePosterImage(QWidget* page, const QString& drawKey, const QString& fileName, const QString& successText);

// Writes the poster into a private temporary folder, hands the file to
// `sheet` as "image/png" and removes the folder afterwards, also when
// the share failed; failures show the share failure message while `page`
// is shown ("render returned null" when nothing could be captured).
QCoro::Task<> sharePosterImage(QPointer<QWidget> page, QString drawKey, QString fileName,
                               std::shared_ptr<ShareSheet> sheet);

}  // namespace app
