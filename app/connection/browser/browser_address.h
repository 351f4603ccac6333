#pragma once

// How a typed or tapped text becomes an address: a link with a scheme is
// taken as it is, a text that looks like a web address gets "https://" in
// front, anything else becomes a web search. The bookmark tiles and the
// search bar open the result with the system (`openAddress`); the web page
// keeps http, https and the other page schemes for its web view
// (`loadsInWebView`). UI-free; UI thread only.

#include "foundation/config_values.h"
#include "foundation/navigation_context.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace app {

// The address pattern used unless the configuration's values name one under
// "url_regex": a dotted host name whose last label has two or more letters,
// or a dotted IPv4 address, then an optional port, path, query and fragment
// without white space; it only matches whole texts.
inline constexpr auto defaultUrlPattern =
    R"(^(?:(?:[a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}|(?:\d{1,3}\.){3}\d{1,3})(?::[0-9]{1,5})?(?:\/[^\s]*)?(?:\?[^\s]*)?(?:#[^\s]*)?$)";

// Whether `text` looks like a web address: false for an empty text or an
// empty pattern (also one that does not compile); else whether the pattern
// (the one of `values`, else the default) finds a match in the text,
// case-sensitive.
bool looksLikeUrl(const ConfigValueSource& values, const QString& text);
// The same against an explicit pattern; nothing means the default.
bool looksLikeUrl(const QString& text, const std::optional<QString>& pattern);

// The web search of `text`: "https://", the configured search host,
// "/search?q=" and the text as typed.
QString webSearchAddress(const QString& text);

// What `openAddress` opens for `text`: the text itself when it carries a
// scheme; "https://" and the text when it looks like an address by the
// pattern of `values`; else the web search of the text.
QString addressFor(const ConfigValueSource& values, const QString& text);

// Opens `addressFor(values, text)` with the link launcher of `context`. The
// text is the user's own, so no session placeholder in it is ever filled in.
void openAddress(const QString& text, const ContextPointer& context, const ConfigValueSource& values);
// The same name the search bar uses.
inline void openSearchOrUrl(const QString& text, const ContextPointer& context, const ConfigValueSource& values)
{
    openAddress(text, context, values);
}

// The web page's rule for its address field: the typed text as a link with
// a scheme, else "https://" and the text when it looks like an address by
// the pattern of `values`, else its web search.
QUrl webPageAddressFor(const ConfigValueSource& values, const QString& text);

// Whether the web page keeps `url` for its own web view: its scheme, lower
// case, is one of "https", "http", "file", "chrome", "data", "javascript",
// "about". Every other scheme (mail, telephone, app links, none) goes to the
// system.
bool loadsInWebView(const QUrl& url);

}  // namespace app
