#pragma once

// Giving a rank voucher to another member: the dialog that finds and picks
// the recipient. The rewards page sends the gift.

#include "data/achievements.h"
#include "ui/common/mod_sheets.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zendrel {

class AppState;
class KeyedList;

// The toast after a gift: the name the service reports, else the chosen member's.
QString giftToast(const QString& answeredName, const GiftRecipient& chosen);

class GiveVoucherDialog : public ModSheet {
    Q_OBJECT

public:
    // Searches need at least this many characters after trimming.
    static constexpr int minSearch = 2;

    GiveVoucherDialog(AppState& state, RankVoucher voucher, QWidget* parent = nullptr);

    // Runs on every change of the search field.
    QCoro::Task<> _search(QString text);

    const QList<GiftRecipient>& results() const { return _results; }
    quint64 searchCounter() const { return _counter; }
    const std::optional<GiftRecipient>& chosen() const { return _chosen; }
    QLineEdit* searchField() const { return _field; }

    QSize sizeHint() const override;

private:
    AppState& _state;
    RankVoucher _voucher;
    QList<GiftRecipient> _results;
    quint64 _counter = 0;
    std::optional<GiftRecipient> _chosen;

    QLineEdit* _field;
    KeyedList* _rows;
    QLabel* _confirm;
    QPushButton* _give;

    void choose(qint64 userId);
    void render();
};

// Opens the dialog and answers the chosen member, or none when it was closed
// any other way (Cancel, a click beside it, Escape).
QCoro::Task<std::optional<GiftRecipient>> askGiftRecipient(QWidget* context, AppState& state,
                                                           RankVoucher voucher);

}  // namespace zendrel
