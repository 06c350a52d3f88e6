#pragma once
// A dialog written out as text: what a host without a display shows of it.

#include <iosfwd>

namespace morbex::host {

// [ui thread] Writes the window's caption and size, then each control in tab order: its kind,
// id, state (disabled, hidden, checked, the selected item) and text; a multi-line text and a
// list's items one per line.
void printDialog(void* window, std::ostream& out);

}  // namespace morbex::host
