// The headless back end: windows exist only as the layer's state. A modal dialog or frame is
// shown to the shown-hook (a test, or a host printing it) and then closes, since nobody else
// can answer it.

#include "window.h"

namespace morbex::windowing {
namespace {

// The base units of the 8-point dialog font at 96 dots per inch, for the pixel figures of
// mwGetViewInfo.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

bool isTopLevel(const Window& window) {
  return window.kind == MW_KIND_FRAME ||
         (window.kind == MW_KIND_DIALOG && (window.style & MW_DS_CHILD) == 0);
}

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(const CoreCalls& core) : core_(core) {}

  int kind() const override { return MW_BACKEND_HEADLESS; }
  bool attach(Window& window) override {
    window.view = &window;
    return true;
  }
  void detach(Window& window) override { window.view = nullptr; }
  void changed(Window&, Change) override {}
  void show(Window&) override {}

  void run(Window& window) override {
    core_.shown(&window);
    if (window.destroyed || window.ended) return;
    if (window.kind == MW_KIND_FRAME) {
      window.ended = true;
      return;
    }
    core_.cancelled(&window);
    if (!window.destroyed && !window.ended) {
      window.ended = true;
      window.result = -1;
    }
  }
  void stop(Window&) override {}

  bool click(Window& control) override {
    core_.pressed(&control, control.kind == MW_KIND_CHECKBOX ? !control.checked : -1);
    return true;
  }
  bool select(Window& control, int index) override {
    core_.selected(&control, index);
    return true;
  }
  bool cancel(Window& window) override {
    core_.cancelled(&window);
    return true;
  }

  bool viewInfo(Window& window, MwViewInfo* info) override {
    info->shown = 1;
    info->enabled = 1;
    int x = 0;
    int y = 0;
    for (const Window* w = &window; w != nullptr; w = isTopLevel(*w) ? nullptr : w->parent) {
      if (!w->visible) info->shown = 0;
      if (!w->enabled) info->enabled = 0;
      if (!isTopLevel(*w)) {
        x += w->rect.x;
        y += w->rect.y;
      }
    }
    info->x = x * kBaseUnitX / 4;
    info->y = y * kBaseUnitY / 8;
    info->width = window.rect.cx * kBaseUnitX / 4;
    info->height = window.rect.cy * kBaseUnitY / 8;
    return true;
  }
  bool viewText(Window& window, int item, std::string* text) override {
    if (item < 0) {
      *text = window.text;
      return true;
    }
    if (static_cast<size_t>(item) >= window.items.size()) return false;
    *text = window.items[static_cast<size_t>(item)];
    return true;
  }
  bool saveImage(Window&, const char*) override { return false; }
  void processEvents() override {}

 private:
  CoreCalls core_;
};

}  // namespace

Backend& headlessBackend(const CoreCalls& core) {
  // Never destroyed, like the layer's other state.
  static HeadlessBackend* backend = new HeadlessBackend(core);
  return *backend;
}

}  // namespace morbex::windowing
