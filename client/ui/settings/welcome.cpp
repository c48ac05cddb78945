/*
 * Builds the welcome dialog from a static table of topics and carries out the page change a tapped
 * topic asks for. showWelcomeTour lays out one row per table entry and hands each row a closure
 * that closes the dialog, clears pages off the root navigator and then calls the topic's action
 * with the page left on top. The closure holds the dialog and the navigator through QPointers,
 * since either may be gone when a row is tapped. The tour coroutine suspends once, on the dialog's
 * answer, and drops the answer's value.
 */
#include "ui/settings/welcome.h"

#include "config.h"
#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/pages.h"
#include "ui/common/util.h"
#include "ui/kit/icon.h"
#include "ui/kit/overlay_route.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace zendrel {

namespace {

// Looks the server up by slug and ends quietly if no entry of servers has it. The loop stops at
// the first match, whether or not its channel can be opened.
QCoro::Task<> sayHello(QWidget* context) {
    AppState& state = AppScope::read(context);
    for (const ServerDef& server : servers) {
        if (server.slug != QLatin1String("zendrel-gaming-network")) continue;
        const std::optional<ChannelNarrow> general =
            state.channel(server, QStringLiteral("general"));
        // Checked before selectServer, so a missing channel leaves the current server selection as
        // it was.
        if (!general) co_return;
        state.selectServer(server.slug);
        const Narrow narrow(*general);
        co_await HomeNavigation::openChat(context, narrow);
        co_return;
    }
}

// The label is made without a parent. Callers add it to a layout, and the widget that layout
// serves becomes its owner.
QLabel* wrapped(const QString& text, qreal size, QRgb color, int weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    TextStyle{faceFont(outfitFamilies, size, weight), themeColor(color)}.applyTo(label);
    return label;
}

class TopicRow : public QWidget {
public:
    // The pointing cursor and the chevron follow topic.action, while the tap follows onTap, so a
    // caller must pass both or neither. showWelcomeTour does this by filling onTap just for topics
    // that have an action.
    TopicRow(const WelcomeTopic& topic, std::function<void()> onTap) : _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("welcome-") + topic.id);
        if (topic.action) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 6, 4, 6);
        row->setSpacing(14);
        auto* circle = new QWidget(this);
        circle->setFixedSize(34, 34);
        auto* inCircle = new QVBoxLayout(circle);
        inCircle->setContentsMargins(0, 0, 0, 0);
        inCircle->addWidget(new Icon(topic.icon, 19, themeColor(palette::accent), circle), 0,
                            Qt::AlignCenter);
        // 17 is half of the fixed 34, which rounds the square into a circle; change the two
        // together.
        circle->setStyleSheet(QStringLiteral("background: %1; border-radius: 17px;")
                                  .arg(themeColor(palette::bar).name()));
        circle->setAttribute(Qt::WA_StyledBackground);
        row->addWidget(circle, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* title = wrapped(topic.title, 14, palette::text, QFont::DemiBold);
        title->setObjectName(QStringLiteral("welcome-title"));
        texts->addWidget(title);
        texts->addWidget(wrapped(topic.description, 12.5, palette::muted));
        // texts has no parent until this call. Joining the row's layout is what makes its two
        // labels children of this widget.
        row->addLayout(texts, 1);
        if (topic.action) {
            auto* chevron =
                new Icon(QStringLiteral("chevron_right"), 22, themeColor(palette::muted), this);
            chevron->setObjectName(QStringLiteral("welcome-chevron"));
            row->addWidget(chevron);
        }
    }

protected:
    // Acts on release, so a press that is dragged off the row before letting go does nothing. An
    // empty _onTap is skipped too, which keeps a topic that only tells inert.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

}  // namespace

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The order here is the order of the rows. Each id becomes part of an object name, "lfg" giving
// "welcome-lfg", so ids must be unique and must not be "title", "chevron", "heading", "rules" or
// "done", which the dialog's other widgets use.
const QList<WelcomeTopic>& welcomeTopics() {
    static const QList<WelcomeTopic> list = {
        {QStringLiteral("chat"), QStringLiteral("tag"), QStringLiteral("Say hello"),
         QStringLiteral("Servers are down the left, their channels beside them. The general "
                        "channel is the place to start."),
         sayHello},
        {QStringLiteral("lfg"), QStringLiteral("groups_2_outlined"),
         QStringLiteral("Find people to play with"),
         QStringLiteral("Play together, under Home, shows what's on and what's planned. Starting "
                        "a session of your own takes a few seconds, for any game."),
         [](QWidget* c) { return openLfg(c); }},
        {QStringLiteral("servers"), QStringLiteral("sports_esports_outlined"),
         QStringLiteral("Join a game server"),
         QStringLiteral("Game Servers, under Home, lists each one and how to get in. Most need "
                        "your game account linked first: Settings > Account."),
         [](QWidget* c) { return openGameServers(c); }},
        {QStringLiteral("friends"), QStringLiteral("person_add_alt"), QStringLiteral("Add friends"),
         QStringLiteral("Tap anyone's name for their profile and Add Friend, or search by name "
                        "under Friends. Friends can be invited to your sessions."),
         [](QWidget* c) { return openFriendsScreen(c, 4); }},
        {QStringLiteral("voice"), QStringLiteral("volume_up_outlined"), QStringLiteral("Talk"),
         QStringLiteral("Click a voice channel to join it. Click it again to open the call, with "
                        "cameras and screen sharing."),
         nullptr},
        {QStringLiteral("requests"), QStringLiteral("lightbulb_outline"),
         QStringLiteral("Ask for a game"),
         QStringLiteral("Want a game the Zendrel doesn't host yet? Ask under Play together > Game "
                        "requests, and see who else would play."),
         [](QWidget* c) { return openLfg(c, std::nullopt, 2); }},
    };
    return list;
}

