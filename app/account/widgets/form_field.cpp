/*
 * Gives the account form inputs their common look. One function works out a decoration as a plain
 * value from theme, hint, error and read-only state, and another writes it to the widgets, so a
 * state change means computing and applying it again.
 */
#include "account/widgets/form_field.h"

#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"

#include <QLabel>
#include <QLineEdit>

namespace app {

QString FormFieldDecoration::styleSheet() const
{
    return QStringLiteral("QLineEdit { background: %1; color: black; border: 1px solid black; border-radius: 4px;"
                          " padding: 6px 8px; }")
        .arg(colourCss(fill));
}

FormFieldDecoration formFieldDecoration(const ThemeBase& theme, const QString& hint,
                                        const std::optional<QString>& error, bool readOnly)
{
    // The red of error lines reads on both the light and the dark grounds.
    const QColor red = theme.isBrask() ? QColor::fromRgba(0xFFD32F2F) : QColor::fromRgba(0xFFFF5252);
    // Only the fill depends on `readOnly`, and only the error colour on the theme.
    return {.hint = hint,
            .error = error,
            .readOnly = readOnly,
            .fill = readOnly ? QColor::fromRgba(0xFFE0E0E0) : QColor(Qt::white),
            .errorColour = red};
}

// `errorLine` may be null for an input without an error line; `input` may not.
void applyFormFieldDecoration(QLineEdit* input, QLabel* errorLine, const FormFieldDecoration& decoration)
{
    input->setPlaceholderText(decoration.hint);
    input->setReadOnly(decoration.readOnly);
    input->setStyleSheet(decoration.styleSheet());
    if (!errorLine)
        return;
    errorLine->setTextFormat(Qt::PlainText);
    errorLine->setText(decoration.error.value_or(QString()));
    errorLine->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(decoration.errorColour)));
    // An empty error text counts as no error, so the line takes up no space in the layout.
    errorLine->setVisible(decoration.error && !decoration.error->isEmpty());
}

// The label has no parent yet, so the caller must put it in a layout or otherwise own it.
QLabel* formLabel(const char* name, const QString& style)
{
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

}  // namespace app
