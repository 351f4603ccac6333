#pragma once

#include "backend/in_app_messages.h"
#include "foundation/api_host_status.h"
#include "foundation/config_values.h"
#include "foundation/navigation_context.h"
#include "foundation/widgets/app_page.h"

#include <QSet>

#include <memory>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace app {

class PageFrame;
class RemoteImages;
struct UpdatePageServices;

// The inbox (route "inAppMessage"): the messages of the current language as
// the account model had them when the page opened, newest first, each a card
// ("inbox_message_" + its id) with the unread dot ("inbox_unread_dot"), its
// title ("inbox_title", one line), date ("inbox_date") and the start of its
// text ("inbox_text", two lines); "in_app_message_no_msg_label" alone when
// there is none. A tap shows the message page in the page's place; coming
// back from it marks the message read: its dot goes at once, and for a user
// with an id the mark is stored.
class InboxPage final : public AppPage {
    Q_OBJECT

public:
    // The messages' HTML loads its images through `images` (none: they fail);
    // a message's route opens on `context`; the list's and a message's frames
    // show `hostActions`; a title or text is HTML when it looks like it by
    // the pattern of `configValue`.
    InboxPage(std::shared_ptr<UserModel> model, std::shared_ptr<InAppMessages> messages, RemoteImages* images,
              ContextPointer context, ApiHostActions hostActions = {}, ConfigValueSource configValue = {},
              QWidget* parent = nullptr);

    void retranslate() override;

    // The message page over the list, and back to the list.
    void openMessage(const InAppMessage& message);
    void closeMessage();
    // Adds the id to the page's read map and saves it.
    void markMessageRead(const InAppMessage& message);

    bool isUnread(const QString& id) const { return unread_.contains(id); }
    bool showsMessage() const { return open_.has_value(); }

private:
    QWidget* makeCard(const InAppMessage& message);
    QWidget* makeMessageView(const InAppMessage& message);

    std::shared_ptr<UserModel> model_;
    std::shared_ptr<InAppMessages> messages_;
    RemoteImages* images_;
    ContextPointer context_;
    ApiHostActions hostActions_;
    ConfigValueSource configValue_;
    QList<InAppMessage> records_;
    Json readMap_;
    QSet<QString> unread_;
    std::optional<InAppMessage> open_;
    QStackedLayout* stack_;
    PageFrame* listFrame_;
    PageFrame* messageFrame_ = nullptr;
    QLabel* empty_ = nullptr;
};

// The page for the route, over the account model and messages `services`
// give when it opens, opening the messages' routes on `context`.
QWidget* makeInboxPage(const UpdatePageServices& services, ContextPointer context);

}  // namespace app
