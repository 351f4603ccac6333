// The UI probe's document: what end-to-end tests read of the running App.
#include "foundation/widgets/ui_probe.h"

#include "foundation/app_lifecycle.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace app {
namespace {

// A file that cannot be opened gives a null value and broken JSON gives a discarded one, as
// exceptions are switched off in the parse call. Neither is an object, so the is_object() check
// below catches both.
Json readDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// The result points into the document, so the document has to be a named variable that outlives
// it, not a temporary. A document without a widget list gives null, and an entry without a name
// counts as having an empty one.
const Json* entryNamed(const Json& document, const std::string& name)
{
    const auto widgets = document.find("widgets");
    if (widgets == document.end())
        return nullptr;
    for (const Json& entry : *widgets)
        if (entry.value("name", std::string()) == name)
            return &entry;
    return nullptr;
}

TEST(UiProbe, WritesTheVisibleWidgetsWithTheirTextsAndScreenRectanglesAsTheyChange)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("probe.json"));
    QWidget window;
    window.setObjectName(QStringLiteral("window"));
    window.setWindowTitle(QStringLiteral("Brask"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("Welcome"));
    title->setObjectName(QStringLiteral("page_title"));
    auto* button = new QPushButton(QStringLiteral("OK"));
    button->setObjectName(QStringLiteral("ok_button"));
    auto* password = new QLineEdit(QStringLiteral("hunter2"));
    password->setObjectName(QStringLiteral("password_field"));
    password->setEchoMode(QLineEdit::Password);
    auto* hidden = new QLabel(QStringLiteral("not shown"));
    hidden->setObjectName(QStringLiteral("hidden_label"));
    // Has neither a name nor a text, to show that such a widget gets no entry.
    auto* unnamed = new QWidget;
    // The casts give the braced list a single element type; without them it could not be deduced
    // from different widget classes.
    for (QWidget* widget : {static_cast<QWidget*>(title), static_cast<QWidget*>(button),
                            static_cast<QWidget*>(password), static_cast<QWidget*>(hidden), unnamed})
        layout->addWidget(widget);
    hidden->hide();
    window.move(40, 30);
    window.show();
    // Positions on the screen are settled only once the window is really up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto lifecycle = std::make_shared<AppLifecycle>();
    UiProbe probe(file, lifecycle);
    // The test calls the write itself, so each sequence number below follows from one known call.
    probe.writeWhenChanged();
    const Json first = readDocument(file);
    ASSERT_TRUE(first.is_object()) << "no document";
    EXPECT_EQ(first.value("sequence", 0), 1);
    EXPECT_EQ(first.value("applicationState", std::string()), "resumed");
    ASSERT_TRUE(entryNamed(first, "window"));
    EXPECT_EQ(entryNamed(first, "window")->value("text", std::string()), "Brask");
    const Json* shown = entryNamed(first, "ok_button");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value("text", std::string()), "OK");
    EXPECT_EQ(shown->value("class", std::string()), "QPushButton");
    // The expected corner is asked from the button and not derived from the move to (40, 30), as a
    // window frame and the layout margins shift it.
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(shown->value("x", -1), corner.x());
    EXPECT_EQ(shown->value("y", -1), corner.y());
    EXPECT_EQ(shown->value("width", -1), button->width());
    EXPECT_EQ(shown->value("height", -1), button->height());
    ASSERT_TRUE(entryNamed(first, "password_field"));
    // The default "?" tells a missing text from an empty one: the entry has to carry a text, and
    // that text has to be empty.
    EXPECT_EQ(entryNamed(first, "password_field")->value("text", std::string("?")), "")
        << "a password is never written";
    EXPECT_FALSE(entryNamed(first, "hidden_label"));
    // The four are the window, the title, the button and the password field; the hidden label and
    // the nameless widget are missing.
    EXPECT_EQ(first.value("widgets", Json::array()).size(), 4u) << "nameless, textless widgets are left out";

    probe.writeWhenChanged();
    EXPECT_EQ(readDocument(file).value("sequence", 0), 1) << "nothing changed, nothing written";

    // Two changes before one call count as one new document, so the sequence goes from 1 to 2 and
    // not to 3.
    title->setText(QStringLiteral("Signed in"));
    hidden->show();
    probe.writeWhenChanged();
    const Json second = readDocument(file);
    EXPECT_EQ(second.value("sequence", 0), 2);
    ASSERT_TRUE(entryNamed(second, "page_title"));
    EXPECT_EQ(entryNamed(second, "page_title")->value("text", std::string()), "Signed in");
    EXPECT_TRUE(entryNamed(second, "hidden_label"));
    // Nothing may be left under the side name once the document is in place.
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".partial")));

    // No widget is touched here, so the state is the only difference from the second document.
    lifecycle->setState(QStringLiteral("hidden"));
    probe.writeWhenChanged();
    const Json third = readDocument(file);
    EXPECT_EQ(third.value("sequence", 0), 3) << "a new state alone is a change";
    EXPECT_EQ(third.value("applicationState", std::string()), "hidden");
}

TEST(UiProbe, AWidgetHiddenJustBeforeTheWriteLeavesTheOthersWhereTheyNowAre)
{
    // A drop-down under a field closes with the last key typed; the button
    // below it moves up once its layout has run. A document written in
    // between would send a click to where the button was.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("probe.json"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QLabel(QStringLiteral("@example.org"));
    // A tall label makes the move unmistakable: hiding it frees at least 112 pixels above the
    // button.
    list->setMinimumHeight(112);
    auto* button = new QPushButton(QStringLiteral("Send code"));
    button->setObjectName(QStringLiteral("code_send"));
    layout->addWidget(new QLineEdit);
    layout->addWidget(list);
    layout->addWidget(button);
    // The stretch takes up the spare height at the bottom, so the button closes up to the field
    // when the label goes.
    layout->addStretch();
    window.resize(300, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int before = button->mapToGlobal(QPoint(0, 0)).y();

    // Hiding only posts a request for a new layout. No events are processed before the write
    // below, so the button still has its old position when the probe is called, and the probe
    // itself has to bring the layout up to date.
    list->hide();
    UiProbe probe(file, std::make_shared<AppLifecycle>());
    probe.writeWhenChanged();
    const Json document = readDocument(file);
    const Json* written = entryNamed(document, "code_send");
    ASSERT_TRUE(written);
    // Runs whatever layout work is still waiting, so that the position read next is the final one.
    QCoreApplication::processEvents();
    const int now = button->mapToGlobal(QPoint(0, 0)).y();
    // Guards the last check: if the button had not moved, an outdated position in the document
    // would pass unnoticed.
    ASSERT_LT(now, before) << "the button moved up";
    EXPECT_EQ(written->value("y", -1), now);
}

}  // namespace
}  // namespace app
