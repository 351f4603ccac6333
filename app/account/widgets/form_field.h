#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace app {

class ThemeBase;

// The look every account input shares: the hint, an error line under the
// field in the theme's red, a white fill (grey 300 when read-only) and a
// 1-point black border with 4-point corners.
struct FormFieldDecoration {
    QString hint;
    std::optional<QString> error;
    bool readOnly = false;
    QColor fill;
    QColor errorColour;

    QString styleSheet() const;
};

FormFieldDecoration formFieldDecoration(const ThemeBase& theme, const QString& hint,
                                        const std::optional<QString>& error = std::nullopt, bool readOnly = false);

// A word-wrapped plain-text label of the account forms, named `name` (the
// server's texts shown in it stay plain text).
QLabel* formLabel(const char* name, const QString& style = QString());

// Puts `decoration` on an input and its error line (hidden without an error).
void applyFormFieldDecoration(QLineEdit* input, QLabel* errorLine, const FormFieldDecoration& decoration);

}  // namespace app
