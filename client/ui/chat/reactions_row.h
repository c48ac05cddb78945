#pragma once

// The reaction chips under a message. A recycled tile keeps its row, and the
// row keeps its chips for the next message it shows, so binding makes none.

#include "data/community_models.h"
#include "data/models.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

namespace zendrel {

class AppState;

// The reaction chips of one message; no height when it has none. Chips are
// keyed "reaction-<message id>-<emoji name>"; a tap toggles the member's reaction.
class ReactionsRow : public QWidget {
    Q_OBJECT

public:
    ReactionsRow(const Message& message, AppState& state, QWidget* parent = nullptr);
    // Shows the reactions of another message (or the same one changed).
    void setMessage(const Message& message);
    // Off screen: the chips stay for the next message but answer to no key or
    // tap and take no Tab.
    void park();
    // Draws the chips for the next paint, as the list does while idle.
    void paintAhead(qreal dpr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // A chip left over from a message with more reactions, kept for the next.
    bool idle(const QWidget* chip) const {
        return std::find(_idle.cbegin(), _idle.cend(), chip) != _idle.cend();
    }

private:
    AppState& _state;
    qint64 _id = 0;
    QList<Reaction> _reactions;
    // The organisation's emoji the chips were drawn with, while one shows.
    std::optional<QHash<QString, RealmEmoji>> _emojiDrawn;
    Message _bound;
    std::vector<QWidget*> _idle;
};

}  // namespace zendrel
