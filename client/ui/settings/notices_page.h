#pragma once

// The member's notices from the account service: what moderators and other
// members did that involves them, each opening its link.

#include "data/community_models.h"
#include "ui/common/titled_page.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

namespace zendrel {

class AppState;

// "PLAY TOGETHER" for "lfg", else the kind in capitals with blanks for "_".
QString noticeKindLabel(const QString& kind);

// Where a notice's link leads: the play-together screen (on a session, none
// for 0, and a tab) or a page of the website.
struct NoticeTarget {
    bool lfg = false;
    std::optional<qint64> session;
    int tab = 0;
    QString sitePath;
};
NoticeTarget noticeTarget(const QString& link);

// A plain page "Notices" (key "notices-page"); cards keyed "notice-" + id.
class NoticesPage : public TitledPage {
    Q_OBJECT

public:
    explicit NoticesPage(QWidget* context);
    bool loading() const { return !_done; }

private:
    AppState& _state;
    bool _done = false;

    QCoro::Task<> load();
    void showList(const QList<Notice>& list);
    void showMessage(const QString& key, const QString& text, bool centred);
};

}  // namespace zendrel
