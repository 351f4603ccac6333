/*
 * Hands text to Qt's application clipboard in a coroutine that finishes without ever suspending.
 */
#include "foundation/clipboard_writer.h"

#include <QClipboard>
#include <QGuiApplication>

namespace app {

QCoro::Task<> QtClipboardWriter::setText(QString text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    co_return;
}

}  // namespace app
