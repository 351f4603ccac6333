#include "foundation/clipboard_writer.h"

#include "foundation/process_wide.h"

#include <QClipboard>
#include <QGuiApplication>

namespace app {

namespace {

using Installed = ProcessWide<ClipboardWriter, QtClipboardWriter>;

}  // namespace

QCoro::Task<> QtClipboardWriter::setText(QString text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    co_return;
}

ClipboardWriter& clipboardWriter()
{
    return Installed::get();
}

void setClipboardWriter(std::shared_ptr<ClipboardWriter> writer)
{
    Installed::set(std::move(writer));
}

}  // namespace app
