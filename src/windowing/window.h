#pragma once
// The windowing layer's own view of a window, and the interface between the layer and a back
// end. The layer keeps every window's state here, whatever the back end: a back end only shows
// it (told through changed()) and reports what the user did (through CoreCalls). The GTK back
// end is a separate library built from this header with the same compiler, so it may use
// these types directly.

#include <morbex/windowing.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morbex::windowing {

class Backend;

struct Window {
  int kind = 0;
  int id = MW_ID_NONE;
  unsigned style = 0;
  std::string text;
  MwRect rect{};  // dialog units, in the parent's client area
  Window* parent = nullptr;
  std::vector<Window*> children;
  Backend* backend = nullptr;
  void* view = nullptr;  // the back end's

  bool enabled = true;
  bool visible = true;
  int checked = 0;
  std::vector<std::string> items;
  int selection = -1;

  // Dialogs.
  MwDialogProc procedure = nullptr;
  void* instance = nullptr;
  std::string fontName;
  int fontPoints = 0;
  bool modal = false;
  bool ended = false;
  intptr_t result = 0;

  intptr_t userData = 0;
  std::map<std::string, void*, std::less<>> properties;

  // Messages being handled by this window's procedure; a window destroyed meanwhile is freed
  // when the last of them returns.
  int busy = 0;
  bool destroyed = false;
};

// What changed in a window, for the back end to show.
enum class Change { kText, kCheck, kItems, kSelection, kEnabled, kVisible, kPosition };

// The layer's entry points for a back end: the user's input.
struct CoreCalls {
  // A button was pressed or a check box toggled; checked: the box's new state (-1 for a
  // button).
  void (*pressed)(Window* control, int checked);
  // The user chose item index of a drop-down list.
  void (*selected)(Window* control, int index);
  // Esc or the close box on a dialog or frame.
  void (*cancelled)(Window* window);
  // A modal dialog or a frame is on screen and waits for the user.
  void (*shown)(Window* window);
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int kind() const = 0;  // MW_BACKEND_HEADLESS or MW_BACKEND_GTK
  // Makes what shows window, once its parent has its own; false when it cannot.
  virtual bool attach(Window& window) = 0;
  // Drops what shows window; its children are detached before.
  virtual void detach(Window& window) = 0;
  virtual void changed(Window& window, Change change) = 0;
  // Shows a made dialog or frame (after its initialisation).
  virtual void show(Window& window) = 0;
  // Runs until dialog.ended (modal dialog) or until the frame is closed (frame.ended).
  virtual void run(Window& window) = 0;
  // Stops run() for window once it returns to the loop.
  virtual void stop(Window& window) = 0;
  // The user's actions, through what the back end shows.
  virtual bool click(Window& control) = 0;
  virtual bool select(Window& control, int index) = 0;
  virtual bool cancel(Window& window) = 0;
  virtual bool viewInfo(Window& window, MwViewInfo* info) = 0;
  // The shown text of the window (item -1) or of a list item; false when there is none.
  virtual bool viewText(Window& window, int item, std::string* text) = 0;
  virtual bool saveImage(Window& window, const char* path) = 0;
  virtual void processEvents() = 0;
};

// The headless back end: the layer's state is all there is.
Backend& headlessBackend(const CoreCalls& core);

}  // namespace morbex::windowing

// The GTK back end's library exports this one function; null when GTK cannot be started (no
// display that it can open).
extern "C" {
using MorbexCreateGtkBackendFn =
    morbex::windowing::Backend* (*)(const morbex::windowing::CoreCalls*);
}
inline constexpr const char* kMorbexGtkBackendSymbol = "morbexCreateGtkBackend";
inline constexpr const char* kMorbexGtkBackendFile = "morbex_windowing_gtk.so";
