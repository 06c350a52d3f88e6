// The windowing layer's calls: the live windows, their making from templates, messages,
// destruction, the state of the controls, and the choice of back end. Everything runs on the
// one user-interface thread, so nothing here is locked.

#include "window.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

namespace morbex::windowing {
namespace {

// Declared ahead of their definitions because Layer's initialiser for calls takes their addresses.
void userPressed(Window* control, int checked);
void userSelected(Window* control, int index);
void userCancelled(Window* window);
void windowShown(Window* window);

struct Layer {
  // The windows whose handles are still valid. makeWindow adds to it and destroyTree removes from
  // it, before the memory is freed.
  std::unordered_set<Window*> live;
  MwShownHook hook = nullptr;
  void* hookContext = nullptr;
  // Holds MW_BACKEND_GTK only after loadGtk has succeeded, since mwSelectBackend refuses the
  // choice otherwise.
  int requested = MW_BACKEND_AUTO;
  Backend* gtk = nullptr;
  // Set on the first attempt, whatever its outcome, so a failed load is not repeated for each new
  // window.
  bool gtkTried = false;
  // The GTK back end is given the address of this member, which stays valid because the Layer is
  // never freed.
  CoreCalls calls{&userPressed, &userSelected, &userCancelled, &windowShown};
};

// Never destroyed: a host may still hold windows while the process's statics go away.
Layer& layer() {
  static Layer* instance = new Layer();
  return *instance;
}

// Turns a caller's handle into a window, or null when it is not in the live set. The pointer is
// only looked up, not followed, so a handle whose window is already freed can be passed in.
Window* live(void* handle) {
  if (handle == nullptr) return nullptr;
  Window* window = static_cast<Window*>(handle);
  return layer().live.count(window) != 0 ? window : nullptr;
}

// Out of line: inlined into nested holds, GCC cannot see that an outer hold keeps the count
// above zero and warns of a use after free that cannot happen.
[[gnu::noinline]] void releaseHold(Window* window) {
  if (--window->busy == 0 && window->destroyed) delete window;
}

// Keeps a window's memory while a call still uses it; a window destroyed meanwhile is freed
// when the last hold goes.
class Hold {
 public:
  explicit Hold(Window* window) : window_(window) { ++window_->busy; }
  ~Hold() { releaseHold(window_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Window* window_;
};

// Calls the window's procedure and gives its result, or 0 when there is no procedure (controls and
// frames have none) or the window is already destroyed. The hold matters because the procedure may
// destroy its own window while it runs.
intptr_t dispatch(Window* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  if (window->procedure == nullptr || window->destroyed) return 0;
  Hold hold(window);
  return window->procedure(window, message, wParam, lParam);
}

bool isButton(int kind) {
  return kind == MW_KIND_BUTTON || kind == MW_KIND_DEFAULT_BUTTON || kind == MW_KIND_CHECKBOX;
}

bool isTopLevel(const Window& window) {
  return window.kind == MW_KIND_FRAME ||
         (window.kind == MW_KIND_DIALOG && (window.style & MW_DS_CHILD) == 0);
}

// Tells whether the user could act on the window: it and every container up to its top-level
// window must be enabled and visible. The walk stops at the top-level window, so a disabled owner
// does not block a dialog it owns.
bool usable(const Window& window) {
  for (const Window* w = &window; w != nullptr; w = isTopLevel(*w) ? nullptr : w->parent) {
    if (!w->enabled || !w->visible) return false;
  }
  return true;
}

// Copies at most size - 1 bytes and a terminator, and returns the full length of the text, so a
// result of size or more tells the caller that it was cut. A null out or a size of 0 only asks for
// the length.
int copyText(const std::string& text, char* out, int size) {
  if (out != nullptr && size > 0) {
    size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    // Never cut inside a UTF-8 sequence.
    if (length < text.size()) {
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
  }
  return static_cast<int>(std::min(text.size(), static_cast<size_t>(INT32_MAX)));
}

// Loads the GTK back end at most once and returns it, or null when there is no display variable,
// no library, no entry point, or when the entry point itself gives null. Later calls return the
// remembered outcome, even if the environment has changed since.
Backend* loadGtk() {
  Layer& l = layer();
  if (l.gtkTried) return l.gtk;
  l.gtkTried = true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || x11[0] == '\0') && (wayland == nullptr || wayland[0] == '\0')) {
    return nullptr;
  }
  // The back end lies beside this library.
  Dl_info self{};
  // The address of this very function identifies the library or program file that contains it, and
  // so the directory to look in.
  if (::dladdr(reinterpret_cast<void*>(&loadGtk), &self) == 0 || self.dli_fname == nullptr) {
    return nullptr;
  }
  std::string path = self.dli_fname;
  const size_t slash = path.rfind('/');
  // When the reported name has no slash, the bare file name is passed on and dlopen searches its
  // usual library paths.
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         kMorbexGtkBackendFile;
  // GTK cannot be unloaded once started.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return nullptr;
  auto create =
      reinterpret_cast<MorbexCreateGtkBackendFn>(::dlsym(library, kMorbexGtkBackendSymbol));
  if (create == nullptr) return nullptr;
  l.gtk = create(&l.calls);
  return l.gtk;
}

// Only the exact value "headless" counts; any other value leaves the automatic choice as it is. It
// has no say over an explicit mwSelectBackend(MW_BACKEND_GTK).
bool headlessByEnvironment() {
  const char* choice = std::getenv("MORBEX_WINDOWING");
  return choice != nullptr && std::strcmp(choice, "headless") == 0;
}

// Picks the back end for a window without a parent. Automatic choice tries GTK and falls back to
// headless, so this call may be the one that loads GTK. Windows already made keep the back end
// they were made with.
Backend& topLevelBackend() {
  Layer& l = layer();
  if (l.requested == MW_BACKEND_GTK && l.gtk != nullptr) return *l.gtk;
  if (l.requested == MW_BACKEND_AUTO && !headlessByEnvironment()) {
    if (Backend* gtk = loadGtk()) return *gtk;
  }
  return headlessBackend(l.calls);
}

// Makes a bare window, enters it in the live set and appends it to parent's children; null when
// memory runs out. The back end does not know the window until the caller attaches it.
Window* makeWindow(int kind, Window* parent, Backend& backend) {
  auto* window = new (std::nothrow) Window();
  if (window == nullptr) return nullptr;
  window->kind = kind;
  window->parent = parent;
  window->backend = &backend;
  try {
    layer().live.insert(window);
    if (parent != nullptr) parent->children.push_back(window);
  } catch (const std::bad_alloc&) {
    // Either insertion may have thrown; erasing a pointer that was never entered does nothing, so
    // one handler serves both.
    layer().live.erase(window);
    delete window;
    return nullptr;
  }
  return window;
}

// Destroys a window and everything inside it: MW_DESTROY first, then the children, then its own
// view, and last its place in the live set and the parent's list. The memory goes when the last
// hold is released, which is at the end of this call unless a caller holds the window too.
void destroyTree(Window* window) {
  if (window->destroyed) return;
  Hold hold(window);
  // Sent while the window is still live and its controls still exist, so the procedure can read
  // their state for the last time.
  if (window->kind == MW_KIND_DIALOG) dispatch(window, MW_DESTROY, 0, 0);
  // The procedure may have called mwDestroyWindow on this same window, in which case the nested
  // call has done the rest.
  if (window->destroyed) return;
  while (!window->children.empty()) {
    // Takes the front child anew each time instead of iterating, because destroying a child
    // changes this list. After destroyTree the pointer may be stale and is only compared.
    Window* child = window->children.front();
    destroyTree(child);
    // A child that destroyed itself already is gone from the list.
    auto& c = window->children;
    c.erase(std::remove(c.begin(), c.end(), child), c.end());
  }
  // Comes after the loop, as a back end expects the children to be detached before their parent.
  if (window->view != nullptr) window->backend->detach(*window);
  window->view = nullptr;
  layer().live.erase(window);
  // For an owned top-level dialog the parent is its owner, whose list does not contain it, so the
  // removal finds nothing.
  if (window->parent != nullptr && !window->parent->destroyed) {
    auto& siblings = window->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  window->destroyed = true;
  // A modal dialog destroyed before it was ended must still leave its run() loop; the caller of
  // mwDialogBoxIndirectParam then gets -1.
  if (window->modal && !window->ended) {
    window->ended = true;
    window->result = -1;
    window->backend->stop(*window);
  }
}

// Tells the back end of a change already made in the window's state. Without a view there is
// nothing to update.
void changed(Window& window, Change change) {
  if (window.view != nullptr) window.backend->changed(window, change);
}

// The dialog a control belongs to.
Window* dialogOf(Window& control) {
  Window* parent = control.parent;
  return parent != nullptr && parent->kind == MW_KIND_DIALOG ? parent : nullptr;
}

// Handles a press reported by the back end: settles the check state, then sends MW_COMMAND with
// MW_BN_CLICKED to the dialog. The state comes first so that the procedure reads the new value.
// The hold keeps the control alive if the procedure destroys the dialog.
void userPressed(Window* control, int checked) {
  if (live(control) == nullptr) return;
  Hold hold(control);
  if (control->kind == MW_KIND_CHECKBOX) {
    if ((control->style & MW_STYLE_AUTOCHECK) != 0) {
      // The back end supplies the new state: the headless one passes !checked, so a click on a box
      // at 0 arrives here as 1.
      if (checked >= 0) control->checked = checked != 0;
    } else {
      changed(*control, Change::kCheck);  // a plain box keeps its state until told
    }
  }
  if (Window* dialog = dialogOf(*control)) {
    dispatch(dialog, MW_COMMAND, MW_MAKEWPARAM(control->id, MW_BN_CLICKED),
             reinterpret_cast<intptr_t>(control));
  }
}

// Stores the user's choice before sending MW_CBN_SELCHANGE, so the procedure can read it with
// mwListGetCurSel. An index of -1 is accepted and means no selection; other values outside the
// list are ignored without a message.
void userSelected(Window* control, int index) {
  if (live(control) == nullptr) return;
  Hold hold(control);
  if (index < -1 || index >= static_cast<int>(control->items.size())) return;
  control->selection = index;
  if (Window* dialog = dialogOf(*control)) {
    dispatch(dialog, MW_COMMAND, MW_MAKEWPARAM(control->id, MW_CBN_SELCHANGE),
             reinterpret_cast<intptr_t>(control));
  }
}

// A dialog is only told, through an MW_IDCANCEL command, and its procedure decides whether to end
// it. A frame has no procedure, so it is ended here directly.
void userCancelled(Window* window) {
  if (live(window) == nullptr) return;
  if (window->kind == MW_KIND_DIALOG) {
    dispatch(window, MW_COMMAND, MW_MAKEWPARAM(MW_IDCANCEL, MW_BN_CLICKED), 0);
  } else if (window->kind == MW_KIND_FRAME) {
    window->ended = true;
    window->backend->stop(*window);
  }
}

void windowShown(Window* window) {
  Layer& l = layer();
  if (live(window) != nullptr && l.hook != nullptr) l.hook(window, l.hookContext);
}

// Makes a dialog and its controls; null (and nothing left) when any part cannot be made.
Window* makeDialog(void* instance, const MwDialogTemplate* t, Window* parent,
                   MwDialogProc procedure) {
  if (t == nullptr || t->controlCount < 0 || (t->controlCount > 0 && t->controls == nullptr)) {
    return nullptr;
  }
  const bool child = (t->style & MW_DS_CHILD) != 0;
  // A child dialog lives inside a container, so it cannot be made without one.
  if (child && parent == nullptr) return nullptr;
  // A dialog with a parent or owner takes over its back end, whatever is selected now, so that one
  // family of windows never mixes back ends.
  Backend& backend = parent != nullptr ? *parent->backend : topLevelBackend();
  // Only a child dialog is given its parent here, because makeWindow would otherwise list an owned
  // top-level dialog among its owner's children and destroy it with them.
  Window* dialog = makeWindow(MW_KIND_DIALOG, child ? parent : nullptr, backend);
  if (dialog == nullptr) return nullptr;
  bool made = false;
  try {
    dialog->instance = instance;
    dialog->style = t->style;
    dialog->text = t->caption != nullptr ? t->caption : "";
    dialog->rect = {0, 0, t->cx, t->cy};
    dialog->fontName = t->fontName != nullptr ? t->fontName : "";
    dialog->fontPoints = t->fontPoints;
    dialog->procedure = procedure;
    // A top-level dialog keeps its owner as its parent without being inside it.
    if (!child) dialog->parent = parent;
    // The dialog must have its view before its controls get theirs. Any attach that fails clears
    // made, which ends the loop and leads to the clean-up below.
    made = backend.attach(*dialog);
    for (int i = 0; made && i < t->controlCount; ++i) {
      const MwControlTemplate& c = t->controls[i];
      Window* control = makeWindow(c.kind, dialog, backend);
      if (control == nullptr) {
        made = false;
        break;
      }
      control->id = c.id;
      control->style = c.style;
      control->text = c.text != nullptr ? c.text : "";
      control->rect = {c.x, c.y, c.cx, c.cy};
      made = backend.attach(*control);
    }
  } catch (const std::bad_alloc&) {
    made = false;
  }
  if (!made) {
    // Without a procedure, destroyTree sends no MW_DESTROY to a dialog that never received
    // MW_INITDIALOG. Controls already made are destroyed along with it.
    dialog->procedure = nullptr;
    if (!child) dialog->parent = nullptr;
    Hold hold(dialog);
    destroyTree(dialog);
    return nullptr;
  }
  return dialog;
}

// The control passed as wParam of MW_INITDIALOG: the first in template order, or 0 for a dialog
// without controls.
uintptr_t firstControl(const Window& dialog) {
  return dialog.children.empty() ? 0 : reinterpret_cast<uintptr_t>(dialog.children.front());
}

}  // namespace

}  // namespace morbex::windowing

using morbex::windowing::Change;
using morbex::windowing::changed;
using morbex::windowing::copyText;
using morbex::windowing::dispatch;
using morbex::windowing::Hold;
using morbex::windowing::layer;
using morbex::windowing::live;
using morbex::windowing::Window;

extern "C" {

// Makes a modal dialog, runs it and returns the value given to mwEndDialog. It returns -1 when the
// dialog cannot be made or is destroyed before it ends, so a procedure that ends with -1 cannot be
// told apart from these.
intptr_t mwDialogBoxIndirectParam(void* instance, const MwDialogTemplate* dialogTemplate,
                                  void* parent, MwDialogProc procedure, intptr_t parameter) {
  Window* owner = live(parent);
  if ((parent != nullptr && owner == nullptr) || dialogTemplate == nullptr ||
      (dialogTemplate->style & MW_DS_CHILD) != 0) {
    return -1;
  }
  Window* dialog = morbex::windowing::makeDialog(instance, dialogTemplate, owner, procedure);
  if (dialog == nullptr) return -1;
  // Keeps the dialog readable to the end of this call, even when its procedure destroys it during
  // run().
  Hold hold(dialog);
  dialog->modal = true;
  dispatch(dialog, MW_INITDIALOG, morbex::windowing::firstControl(*dialog), parameter);
  // A procedure may end the dialog while handling MW_INITDIALOG; it is then never shown and its
  // result is returned directly.
  if (!dialog->ended && !dialog->destroyed) {
    dialog->backend->show(*dialog);
    dialog->backend->run(*dialog);
  }
  // Read before destroyTree, because the procedure still receives MW_DESTROY there and could call
  // mwEndDialog with another value.
  const intptr_t result = dialog->ended ? dialog->result : -1;
  dialog->parent = nullptr;  // only the owner; not a container to be unlinked from
  morbex::windowing::destroyTree(dialog);
  return result;
}

// Makes a modeless or child dialog and returns at once, leaving it to live until mwDestroyWindow
// or the destruction of its container. Null when it cannot be made or when its procedure destroys
// it during MW_INITDIALOG.
void* mwCreateDialogIndirectParam(void* instance, const MwDialogTemplate* dialogTemplate,
                                  void* parent, MwDialogProc procedure, intptr_t parameter) {
  Window* container = live(parent);
  if (parent != nullptr && container == nullptr) return nullptr;
  Window* dialog = morbex::windowing::makeDialog(instance, dialogTemplate, container, procedure);
  if (dialog == nullptr) return nullptr;
  {
    Hold hold(dialog);
    dispatch(dialog, MW_INITDIALOG, morbex::windowing::firstControl(*dialog), parameter);
    if (dialog->destroyed) return nullptr;
    dialog->backend->show(*dialog);
  }
  return dialog;
}

// Only records the result and, for a modal dialog, asks the loop to stop; the window itself is
// destroyed later by mwDialogBoxIndirectParam. A modeless dialog stays until it is destroyed
// explicitly.
int mwEndDialog(void* handle, intptr_t result) {
  Window* dialog = live(handle);
  if (dialog == nullptr || dialog->kind != MW_KIND_DIALOG) return 0;
  dialog->ended = true;
  dialog->result = result;
  if (dialog->modal) dialog->backend->stop(*dialog);
  return 1;
}

int mwDestroyWindow(void* handle) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  Hold hold(window);
  morbex::windowing::destroyTree(window);
  return 1;
}

int mwIsWindow(void* handle) { return live(handle) != nullptr ? 1 : 0; }

intptr_t mwSendMessage(void* handle, unsigned message, uintptr_t wParam, intptr_t lParam) {
  Window* window = live(handle);
  return window != nullptr ? dispatch(window, message, wParam, lParam) : 0;
}

void* mwCreateFrameWindow(const char* title, int cx, int cy) {
  if (cx <= 0 || cy <= 0) return nullptr;
  morbex::windowing::Backend& backend = morbex::windowing::topLevelBackend();
  Window* frame = morbex::windowing::makeWindow(MW_KIND_FRAME, nullptr, backend);
  if (frame == nullptr) return nullptr;
  try {
    // Running out of memory for the title is not treated as a failure: the frame is still made,
    // without its title.
    frame->text = title != nullptr ? title : "";
  } catch (const std::bad_alloc&) {}
  frame->style = MW_DS_CAPTION | MW_DS_SYSMENU | MW_DS_CENTER;
  frame->rect = {0, 0, cx, cy};
  if (!backend.attach(*frame)) {
    Hold hold(frame);
    morbex::windowing::destroyTree(frame);
    return nullptr;
  }
  return frame;
}

int mwRunFrame(void* handle) {
  Window* frame = live(handle);
  if (frame == nullptr || frame->kind != MW_KIND_FRAME) return 0;
  Hold hold(frame);
  // Cleared so that a frame that was closed once can be run again; closing it ends the loop but
  // does not destroy it.
  frame->ended = false;
  frame->backend->show(*frame);
  frame->backend->run(*frame);
  return 1;
}

// Searches direct children only, in the order they were made; with duplicate ids the first one
// wins.
void* mwGetDlgItem(void* handle, int id) {
  Window* dialog = live(handle);
  if (dialog == nullptr) return nullptr;
  for (Window* child : dialog->children) {
    if (child->id == id) return child;
  }
  return nullptr;
}

int mwGetDlgCtrlID(void* handle) {
  Window* window = live(handle);
  return window != nullptr ? window->id : 0;
}

// For an owned top-level dialog this is the owner, although mwGetChild on the owner does not list
// the dialog.
void* mwGetParent(void* handle) {
  Window* window = live(handle);
  return window != nullptr ? window->parent : nullptr;
}

void* mwGetChild(void* handle, int index) {
  Window* window = live(handle);
  if (window == nullptr || index < 0 || static_cast<size_t>(index) >= window->children.size()) {
    return nullptr;
  }
  return window->children[static_cast<size_t>(index)];
}

int mwGetWindowKind(void* handle) {
  Window* window = live(handle);
  return window != nullptr ? window->kind : 0;
}

unsigned mwGetWindowStyle(void* handle) {
  Window* window = live(handle);
  return window != nullptr ? window->style : 0;
}

int mwGetWindowRect(void* handle, MwRect* rect) {
  Window* window = live(handle);
  if (window == nullptr || rect == nullptr) return 0;
  *rect = window->rect;
  return 1;
}

// Moves only the origin, in dialog units relative to the parent's client area; the size stays as
// it was.
int mwMoveWindow(void* handle, int x, int y) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  window->rect.x = x;
  window->rect.y = y;
  changed(*window, Change::kPosition);
  return 1;
}

int mwSetWindowText(void* handle, const char* text) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  try {
    window->text = text != nullptr ? text : "";
  } catch (const std::bad_alloc&) {
    return 0;
  }
  changed(*window, Change::kText);
  return 1;
}

