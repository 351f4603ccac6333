// The main of every App test program: a GUI application on the offscreen
// platform (ctest sets it; a hand run gets it here too) named as the desktop
// program names itself, so that paths come out as they do in the product.

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName(QStringLiteral("Tamblor"));
    QCoreApplication::setApplicationName(QStringLiteral("Brask"));
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
