/*
 * Renders a window and the controls in it as indented text by querying the windowing API.
 * printDialog writes a title line and hands over to printControls, which walks the children by
 * index and calls itself for a nested dialog, two spaces deeper. Texts are fetched by textOf and
 * itemOf into strings sized to fit; nothing is kept between calls.
 */
#include "cli/dialog_listing.h"

#include "cli/text_lines.h"

#include <morbex/windowing.h>

#include <ostream>
#include <string>

namespace morbex::host {
namespace {

// Asks twice: with a null buffer for the length, then with room for the text. The extra byte is
// for the terminating null and resize drops it again: a length of 2 needs a buffer of 3 and leaves
// a string of 2.
std::string textOf(void* window) {
  const int length = mwGetWindowText(window, nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  mwGetWindowText(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// The same two calls as textOf, for one entry of a list; a length of 0 or below gives an empty
// string.
std::string itemOf(void* list, int index) {
  const int length = mwListGetText(list, index, nullptr, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  mwListGetText(list, index, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

const char* kindName(int kind) {
  switch (kind) {
    case MW_KIND_STATIC:
      return "static";
    case MW_KIND_EDIT:
      return "edit";
    case MW_KIND_BUTTON:
      return "button";
    case MW_KIND_DEFAULT_BUTTON:
      return "default button";
    case MW_KIND_CHECKBOX:
      return "check box";
    case MW_KIND_DROPDOWN_LIST:
      return "drop-down list";
    case MW_KIND_DIALOG:
      return "dialog";
    case MW_KIND_FRAME:
      return "window";
    default:
      return "window";
  }
}

// Lines of a text, each behind indent.
void printLines(const std::string& text, const std::string& indent, std::ostream& out) {
  for (const std::string& line : linesOf(text)) out << indent << line << "\n";
}

void printControls(void* window, const std::string& indent, std::ostream& out) {
  // There is no count to go by: the first index without a child ends the loop.
  for (int i = 0;; ++i) {
    void* control = mwGetChild(window, i);
    if (control == nullptr) break;
    const int kind = mwGetWindowKind(control);
    out << indent << kindName(kind);
    const int id = mwGetDlgCtrlID(control);
    if (id != MW_ID_NONE) out << " " << id;
    if (!mwIsWindowEnabled(control)) out << " (disabled)";
    if (!mwIsWindowVisible(control)) out << " (hidden)";
    out << ":";
    const std::string text = textOf(control);
    // The state goes ahead of the text that the last branch adds, as in: check box 5: [x] "Loop".
    if (kind == MW_KIND_CHECKBOX) out << (mwGetCheck(control) ? " [x]" : " [ ]");
    if (kind == MW_KIND_DIALOG) {
      out << "\n";
      printControls(control, indent + "  ", out);
    } else if (kind == MW_KIND_DROPDOWN_LIST) {
      const int count = mwListGetCount(control);
      const int selected = mwListGetCurSel(control);
      out << "\n";
      for (int item = 0; item < count; ++item) {
        // Both prefixes are four characters wide, so the marked item lines up with the others.
        out << indent << (item == selected ? "  > " : "    ") << itemOf(control, item) << "\n";
      }
    } else if ((mwGetWindowStyle(control) & MW_STYLE_MULTILINE) != 0) {
      out << "\n";
      printLines(text, indent + "  | ", out);
    } else {
      out << " \"" << text << "\"\n";
    }
  }
}

}  // namespace

void printDialog(void* window, std::ostream& out) {
  MwRect rect{};
  mwGetWindowRect(window, &rect);
  out << kindName(mwGetWindowKind(window)) << " \"" << textOf(window) << "\" (" << rect.cx << " x "
      << rect.cy << " dialog units)\n";
  printControls(window, "  ", out);
}

}  // namespace morbex::host
