#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace zendrel {

// Sorts count ids ascending. The ids of one organisation lie close together:
// a large organisation's thousands of unsorted subscriber lists sort about
// three times as fast by their bytes above the smallest as by comparisons.
void sortIds(qint64* ids, qsizetype count);

// A set of ids kept as one sorted array. A large organisation's register
// answer brings hundreds of thousands of stream subscribers: appended and
// sorted once they read far faster, and take far less memory, than one hash
// node each. Lookups are binary searches; copies share the array.
class IdSet {
public:
    IdSet() = default;
    IdSet(std::initializer_list<qint64> ids) : _ids(ids) { _normalise(); }
    // From ids in any order, repeats allowed.
    static IdSet fromUnsorted(QList<qint64> ids) {
        IdSet s;
        s._ids = std::move(ids);
        s._normalise();
        return s;
    }

    bool contains(qint64 id) const { return std::binary_search(_ids.cbegin(), _ids.cend(), id); }
    void insert(qint64 id) {
        const auto at = std::lower_bound(_ids.cbegin(), _ids.cend(), id);
        if (at == _ids.cend() || *at != id) _ids.insert(at - _ids.cbegin(), id);
    }
    bool remove(qint64 id) {
        const auto at = std::lower_bound(_ids.cbegin(), _ids.cend(), id);
        if (at == _ids.cend() || *at != id) return false;
        _ids.remove(at - _ids.cbegin());
        return true;
    }
    // Many ids at once, each walk linear: one remove() or insert() each would
    // move the array's tail once per id.
    void unite(const IdSet& other);
    void subtract(const IdSet& other);

    qsizetype size() const { return _ids.size(); }
    bool isEmpty() const { return _ids.isEmpty(); }
    // Ascending.
    const QList<qint64>& ids() const { return _ids; }
    QList<qint64>::const_iterator begin() const { return _ids.cbegin(); }
    QList<qint64>::const_iterator end() const { return _ids.cend(); }

    // (QList's own comparison hands a null array to memcmp when one of two
    // empty lists never held anything.)
    friend bool operator==(const IdSet& a, const IdSet& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator!=(const IdSet& a, const IdSet& b) { return !(a == b); }

private:
    QList<qint64> _ids;

    void _normalise() {
        // Lists mostly come ascending without repeats already: one walk tells.
        const auto from = std::adjacent_find(_ids.cbegin(), _ids.cend(), std::greater_equal<>());
        if (from == _ids.cend()) return;
        // Ascending up to from.
        if (!std::is_sorted(from, _ids.cend())) sortIds(_ids.data(), _ids.size());
        _ids.erase(std::unique(_ids.begin(), _ids.end()), _ids.end());
    }
};

}  // namespace zendrel

// The array moves with its owner: hashes of sets grow by moving bytes.
Q_DECLARE_TYPEINFO(zendrel::IdSet, Q_RELOCATABLE_TYPE);
