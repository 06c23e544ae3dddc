// The order of names in the name drop-down: ascending as the locale sorts
// text, letter case deciding only between names that are otherwise equal.
#pragma once

#include <QCollator>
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
    QCollator ignoringCase_;
    QCollator withCase_;
};

} // namespace Velkaro