// Returns -1 for a dead handle, against 0 for a window with empty text. The buffer is terminated
// in both cases.
int mwGetWindowText(void* handle, char* text, int size) {
  Window* window = live(handle);
  if (window == nullptr) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return -1;
  }
  return copyText(window->text, text, size);
}

// An unknown id makes mwGetDlgItem return null, which the called function treats as a dead handle;
// the other calls that take an id rely on the same.
int mwSetDlgItemText(void* dialog, int id, const char* text) {
  return mwSetWindowText(mwGetDlgItem(dialog, id), text);
}

int mwGetDlgItemText(void* dialog, int id, char* text, int size) {
  return mwGetWindowText(mwGetDlgItem(dialog, id), text, size);
}

// Stores 0 or 1 whatever non-zero value is passed. Unlike a press by the user, it sends no
// MW_COMMAND to the dialog.
int mwSetCheck(void* handle, int checked) {
  Window* window = live(handle);
  if (window == nullptr || window->kind != MW_KIND_CHECKBOX) return 0;
  window->checked = checked != 0;
  changed(*window, Change::kCheck);
  return 1;
}

int mwGetCheck(void* handle) {
  Window* window = live(handle);
  return window != nullptr && window->kind == MW_KIND_CHECKBOX ? window->checked : 0;
}

