#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace app {

// The app names its icons by the code points of the UI toolkit's own icon
// font ("home" is 0xE318, for instance): menus, dialogs and the remote
// configuration all carry those numbers, and they stay as they are. The icon
// font installed here numbers the same icons differently ("home" is 0xE88A),
// so every icon is drawn through the icon's name: app code point -> name ->
// the installed font's code point.

// The icon name of an app code point; nothing for a code point the app does
// not use.
std::optional<QString> appIconName(int codePoint);

// Every code point the app draws, in ascending order.
QList<int> appIconCodePoints();

// The installed font's code point of an icon name. A name of the
// "_outlined", "_rounded" or "_sharp" style falls back to its regular icon,
// the only style installed. Nothing when the font lacks the icon.
std::optional<char32_t> installedIconCodePoint(const QString& name);

// The text to draw in the icon font for an app code point: the installed
// font's glyph for it, or an empty text (which draws nothing, never a box)
// for a code point without a known icon.
QString iconGlyphText(int codePoint);

}  // namespace app
