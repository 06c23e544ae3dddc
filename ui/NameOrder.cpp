#include "NameOrder.h"

#include <algorithm>

namespace Velkaro {

NameOrder::NameOrder(const QLocale& locale) : ignoringCase_(locale), withCase_(locale) {
    ignoringCase_.setCaseSensitivity(Qt::CaseInsensitive);
    withCase_.setCaseSensitivity(Qt::CaseSensitive);
}

int NameOrder::Compare(const QString& a, const QString& b) const {
    const int primary = ignoringCase_.compare(a, b);
    return primary != 0 ? primary : withCase_.compare(a, b);
}

qsizetype NameOrder::InsertPosition(const QStringList& sorted, const QString& name) const {
    const auto at =
        std::upper_bound(sorted.begin(), sorted.end(), name,
                         [this](const QString& a, const QString& b) { return Compare(a, b) < 0; });
    return at - sorted.begin();
}

} // namespace Velkaro