int mwCheckDlgButton(void* dialog, int id, int checked) {
  return mwSetCheck(mwGetDlgItem(dialog, id), checked);
}

int mwIsDlgButtonChecked(void* dialog, int id) { return mwGetCheck(mwGetDlgItem(dialog, id)); }

namespace {
// Like live(), but also null for a window that is not a drop-down list, so the calls below need no
// check of the kind.
Window* list(void* handle) {
  Window* window = live(handle);
  return window != nullptr && window->kind == MW_KIND_DROPDOWN_LIST ? window : nullptr;
}
}  // namespace

// Appends without sorting and returns the new item's index, or -1 on failure. The current
// selection is left alone.
int mwListAddString(void* handle, const char* text) {
  Window* control = list(handle);
  if (control == nullptr || control->items.size() >= INT32_MAX - 1) return -1;
  try {
    control->items.emplace_back(text != nullptr ? text : "");
  } catch (const std::bad_alloc&) {
    return -1;
  }
  changed(*control, Change::kItems);
  return static_cast<int>(control->items.size()) - 1;
}

int mwListResetContent(void* handle) {
  Window* control = list(handle);
  if (control == nullptr) return 0;
  control->items.clear();
  // The old index would point past the now empty list.
  control->selection = -1;
  changed(*control, Change::kItems);
  return 1;
}