// This coroutine reads context before its one co_await and not after it, so it does not depend on
// context outliving the dialog.
QCoro::Task<> showWelcomeTour(QWidget* context) {
    // The navigator whose first route is the home screen's page.
    QPointer<PageNavigator> nav = PageNavigator::rootOf(context);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("welcome"));
    content->setMaximumWidth(560);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 22, 24, 12);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("WELCOME TO THE ZENDREL"), content);
    title->setObjectName(QStringLiteral("welcome-heading"));
    serifStyle(2, 15).applyTo(title);
    column->addWidget(title);

    auto* body = new QWidget;
    body->setMaximumWidth(480);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    list->addWidget(wrapped(QStringLiteral("A free, independent gaming community with its own "
                                           "chat, voice and game servers. Here is where things "
                                           "are:"),
                            13.5, palette::text));
    list->addSpacing(6);
    // Turns null when content is destroyed, so a tap closure never passes a dead widget to
    // closeFrom.
    QPointer<QWidget> dialog(content);
    for (const WelcomeTopic& topic : welcomeTopics()) {
        std::function<void()> tap;
        if (topic.action) {
            tap = [dialog, nav, action = topic.action] {
                if (dialog) OverlayRoute::closeFrom(dialog);
                // Without a navigator there is no page to act from; the dialog has been closed all
                // the same.
                if (!nav) return;
                // Back to the home, but for the pages the member wrote in.
                closeUnwrittenPages(nav);
                // currentPage is asked for after the closing above, because a page closed there
                // would be the wrong context. The returned task is not awaited, so the tap handler
                // returns at the action's first suspension.
                action(nav->currentPage());
            };
        }
        list->addWidget(new TopicRow(topic, tap));
    }
    QLabel* note = wrapped(QStringLiteral("Someone being unpleasant? Hold or right-click a message "
                                          "and choose Report message, or open their profile and "
                                          "choose Report User. It goes to the moderators, not to "
                                          "the person."),
                           12.5, palette::muted);
    note->setContentsMargins(4, 8, 4, 0);
    list->addWidget(note);
    QScrollArea* scroll = clearScrollArea(body, content);
    // At most 480 wide, narrower in a small window.
    const int width = std::clamp(context->window()->width() - 140, 200, 480);
    scroll->setFixedWidth(width + 12);
    // The labels wrap, so the height has to be worked out for the chosen width. A list needing 380
    // gets at least 380 and shows whole; one needing 700 gets a minimum of 460 and can scroll.
    scroll->setMinimumHeight(std::min(460, body->heightForWidth(width)));
    column->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* rules = new QPushButton(QStringLiteral("Read the rules"), content);
    rules->setObjectName(QStringLiteral("welcome-rules"));
    rules->setProperty("kind", QStringLiteral("text"));
    // content is the receiver, so the connection ends with it. Opening the rules leaves the tour
    // up.
    QObject::connect(rules, &QPushButton::clicked, content,
                     [content] { openSite(content, QStringLiteral("/rules/")); });
    auto* done = new QPushButton(QStringLiteral("Got it"), content);
    done->setObjectName(QStringLiteral("welcome-done"));
    done->setProperty("kind", QStringLiteral("filled"));
    QObject::connect(done, &QPushButton::clicked, content,
                     [content] { OverlayRoute::closeFrom(content); });
    actions->addWidget(rules);
    actions->addWidget(done);
    column->addLayout(actions);
    Answer answer = showDialog(context, content, QStringLiteral("welcome"));
    co_await answer;
}

}  // namespace zendrel
