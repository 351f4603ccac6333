/*
 * Shows an address as a QR code, or as text when no code can be drawn, and saves that part of the
 * dialog as a PNG. The constructor puts the texts and the code into capture_ and the save button
 * below it, so the button stays out of the image. A press runs save(), which logs the event and
 * leaves the writing to saveBackupQrCode() on the next event-loop turn; finished(true) follows it.
 * The locale model is held by reference and must outlive the dialog.
 */
#include "backend/widgets/backup_domain_dialog.h"

#include "app_config.h"
#include "foundation/analytics_service.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/qr_code.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

constexpr int qrMaxHeight = 187;
constexpr std::chrono::milliseconds savedMessageTime{4000};

// The label is made without a parent; the layout it is added to gives it one, and with it an
// owner. Its text is black whatever the theme, to match the dialog's fixed white background.
QLabel* boldLine(const QString& text, int pointSize, const char* objectName)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(objectName));
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: black;"));
    return label;
}

}  // namespace

bool saveBackupQrCode(QWidget* region, const QString& directory, const QString& fileName, const QString& message,
                      const LocaleModel& model, const TransientMessage& showMessage)
{
    // Saving a pixmap creates no folders, so the directory is made first. If that fails, it shows
    // up as a failed save on the next line.
    QDir().mkpath(directory);
    const bool saved = region->grab().save(QDir(directory).filePath(fileName), "PNG");
    if (showMessage)
        showMessage(saved ? message : translateKey(model, QStringLiteral("image_save_fail_msg")), savedMessageTime);
    return saved;
}

QString backupImageDirectory()
{
    // writableLocation() gives an empty string when the location can't be determined, and the
    // folder it names need not exist yet.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::homePath() : pictures;
}

BackupDomainDialog::BackupDomainDialog(const LocaleModel& model, QString address, QString saveDirectory,
                                       TransientMessage showMessage, BackupDomainServices services, QWidget* parent)
    : QFrame(parent), model_(model),
      address_(address.isEmpty() ? QString::fromLatin1(config::officialWebAddress) : std::move(address)),
      saveDirectory_(std::move(saveDirectory)), showMessage_(std::move(showMessage)), services_(std::move(services))
{
    setObjectName(QStringLiteral("backup_domain_dialog"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The selector names this object because QLabel is a QFrame too: a plain QFrame rule would
    // also round and fill the labels.
    setStyleSheet(QStringLiteral("QFrame#backup_domain_dialog { background: white; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);

    capture_ = new QWidget;
    capture_->setObjectName(QStringLiteral("backup_domain_capture"));
    // The dialog's white background isn't this widget's own, so the region fills one itself from
    // its palette.
    capture_->setAutoFillBackground(true);
    auto* region = new QVBoxLayout(capture_);
    region->addWidget(boldLine(appDisplayName(model_), 20, "backup_domain_app_name"));
    region->addWidget(boldLine(translateKey(model_, QStringLiteral("backup_domain")), 16, "backup_domain_title"));
    const QImage code = qrCodeImage(address_, qrMaxHeight);
    if (code.isNull()) {
        QLabel* text = boldLine(address_, 16, "backup_domain_address");
        text->setContentsMargins(0, 16, 0, 16);
        region->addWidget(text);
    } else {
        auto* qr = new QLabel;
        qr->setObjectName(QStringLiteral("backup_domain_qr"));
        qr->setPixmap(QPixmap::fromImage(code));
        qr->setAlignment(Qt::AlignCenter);
        region->addWidget(qr);
    }
    region->addWidget(boldLine(translateKey(model_, QStringLiteral("backup_domain_desc")), 16, "backup_domain_desc"));
    layout->addWidget(capture_);
    layout->addSpacing(20);

    auto* button = new QPushButton(translateKey(model_, QStringLiteral("share_action_code_save")));
    button->setObjectName(QStringLiteral("share_action_code_save"));
    button->setMinimumHeight(50);
    connect(button, &QPushButton::clicked, this, &BackupDomainDialog::save);
    layout->addWidget(button);
}

void BackupDomainDialog::save()
{
    const QString file = QString::fromLatin1(imageFileName);
    const QString message = translateKey(model_, QStringLiteral("backup_domain_qr_saved"), std::nullopt, nullptr,
                                         Json{{"file", imageFileName}});
    // The event goes out at once; the save itself runs on the next turn of
    // the event loop, after the button's press has been drawn.
    if (const auto analytics = services_.analytics ? services_.analytics() : nullptr)
        analytics->logEvent(QStringLiteral("save_backup_domain"));
    // With this as context the call is dropped if the dialog is destroyed first, so capture_ is
    // still there when it runs. The true in finished() says that the attempt has ended; a failure
    // is told by the message alone.
    QTimer::singleShot(0, this, [this, file, message] {
        saveBackupQrCode(capture_, saveDirectory_, file, message, model_, showMessage_);
        Q_EMIT finished(true);
    });
}

}  // namespace app
