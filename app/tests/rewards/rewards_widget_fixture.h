#pragma once

// The home cards' and posters' fixture: the signed-in ground with
// "checkin_status" on, a stand-in "share" page, and helpers that find the
// dialogs and their texts.
#include "foundation/navigation_context.h"
#include "foundation/widgets/modal_overlay.h"

#include "rewards_signed_in_fixture.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>

namespace app::testing {

class RewardsWidgetFixture : public RewardsSignedInFixture {
protected:
    void registerPages(AppRoot& shown) override
    {
        config.insert(QStringLiteral("checkin_status"), QStringLiteral("1"));
        configValues = [this](const QString& key) -> std::optional<Json> {
            if (!config.contains(key))
                return std::nullopt;
            return toJson(config.value(key));
        };
        shown.setPageBuilder(QStringLiteral("share"), [](const PageRequest&) -> QWidget* {
            auto* page = new QLabel(QStringLiteral("share page"));
            page->setObjectName(QStringLiteral("share_page"));
            return page;
        });
    }
    // The dialog of that name on top, once shown.
    ModalOverlay* dialogNamed(const char* name) const
    {
        ModalOverlay* found = nullptr;
        waitUntil([&] {
            for (ModalOverlay* overlay : ModalOverlay::openOn(root.get()))
                if (overlay->findChild<QWidget*>(QString::fromLatin1(name)))
                    found = overlay;
            return found != nullptr;
        });
        return found;
    }
    static QString labelText(const QWidget* in, const char* name)
    {
        const auto* label = in ? in->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QString();
    }
    static QStringList lines(const QWidget* in)
    {
        QStringList texts;
        for (const QLabel* label : in->findChildren<QLabel*>(QStringLiteral("popup_line")))
            texts.append(label->text());
        return texts;
    }
    void closeDialogs()
    {
        for (ModalOverlay* overlay : ModalOverlay::openOn(root.get()))
            overlay->close(std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The remote configuration the pages read.
    QHash<QString, QString> config;
};

}  // namespace app::testing
