/*
 * Offers e-mail domains under a text input while the user types an address. Each text change
 * recomputes the list, also when the code itself sets the text, so taking a suggestion refreshes
 * the drop-down at once. Keys reach the field through an event filter on the input, which moves
 * the highlight or submits, while clicks on the list go straight to `takeSuggestion`. The look is
 * rebuilt from the stored hint, error and read-only state.
 */
#include "account/widgets/email_suggest_field.h"

#include "account/account_inputs.h"
#include "account/widgets/form_field.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int dropDownWidth = 150;
constexpr int dropDownHeight = 112;

}  // namespace

QStringList emailSuggestionsFor(const ConfigValueSource& values, const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    // The "@" stays in the typed part, so an entry without one never matches. For "ann@MA" the
    // search text is "@ma", which finds "@mail.com" but not "@gmail.com".
    const QString typed = text.mid(at).toLower();
    QStringList offered;
    for (const QString& domain : emailDomainSuggestions(values)) {
        const QString lower = domain.toLower();
        // A domain typed in full is left out, so it does not keep the list open and Enter can
        // submit.
        if (lower != typed && lower.contains(typed))
            offered.append(domain);
    }
    return offered;
}

EmailSuggestField::EmailSuggestField(ConfigValueSource values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), input_(new QLineEdit), list_(new QListWidget), error_(new QLabel)
{
    setObjectName(QStringLiteral("email_field_box"));
    input_->setObjectName(QStringLiteral("email_field"));
    list_->setObjectName(QStringLiteral("email_suggestions"));
    list_->setMaximumSize(dropDownWidth, dropDownHeight);
    // Without focus of its own, the list leaves the keyboard with the input, where the event
    // filter handles the arrows and Enter.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->hide();
    error_->setObjectName(QStringLiteral("email_field_error"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(input_);
    column->addWidget(list_);
    column->addWidget(error_);
    input_->installEventFilter(this);
    connect(input_, &QLineEdit::textChanged, this, &EmailSuggestField::updateSuggestions);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { takeSuggestion(item->text()); });
    decorate();
}

bool EmailSuggestField::suggestionsOpen() const
{
    // `isHidden` reports the list's own state, so the answer holds even while the field or its
    // window is not shown.
    return !list_->isHidden();
}

void EmailSuggestField::setHint(const QString& hint)
{
    hint_ = hint;
    decorate();
}

void EmailSuggestField::setError(const std::optional<QString>& error)
{
    errorText_ = error;
    decorate();
}

// The flag has to be set first, as both calls read it. Turning read-only on empties the drop-down;
// turning it off can open it again for the present text.
void EmailSuggestField::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    decorate();
    updateSuggestions();
}

void EmailSuggestField::decorate()
{
    applyFormFieldDecoration(input_, error_, formFieldDecoration(currentTheme(), hint_, errorText_, readOnly_));
    list_->setStyleSheet(QStringLiteral("QListWidget { background: white; color: black; }"
                                        " QListWidget::item:selected { background: %1; color: black; }")
                             .arg(colourCss(currentTheme().colours().primary)));
}

void EmailSuggestField::updateSuggestions()
{
    const QStringList offered = readOnly_ ? QStringList() : emailSuggestionsFor(values_, input_->text());
    list_->clear();
    list_->addItems(offered);
    list_->setVisible(!offered.isEmpty());
    // Highlighting the first row lets Enter take a suggestion without an arrow key.
    if (!offered.isEmpty())
        list_->setCurrentRow(0);
}

void EmailSuggestField::moveHighlight(int step)
{
    const int count = list_->count();
    if (count == 0)
        return;
    // Adding `count` keeps the remainder from going negative: with 3 rows, Up from row 0 gives (0
    // - 1 + 3) % 3 = 2, and Down from row 2 gives 0.
    const int row = (list_->currentRow() + step + count) % count;
    list_->setCurrentRow(row);
    list_->scrollToItem(list_->item(row), QAbstractItemView::PositionAtCenter);
}

void EmailSuggestField::takeSuggestion(const QString& domain)
{
    const QString text = input_->text();
    input_->setText(text.left(text.indexOf(QLatin1Char('@'))) + domain);
    input_->setCursorPosition(int(input_->text().size()));
    input_->setFocus();
}

// Enter with text S: an open drop-down's highlighted domain replaces the
// text, which then gets S's part before "@" in front; only when nothing was
// taken does the page's submit action run.
void EmailSuggestField::submit()
{
    const QString typed = input_->text();
    if (suggestionsOpen() && list_->currentItem())
        input_->setText(list_->currentItem()->text());
    const QString now = input_->text();
    if (typed.contains(QLatin1Char('@')) && now.startsWith(QLatin1Char('@'))) {
        input_->setText(typed.left(typed.indexOf(QLatin1Char('@'))) + now);
        input_->setFocus();
        input_->setCursorPosition(int(input_->text().size()));
    }
    // An unchanged text means nothing was taken. Typing just "@x" with no match passes through the
    // step above unchanged and still submits.
    if (input_->text() == typed)
        Q_EMIT submitted();
}

// Returning true keeps the key from the line edit; false lets the line edit handle it as usual.
// Enter on a read-only field does not submit.
bool EmailSuggestField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != input_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!suggestionsOpen())
            return false;
        moveHighlight(key->key() == Qt::Key_Up ? -1 : 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (readOnly_)
            return false;
        submit();
        return true;
    default:
        return false;
    }
}

}  // namespace app
