#pragma once

#include "foundation/config_values.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;

namespace app {

// The domains offered for a field text: none without "@"; else the entries
// of `emailDomainSuggestions` of `values`, in order, whose lower-case form contains the
// typed domain (from the first "@" on, lower-cased) without equalling it.
QStringList emailSuggestionsFor(const ConfigValueSource& values, const QString& text);

// The account / e-mail input of the account forms ("email_field") with the
// domain drop-down under it ("email_suggestions", at most 150 by 112,
// scrolling). Up and Down move the highlight (the first row starts
// highlighted); a pointer choice or Enter on a highlighted row puts the
// domain after the text before the first "@" and keeps the focus; Enter
// with nothing taken runs `submitted`. Read-only fields are grey and take no
// input. The domains come from the configuration `values` it is made with.
class EmailSuggestField final : public QWidget {
    Q_OBJECT

public:
    explicit EmailSuggestField(ConfigValueSource values, QWidget* parent = nullptr);

    QLineEdit* input() const { return input_; }
    QListWidget* suggestions() const { return list_; }
    bool suggestionsOpen() const;

    void setHint(const QString& hint);
    void setError(const std::optional<QString>& error);
    void setReadOnly(bool readOnly);

Q_SIGNALS:
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSuggestions();
    void moveHighlight(int step);
    void takeSuggestion(const QString& domain);
    void submit();
    void decorate();

    ConfigValueSource values_;
    QLineEdit* input_;
    QListWidget* list_;
    QLabel* error_;
    QString hint_;
    std::optional<QString> errorText_;
    bool readOnly_ = false;
};

}  // namespace app
