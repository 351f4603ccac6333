/*
 * Builds the whole page once in its constructor: a row with icon and progress, then the title, the
 * message and the crash text, all centred. The locale name picks one of two built-in sets of
 * texts, and no label changes afterwards.
 */
#include "foundation/widgets/crash_page.h"

#include "foundation/startup.h"
#include "foundation/startup_state.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int errorIcon = 0xE238;

struct CrashTexts {
    QString title;
    QString message;
    QString error;
};

CrashTexts textsFor(bool chinese)
{
    if (chinese)
        return {QStringLiteral("出错了！！！"), QStringLiteral("请联系支持以获取更多信息"), QStringLiteral("错误")};
    return {QStringLiteral("Something went wrong !!!"), QStringLiteral("Contact support for more information"),
            QStringLiteral("Error")};
}

// Returns a label without a parent; the layout it is added to gives it to the page. Its text can
// be selected with the mouse, so a user can copy the crash text.
QLabel* centredLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

bool CrashPage::usesChinese(const QString& systemLocaleName)
{
    // Whole parts are compared, case included: "zh_CN" splits into "zh" and "CN" and matches,
    // while "zh-CN" stays one part and does not.
    return systemLocaleName.split(QLatin1Char('_')).contains(QStringLiteral("zh"));
}

CrashPage::CrashPage(const QString& crashText, const QString& systemLocaleName, std::optional<double> progress,
                     QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("crash_page"));
    setLayoutDirection(Qt::LeftToRight);
    const CrashTexts texts = textsFor(usesChinese(systemLocaleName));

    auto* layout = new QVBoxLayout(this);
    // This stretch and the one at the end share the spare height, which centres the texts
    // vertically.
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(iconGlyph(errorIcon, 24, Qt::red, QStringLiteral("app_crash_icon")));
    auto* error = new QLabel(texts.error + QLatin1Char(' ') + progressText(progress));
    error->setObjectName(QStringLiteral("app_crash_error"));
    error->setStyleSheet(QStringLiteral("color: red;"));
    row->addWidget(error);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(centredLabel(texts.title, "app_crash_title"));
    layout->addWidget(centredLabel(texts.message, "app_crash_msg"));
    if (!crashText.isEmpty())
        layout->addWidget(centredLabel(crashText, "app_crash_text"));
    layout->addStretch();
}

}  // namespace app
