#include "NameOrder.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace Velkaro {

NameOrder::NameOrder(const QLocale& locale)
    : ignoringCase_(locale), withCase_(locale), foldFirst_(locale.language() == QLocale::C) {
    ignoringCase_.setCaseSensitivity(Qt::CaseInsensitive);
    withCase_.setCaseSensitivity(Qt::CaseSensitive);
}

QCollatorSortKey NameOrder::Key(const QString& name) const {
    return ignoringCase_.sortKey(foldFirst_ ? name.toCaseFolded() : name);
}

int NameOrder::Compare(const QString& a, const QString& b) const {
    const int primary = Key(a).compare(Key(b));
    return primary != 0 ? primary : withCase_.compare(a, b);
}

QStringList NameOrder::Sorted(const QStringList& names) const {
    // A sort key per name is collated once; comparing two keys is a byte
    // comparison, where collating two texts again at every comparison of the
    // sort costs ten thousand names a large share of a second.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        keys.push_back(Key(name));
    std::vector<qsizetype> order(static_cast<std::size_t>(names.size()));
    std::iota(order.begin(), order.end(), qsizetype{0});
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int primary =
            keys[static_cast<std::size_t>(a)].compare(keys[static_cast<std::size_t>(b)]);
        return primary != 0 ? primary < 0 : withCase_.compare(names[a], names[b]) < 0;
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const qsizetype i : order)
        sorted.push_back(names[i]);
    return sorted;
}

} // namespace Velkaro
