#pragma once

// Addresses the network refuses: the list, restricting one more for a chosen
// length, and lifting a restriction.

#include "state/app_state.h"

#include <QCoroTask>
#include "data/moderation_models.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace zendrel {

class KeyedList;

// An IPv4 or IPv6 address as a moderator may type it, optionally with a
// prefix length ("203.0.113.0/24", "2001:db8::/32").
bool validIpAddress(const QString& text);

struct RestrictionLength {
    QString label;
    std::optional<qint64> ms;  // none: permanent
};
// The lengths offered, in order.
const QList<RestrictionLength>& restrictionLengths();

class IpRestrictionsView : public QWidget {
    Q_OBJECT

public:
    explicit IpRestrictionsView(AppState& state, QWidget* parent = nullptr);

    QCoro::Task<> _load();
    QCoro::Task<> _add();
    QCoro::Task<> _lift(QString id, QString ip);

    bool loaded() const { return _restrictions.has_value(); }
    bool busy() const { return _busy; }
    int selectedLength() const { return _length; }

private:
    AppState& _state;
    std::optional<QList<IpRestriction>> _restrictions;
    int _length = 2;
    bool _busy = false;

    QLineEdit* _address;
    QLineEdit* _reason;
    QComboBox* _lengthPick;
    QLabel* _addressError;
    QWidget* _addButton;
    QLabel* _status;
    KeyedList* _list;

    void render();
};

}  // namespace zendrel
