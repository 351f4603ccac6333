#pragma once

// The two cards under a poster: `PosterPersonalizeCard` (the signature and
// the message the poster shows, in fields the page owns) and
// `PosterLinkPanel` (save and share the picture, send the code by e-mail,
// copy or share the link and the code). Their texts follow the poster kind
// ("share" or "store_credit") through `posterKeys`. UI thread only.
//
// Objects: "poster_personalize_card", "poster_personalize_toggle",
// "poster_personalize_title", "poster_signature_field",
// "poster_message_field", "poster_signature_clear", "poster_message_clear",
// "poster_texts_save", "poster_texts_reset"; "poster_link_panel",
// "poster_save", "poster_share", "email_field" (its suggestions
// "email_suggestions"), "code_email_progress", "code_email_send",
// "poster_link", "poster_link_copy", "poster_link_share", "poster_code_text",
// "poster_code_copy"; dialog "code_email_success_dialog".

#include "rewards/rewards_page_services.h"
#include "foundation/navigation_context.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace app {

class EmailSuggestField;
class ShareSheet;

// The translation of the first of `posterKeys(kind, part)`, `fallback` when none is held.
QString posterText(const QString& kind, const QString& part, const std::optional<QString>& fallback = std::nullopt);

class PosterPersonalizeCard final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onChange;
        std::function<void()> onReset;
        // None: no save button.
        std::function<void()> onSave;
    };

    PosterPersonalizeCard(QLineEdit* signature, QPlainTextEdit* message, Actions actions, QString kind,
                          QWidget* parent = nullptr);

    void setSaveEnabled(bool enabled);
    void setExpanded(bool expanded);
    bool expanded() const;
    // Redraws the clear buttons after the page set the texts itself.
    void refresh();

private:
    void edited();

    QLineEdit* signature_;
    QPlainTextEdit* message_;
    Actions actions_;
    QString kind_;
    QWidget* body_;
    QPushButton* toggle_;
    QLabel* arrow_;
    QPushButton* clearSignature_;
    QPushButton* clearMessage_;
    QPushButton* save_ = nullptr;
};

class PosterLinkPanel final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::function<void()> onShare;
        std::function<void()> onSave;
        std::optional<QString> link;
        QString linkTitle;
        std::optional<QString> code;
        QString codeTitle;
        QString kind;
        QPointer<QLineEdit> signature;
        QPointer<QPlainTextEdit> message;
        // Where the link is shared.
        std::shared_ptr<ShareSheet> shareSheet;
        // Where the messages of a copied link or code show.
        ContextPointer context;
        // The account and client a sent e-mail goes through.
        RewardsPageServices services;
    };

    explicit PosterLinkPanel(Inputs inputs, QWidget* parent = nullptr);

    QCoro::Task<> sendEmail();
    bool sending() const { return sending_; }
    EmailSuggestField* emailField() const { return email_; }

private:
    void setError(const std::optional<QString>& error);

    Inputs inputs_;
    EmailSuggestField* email_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* send_ = nullptr;
    bool sending_ = false;
};

}  // namespace app
