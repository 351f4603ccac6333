#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace app {

// The password input of the account forms: one line ("password_field"),
// hidden behind "•" unless the page shows it, and beside it the eye button
// ("password_visibility_button": an open eye while shown, crossed out
// otherwise) that runs the page's reveal action and is disabled without one.
// Enter runs `submitted`. The page owns the visibility and passes it in.
class PasswordField final : public QWidget {
    Q_OBJECT

public:
    explicit PasswordField(QWidget* parent = nullptr);

    QLineEdit* input() const { return input_; }
    QToolButton* revealButton() const { return reveal_; }

    void setHint(const QString& hint);
    void setError(const std::optional<QString>& error);
    void setPasswordVisible(bool visible);
    bool passwordVisible() const { return visible_; }
    // Nothing disables the eye button.
    void setRevealAction(std::function<void()> action);
    // The translated tooltip of the eye button.
    void setRevealTooltip(const QString& tooltip);

Q_SIGNALS:
    void submitted();

private:
    void decorate();

    QLineEdit* input_;
    QToolButton* reveal_;
    QLabel* error_;
    QString hint_;
    std::optional<QString> errorText_;
    bool visible_ = false;
    std::function<void()> revealAction_;
};

}  // namespace app
