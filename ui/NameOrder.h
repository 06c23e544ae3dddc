// The order of names in the name drop-down: ascending as the locale sorts
// text, letter case deciding only between names that are otherwise equal.
#pragma once

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace Velkaro {

class NameOrder {
public:
    explicit NameOrder(const QLocale& locale = QLocale());

    // <0, 0 or >0 as a sorts before, with or after b.
    int Compare(const QString& a, const QString& b) const;

    // The names in this order; names of equal rank keep the order they came in.
    QStringList Sorted(const QStringList& names) const;

private:
    // What names are ranked by before case: comparing two keys gives the
    // order, for the bulk sort and for two names alike.
    QCollatorSortKey Key(const QString& name) const;

    QCollator ignoringCase_;
    QCollator withCase_;
    // The C locale's collator orders code points and its sort keys keep
    // letter case whatever it is told, so there case is folded first.
    bool foldFirst_;
};

} // namespace Velkaro