int mwListGetCount(void* handle) {
  Window* control = list(handle);
  return control != nullptr ? static_cast<int>(control->items.size()) : -1;
}

int mwListGetText(void* handle, int index, char* text, int size) {
  Window* control = list(handle);
  if (text != nullptr && size > 0) text[0] = '\0';
  if (control == nullptr || index < 0 || static_cast<size_t>(index) >= control->items.size()) {
    return -1;
  }
  return copyText(control->items[static_cast<size_t>(index)], text, size);
}

int mwListGetCurSel(void* handle) {
  Window* control = list(handle);
  return control != nullptr ? control->selection : -1;
}

// An index outside the list clears the selection and returns -1. No MW_CBN_SELCHANGE is sent, as
// that message reports only the user's choices.
int mwListSetCurSel(void* handle, int index) {
  Window* control = list(handle);
  if (control == nullptr) return -1;
  const bool inRange = index >= 0 && static_cast<size_t>(index) < control->items.size();
  control->selection = inRange ? index : -1;
  changed(*control, Change::kSelection);
  return inRange ? index : -1;
}

int mwEnableWindow(void* handle, int enable) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  window->enabled = enable != 0;
  changed(*window, Change::kEnabled);
  return 1;
}

// Reports the window's own flag alone, whereas mwIsWindowVisible also asks its containers: a
// control in a disabled dialog can still answer 1 here.
int mwIsWindowEnabled(void* handle) {
  Window* window = live(handle);
  return window != nullptr && window->enabled ? 1 : 0;
}

