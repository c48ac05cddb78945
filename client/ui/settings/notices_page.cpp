/*
 * Shows the member's notices as cards, with a spinner until they arrive. The constructor puts up
 * the spinner and starts load(), which waits for the answer once and then swaps the page's body
 * for an error, an empty-list message or the cards. Each card keeps a copy of its notice, so its
 * read or unread shade is fixed when it is built. A click on a card with a link goes through
 * noticeTarget to the play-together screen or the website.
 */
#include "ui/settings/notices_page.h"

#include "state/app_state.h"
#include "ui/common/app_scope.h"
#include "ui/common/home_routes.h"
#include "ui/common/titled_page.h"
#include "ui/common/util.h"
#include "ui/kit/icon.h"
#include "ui/kit/load.h"
#include "ui/kit/plain_views.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zendrel {

// The match is exact, so "LFG" stays "LFG". A kind such as "role_change" becomes "ROLE CHANGE",
// and an empty kind gives an empty label.
QString noticeKindLabel(const QString& kind) {
    if (kind == QLatin1String("lfg")) return QStringLiteral("PLAY TOGETHER");
    return kind.toUpper().replace(u'_', u' ');
}

NoticeTarget noticeTarget(const QString& link) {
    NoticeTarget target;
    // This tests whether lfgLinkTarget gave a value, not the value itself, so 0 still means the
    // play-together screen. A result of 42 sets session to 42; 0 with "#requests" in the link
    // leaves session empty and picks tab 2.
    if (const std::optional<qint64> session = lfgLinkTarget(link)) {
        target.lfg = true;
        if (*session != 0) target.session = *session;
        target.tab = link.contains(QLatin1String("#requests")) ? 2 : 0;
    } else {
        target.sitePath = link;
    }
    return target;
}

namespace {

class NoticeCard : public QWidget {
public:
    NoticeCard(const Notice& notice, QWidget* parent) : QWidget(parent), _notice(notice) {
        setObjectName(QStringLiteral("notice-") + QString::number(notice.id));
        if (notice.link) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 12, 12);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = new QLabel(notice.title, this);
        title->setObjectName(QStringLiteral("notice-title"));
        title->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 14.5, QFont::Medium), themeColor(palette::text)}.applyTo(
            title);
        texts->addWidget(title);
        QString sub = noticeKindLabel(notice.kind);
        // The body goes on its own line below the kind; without one the subtitle is the kind
        // alone.
        if (notice.body) sub += u'\n' + *notice.body;
        auto* subtitle = new QLabel(sub, this);
        subtitle->setObjectName(QStringLiteral("notice-subtitle"));
        subtitle->setWordWrap(true);
        TextStyle{faceFont(outfitFamilies, 12.5), themeColor(palette::muted)}.applyTo(subtitle);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        if (notice.link) {
            row->addWidget(
                new Icon(QStringLiteral("chevron_right"), 22, themeColor(palette::muted), this));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_notice.readAt ? themeColor(palette::surface) : themeColor(palette::gold, 0.08));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
        // The link is optional and must not be dereferenced when empty; such a card also lacks the
        // hand cursor and the chevron.
        if (!_notice.link) return;
        const NoticeTarget target = noticeTarget(*_notice.link);
        if (target.lfg)
            openLfg(this, target.session, target.tab);
        else
            openSite(this, target.sitePath);
    }

private:
    Notice _notice;
};

}  // namespace

NoticesPage::NoticesPage(QWidget* context)
    : TitledPage(QStringLiteral("Notices"), nullptr, context), _state(AppScope::read(context)) {
    setObjectName(QStringLiteral("notices-page"));
    auto* holder = new QWidget;
    auto* centre = new QVBoxLayout(holder);
    centre->addWidget(makeSpinner(28, themeColor(palette::accent), holder), 0, Qt::AlignCenter);
    holder->setObjectName(QStringLiteral("notices-loading"));
    setBody(holder);
    // Started last, so that a result which is ready at once replaces the spinner instead of being
    // covered by it.
    load();
}

QCoro::Task<> NoticesPage::load() {
    auto got = co_await loadFor(this, _state.loadNotices());
    // Has to come before any use of the page's members, as there may be no page left to show the
    // answer.
    if (got.gone()) co_return;
    const std::optional<QString> error = got.failed() ? std::optional(got.error()) : std::nullopt;
    // A failure also leaves this list empty, so the error is tested first below; otherwise a
    // failed load would read as "Nothing yet".
    const QList<Notice> list = got ? *got : QList<Notice>();
    _done = true;
    if (error)
        showMessage(QStringLiteral("notices-error"), *error, true);
    else if (list.isEmpty())
        showMessage(QStringLiteral("notices-empty"),
                    QStringLiteral("Nothing yet. If a moderator or another member does something "
                                   "that involves you, it will show up here."),
                    false);
    else
        showList(list);
}

void NoticesPage::showMessage(const QString& key, const QString& text, bool centred) {
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(24, 24, 24, 24);
    auto* label = new QLabel(text, holder);
    label->setObjectName(key);
    label->setWordWrap(true);
    if (centred) label->setAlignment(Qt::AlignCenter);
    TextStyle{faceFont(outfitFamilies, 14), themeColor(centred ? palette::text : palette::muted)}
        .applyTo(label);
    // With stretches above and below, a centred message sits mid-page; the lower one alone keeps
    // the other kind at the top.
    if (centred) box->addStretch(1);
    box->addWidget(label);
    box->addStretch(1);
    setBody(holder);
}

void NoticesPage::showList(const QList<Notice>& list) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("notices-list"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    for (const Notice& notice : list) column->addWidget(new NoticeCard(notice, content));
    // Takes up the spare height, so a short list stays at the top with its cards unstretched.
    column->addStretch(1);
    setBody(clearScrollArea(content, this));
}

}  // namespace zendrel
