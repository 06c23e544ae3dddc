// Keys a person presses in the window, one after another, with where the
// focus is after each and which row of the list is current and selected.
// Played by the offscreen window tests (QTest key clicks) and by the desktop
// tests (xdotool), over an empty list and over a list of two rows.
#pragma once

#include <Qt>
#include <string>
#include <vector>

namespace Velkaro::Test {

struct FocusStep {
    const char* xdotoolKeys; // the same keys as xdotool names them
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* focus; // the control that has the focus afterwards
    int rowWhenFilled; // the current and only selected row afterwards, over two rows
};

// Starts with the focus on the list, its first row (if any) current and
// none selected: as the list is when the focus comes to it.
inline const std::vector<FocusStep>& FocusSteps() {
    static const std::vector<FocusStep> steps{
        {"Down", Qt::Key_Down, Qt::NoModifier, "ProcessDetailListView", 1},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "ProcessNameComboBox", 1},
        {"shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "ProcessDetailListView", 1},
        {"shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "IntervalNumericUpDown", 1},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "ProcessDetailListView", 1},
        {"Up", Qt::Key_Up, Qt::NoModifier, "ProcessDetailListView", 0},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "ProcessNameComboBox", 0},
        {"shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "ProcessDetailListView", 0},
        {"shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "IntervalNumericUpDown", 0},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "ProcessDetailListView", 0},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "ProcessNameComboBox", 0},
    };
    return steps;
}

// What the list shows after a step: its current row and its selected rows.
inline std::string ListState(int current, const std::vector<int>& selected) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of a
    // literal joined to a temporary string in a Release build.
    std::string text = "current ";
    text += std::to_string(current);
    text += " selected";
    for (const int row : selected) {
        text += ' ';
        text += std::to_string(row);
    }
    return text;
}

inline std::string ExpectedListState(const FocusStep& step, bool filled) {
    return filled ? ListState(step.rowWhenFilled, {step.rowWhenFilled}) : ListState(-1, {});
}

} // namespace Velkaro::Test