int mwShowWindow(void* handle, int show) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  window->visible = show != 0;
  changed(*window, Change::kVisible);
  return 1;
}

int mwIsWindowVisible(void* handle) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  for (const Window* w = window; w != nullptr;
       w = morbex::windowing::isTopLevel(*w) ? nullptr : w->parent) {
    if (!w->visible) return 0;
  }
  return 1;
}

intptr_t mwSetWindowUserData(void* handle, intptr_t data) {
  Window* window = live(handle);
  if (window == nullptr) return 0;
  const intptr_t previous = window->userData;
  window->userData = data;
  return previous;
}

intptr_t mwGetWindowUserData(void* handle) {
  Window* window = live(handle);
  return window != nullptr ? window->userData : 0;
}

// Adds the property or replaces its value. The pointer is only stored, so what it refers to stays
// the caller's to free, also when the window is destroyed.
int mwSetProp(void* handle, const char* name, void* value) {
  Window* window = live(handle);
  if (window == nullptr || name == nullptr) return 0;
  try {
    window->properties[name] = value;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void* mwGetProp(void* handle, const char* name) {
  Window* window = live(handle);
  if (window == nullptr || name == nullptr) return nullptr;
  // The map's transparent comparison lets the name be looked up as a view, with no std::string
  // built and so no allocation that could throw out of a C function.
  auto it = window->properties.find(std::string_view(name));
  return it != window->properties.end() ? it->second : nullptr;
}

void* mwRemoveProp(void* handle, const char* name) {
  Window* window = live(handle);
  if (window == nullptr || name == nullptr) return nullptr;
  auto it = window->properties.find(std::string_view(name));
  if (it == window->properties.end()) return nullptr;
  void* value = it->second;
  window->properties.erase(it);
  return value;
}

// Sets the back end for windows made from now on. Choosing GTK loads it at once, and on failure
// returns 0 and keeps the earlier choice.
int mwSelectBackend(int backend) {
  auto& l = layer();
  switch (backend) {
    case MW_BACKEND_AUTO:
    case MW_BACKEND_HEADLESS:
      l.requested = backend;
      return 1;
    case MW_BACKEND_GTK:
      if (morbex::windowing::loadGtk() == nullptr) return 0;
      l.requested = backend;
      return 1;
    default:
      return 0;
  }
}

int mwCurrentBackend(void) { return morbex::windowing::topLevelBackend().kind(); }

int mwWindowBackend(void* handle) {
  Window* window = live(handle);
  return window != nullptr ? window->backend->kind() : 0;
}

// Acts as the user would: refused for a control that is not a button or that is disabled or
// hidden, itself or through a container. The back end reports the click back through CoreCalls, so
// the dialog's procedure may run before this returns.
int mwUserClick(void* handle) {
  Window* control = live(handle);
  if (control == nullptr || !morbex::windowing::isButton(control->kind) ||
      !morbex::windowing::usable(*control)) {
    return 0;
  }
  Hold hold(control);
  return control->backend->click(*control) ? 1 : 0;
}

// Stricter than userSelected, which also accepts -1: a user can only pick an existing item.
int mwUserSelect(void* handle, int index) {
  Window* control = list(handle);
  if (control == nullptr || !morbex::windowing::usable(*control) || index < 0 ||
      static_cast<size_t>(index) >= control->items.size()) {
    return 0;
  }
  Hold hold(control);
  return control->backend->select(*control, index) ? 1 : 0;
}

// Works on dialogs and frames only, and does not ask usable(), so a disabled or hidden one can be
// cancelled too.
int mwUserCancel(void* handle) {
  Window* window = live(handle);
  if (window == nullptr || (window->kind != MW_KIND_DIALOG && window->kind != MW_KIND_FRAME)) {
    return 0;
  }
  Hold hold(window);
  return window->backend->cancel(*window) ? 1 : 0;
}

// One hook serves the whole layer and replaces the previous one; null turns it off.
void mwSetShownHook(MwShownHook hook, void* context) {
  layer().hook = hook;
  layer().hookContext = context;
}

int mwGetViewInfo(void* handle, MwViewInfo* info) {
  Window* window = live(handle);
  if (window == nullptr || info == nullptr) return 0;
  *info = MwViewInfo{};
  return window->backend->viewInfo(*window, info) ? 1 : 0;
}

// Reads the text from what the back end shows rather than from the layer's state. A dead handle, a
// missing item or lack of memory gives -1 with an empty buffer.
int mwGetViewText(void* handle, int item, char* text, int size) {
  Window* window = live(handle);
  if (text != nullptr && size > 0) text[0] = '\0';
  if (window == nullptr) return -1;
  std::string shown;
  try {
    if (!window->backend->viewText(*window, item, &shown)) return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return copyText(shown, text, size);
}

int mwSaveImage(void* handle, const char* pngPath) {
  Window* window = live(handle);
  if (window == nullptr || pngPath == nullptr || !morbex::windowing::isTopLevel(*window)) return 0;
  return window->backend->saveImage(*window, pngPath) ? 1 : 0;
}

// Goes to GTK whenever it has been loaded, even if headless is selected now, since windows made
// with GTK earlier may still be open. It never loads GTK itself.
void mwProcessEvents(void) {
  if (layer().gtk != nullptr) layer().gtk->processEvents();
}

}  // extern "C"
