#pragma once

// A share sheet that records what it was handed: the file's path, type and
// bytes as they were during the call (so a test sees that the file existed
// then), or the text; told to, it throws instead of taking the share.

#include "foundation/share_sheet.h"

#include <QFile>
#include <QList>
#include <QRect>

#include <optional>
#include <stdexcept>
#include <string>

namespace app::testing {

class RecordingShareSheet final : public ShareSheet {
public:
    struct Share {
        QString path;
        QString mime;
        QString text;
        QRect origin;
        // The file's bytes during the call; nothing when it could not be read.
        std::optional<QByteArray> bytes;
    };

    QCoro::Task<> shareFile(QString path, QString mime, QRect origin) override
    {
        Share share{path, mime, QString(), origin, std::nullopt};
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            share.bytes = file.readAll();
        shares.append(share);
        if (failure)
            throw std::runtime_error(*failure);
        co_return;
    }
    QCoro::Task<> shareText(QString text, QRect origin) override
    {
        shares.append(
            Share{.path = QString(), .mime = QString(), .text = text, .origin = origin, .bytes = std::nullopt});
        if (failure)
            throw std::runtime_error(*failure);
        co_return;
    }

    QList<Share> shares;
    // The text of the error every share throws after it was recorded.
    std::optional<std::string> failure;
};

}  // namespace app::testing
