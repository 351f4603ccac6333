#pragma once

#include "backend/language_switch.h"

#include <QFrame>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace app {

class AnalyticsService;
class LocaleModel;

// Renders `region` and saves it as a PNG `fileName` in `directory`; shows
// `message` (or "image_save_fail_msg" when saving failed) for 4 s. Gives
// whether the image was saved.
bool saveBackupQrCode(QWidget* region, const QString& directory, const QString& fileName, const QString& message,
                      const LocaleModel& model, const TransientMessage& showMessage);

// What the backup-domain dialog reaches besides its texts: the analytics its
// save is logged to, asked when the save is pressed (none: nothing is logged).
struct BackupDomainServices {
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
};

// The backup-domain dialog body: the app's name, "backup_domain", the QR
// code of the official address (or the address as text when no code can be
// drawn) and "backup_domain_desc", which together form the capture region
// ("backup_domain_capture"); below it the save button ("share_action_code_save").
// Saving logs "save_backup_domain" at once and closes the dialog with true
// when the save has ended.
class BackupDomainDialog final : public QFrame {
    Q_OBJECT

public:
    static constexpr auto imageFileName = "brask_backup_qr_code.png";

    // `address` is the configuration's "backup_domain", empty for the built-in address.
    BackupDomainDialog(const LocaleModel& model, QString address, QString saveDirectory, TransientMessage showMessage,
                       BackupDomainServices services = {}, QWidget* parent = nullptr);

    QString address() const { return address_; }
    QWidget* captureRegion() const { return capture_; }

Q_SIGNALS:
    void finished(std::optional<bool> result);

private:
    void save();

    const LocaleModel& model_;
    QString address_;
    QString saveDirectory_;
    TransientMessage showMessage_;
    BackupDomainServices services_;
    QWidget* capture_ = nullptr;
};

// The directory the backup image is saved in: the user's pictures folder,
// else the home folder.
QString backupImageDirectory();

}  // namespace app
