// The GTK 3 back end, a library of its own that the windowing layer loads only when a window is
// first opened on a display, so that nothing else ever needs GTK. Every window is laid out
// from its dialog units through the desktop's dialog font (a quarter of the average character
// width across, an eighth of the font's height down), each control at its place in a fixed
// container, as the dialog's designer placed it. The layer's state stays the truth: this back
// end shows it and passes the user's input back through CoreCalls; changes made by code are
// shown with the widgets' own signals blocked, so only the user's input notifies a dialog.

#include "window.h"

#include <gtk/gtk.h>

#include <string>

namespace morbex::windowing {
namespace {

// Denser than the desktop's default spacing, so that controls keep to the heights their
// dialog units give them (a 12-unit edit, a 14-unit button), as dialogs laid out in dialog
// units expect.
constexpr const char* kDialogStyle = R"css(
.morbex-dialog entry { min-height: 0; padding-top: 1px; padding-bottom: 1px; }
.morbex-dialog button { min-height: 0; padding-top: 1px; padding-bottom: 1px; }
.morbex-dialog combobox button { min-height: 0; padding: 1px 4px 1px 6px; }
.morbex-dialog checkbutton { padding: 0; }
.morbex-dialog checkbutton check { margin: 0 4px 0 0; }
.morbex-dialog textview text { padding: 1px 3px; }
.morbex-dialog headerbar { min-height: 0; padding-top: 3px; padding-bottom: 3px; }
)css";

// The GTK side of one Window, reached through window.view: attach allocates it and detach deletes
// it. For a child dialog widget and fixed are the same object; a control has no fixed, so nothing
// can be placed inside a control.
struct View {
  GtkWidget* widget = nullptr;  // what stands in the parent (or the top-level window)
  GtkWidget* fixed = nullptr;   // where children go (dialogs and frames)
  GtkWidget* inner = nullptr;   // the text view of a multi-line edit
  GtkWidget* header = nullptr;  // a top-level window's title bar
  GMainLoop* loop = nullptr;
  bool drawn = false;
  bool waiting = false;  // run() wants the shown report once the window is drawn
};

// Null before attach and after detach, which is why the callers test the result before using it.
View* viewOf(Window& window) { return static_cast<View*>(window.view); }

// The result points into text or into scratch, so both must outlive its use. A scratch may be
// reused for the next string once GTK has copied the previous one, as showItems does in its loop.
const char* shownText(const std::string& text, std::string* scratch) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text.c_str();
  // GTK takes UTF-8 only; bytes that are not are shown as replacement characters.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  *scratch = valid;
  g_free(valid);
  return scratch->c_str();
}

// Top-level windows own a GtkWindow with a title bar; a dialog with MW_DS_CHILD is only a
// container placed inside its parent. Much of the class branches on this difference.
bool isTopLevel(const Window& window) {
  return window.kind == MW_KIND_FRAME ||
         (window.kind == MW_KIND_DIALOG && (window.style & MW_DS_CHILD) == 0);
}

// Shows the layer's windows as GTK widgets. The core calls the overrides to create, change and run
// windows; the static signal handlers at the end carry input the other way, finding the instance
// through backend(). Every handler on a window's widgets is connected with the Window's address as
// its data, and both Blocked and detach select handlers by that address. A handler connected with
// other data would escape both.
class GtkBackend final : public Backend {
 public:
  // The font is measured here because px and py depend on it and attach uses them for every size
  // and place. GTK must be initialised by now, since measuring creates a label.
  explicit GtkBackend(const CoreCalls& core) : core_(core) { measureFont(); }

  int kind() const override { return MW_BACKEND_GTK; }

  // A parent must be attached before its children, because they are put into its fixed container.
  // When this returns false, a View without a widget stays in window.view until detach deletes it.
  bool attach(Window& window) override {
    auto* view = new View();
    window.view = view;
    switch (window.kind) {
      case MW_KIND_FRAME:
        makeTopLevel(window, *view);
        return true;
      case MW_KIND_DIALOG:
        if (isTopLevel(window)) {
          makeTopLevel(window, *view);
        } else {
          View* parent = window.parent != nullptr ? viewOf(*window.parent) : nullptr;
          if (parent == nullptr || parent->fixed == nullptr) return false;
          view->fixed = gtk_fixed_new();
          view->widget = view->fixed;
          gtk_widget_set_size_request(view->fixed, px(window.rect.cx), py(window.rect.cy));
          gtk_fixed_put(GTK_FIXED(parent->fixed), view->widget, px(window.rect.x),
                        py(window.rect.y));
        }
        return true;
      default:
        return makeControl(window, *view);
    }
  }

  // Works on a half-made View too, and does nothing on a second call. Destroying a container also
  // destroys the widgets inside it, while their Views hold plain pointers, so children have to be
  // detached before their parent.
  void detach(Window& window) override {
    View* view = viewOf(window);
    if (view == nullptr) return;
    if (view->widget != nullptr) {
      // Disconnected before the widget is destroyed, so that nothing emitted during destruction
      // reaches a handler with this Window.
      g_signal_handlers_disconnect_matched(view->widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                           nullptr, &window);
      if (view->inner != nullptr) {
        g_signal_handlers_disconnect_matched(view->inner, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                             nullptr, &window);
      }
      gtk_widget_destroy(view->widget);
    }
    // A run() still waiting on this window has to return. It holds its own pointer to the loop and
    // sees from window.view that the View is gone.
    if (view->loop != nullptr && g_main_loop_is_running(view->loop)) g_main_loop_quit(view->loop);
    delete view;
    window.view = nullptr;
  }

  // Brings the widget into line with one changed part of the Window's state. Text needs no
  // blocking, because no handler is connected to a signal that setting a text emits; check, items
  // and selection do.
  void changed(Window& window, Change change) override {
    View* view = viewOf(window);
    if (view == nullptr || view->widget == nullptr) return;
    std::string scratch;
    switch (change) {
      case Change::kText:
        showText(window, *view);
        break;
      case Change::kCheck:
        if (window.kind == MW_KIND_CHECKBOX) {
          // Setting a toggle button's state from code emits "clicked" as well, so without the
          // block onClicked would report a press nobody made.
          Blocked blocked(view->widget, window);
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(view->widget), window.checked != 0);
        }
        break;
      case Change::kItems:
        showItems(window, *view);
        break;
      case Change::kSelection: {
        Blocked blocked(view->widget, window);
        gtk_combo_box_set_active(GTK_COMBO_BOX(view->widget), window.selection);
        break;
      }
      case Change::kEnabled:
        gtk_widget_set_sensitive(view->widget, window.enabled);
        break;
      case Change::kVisible:
        // A top-level window is left alone here and becomes visible through show().
        if (!isTopLevel(window)) gtk_widget_set_visible(view->widget, window.visible);
        break;
      case Change::kPosition:
        // Only the place is updated: the size request made in attach stays as it was. The
        // coordinates are dialog units relative to the parent's container.
        if (!isTopLevel(window) && window.parent != nullptr) {
          if (View* parent = viewOf(*window.parent);
              parent != nullptr && parent->fixed != nullptr) {
            gtk_fixed_move(GTK_FIXED(parent->fixed), view->widget, px(window.rect.x),
                           py(window.rect.y));
          }
        }
        break;
    }
  }

  void show(Window& window) override {
    View* view = viewOf(window);
    if (view == nullptr) return;
    // Shows this one widget and not its whole tree, because makeControl has already given each
    // control its own visibility and showing everything would reveal the hidden ones.
    gtk_widget_show(view->widget);
    if (!isTopLevel(window)) return;
    // The default button takes the focus, as a dialog opens; nothing in an edit is selected.
    for (Window* child : window.children) {
      if (child->kind == MW_KIND_DEFAULT_BUTTON && viewOf(*child) != nullptr) {
        GtkWidget* button = viewOf(*child)->widget;
        // This takes effect only on a widget that can be the default, which makeControl arranges
        // for this kind.
        gtk_widget_grab_default(button);
        gtk_widget_grab_focus(button);
      }
    }
  }

  // Blocks in a nested main loop until stop() or detach() quits it; events of other windows are
  // dispatched meanwhile.
  void run(Window& window) override {
    View* view = viewOf(window);
    // A window that has already ended must not enter the loop: the call that would have quit it is
    // past, and nothing would wake it.
    if (view == nullptr || window.ended) return;
    // The reference is kept in a local until the end of the method, so the loop outlives a View
    // deleted while it runs.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    view->loop = loop;
    view->waiting = true;
    // A window drawn before run() was called has had its first draw, and onDraw will not schedule
    // the report again, so it is done here. Otherwise onDraw does it.
    if (view->drawn) scheduleShown(window);
    if (!window.ended) g_main_loop_run(loop);
    // The view may be gone when the window was destroyed from inside the loop.
    if (window.view == view) {
      view->loop = nullptr;
      view->waiting = false;
    }
    g_main_loop_unref(loop);
  }

  // Does nothing without a running loop, so it may be called repeatedly or for a window that is
  // not in run().
  void stop(Window& window) override {
    View* view = viewOf(window);
    if (view != nullptr && view->loop != nullptr && g_main_loop_is_running(view->loop)) {
      g_main_loop_quit(view->loop);
    }
  }

  // Takes the same path as a mouse click: the button emits "clicked" and onClicked reports it. A
  // check box toggles before the handler runs, so the new state is reported. The control must be a
  // button or check box.
  bool click(Window& control) override {
    View* view = viewOf(control);
    if (view == nullptr) return false;
    gtk_button_clicked(GTK_BUTTON(view->widget));
    return true;
  }

  // With item 2 shown, select(1) changes the widget and onChanged reports 1, while select(2) would
  // emit nothing and is therefore reported directly. Either way the core hears of it once.
  bool select(Window& control, int index) override {
    View* view = viewOf(control);
    if (view == nullptr) return false;
    GtkComboBox* box = GTK_COMBO_BOX(view->widget);
    // The widget tells only of a change; choosing the chosen item again is still a choice.
    if (gtk_combo_box_get_active(box) == index) {
      core_.selected(&control, index);
    } else {
      gtk_combo_box_set_active(box, index);
    }
    return true;
  }

  // Sends a real key event so that the path through onKey is used. A window not yet realised has
  // no surface to receive one, so the core is told directly.
  bool cancel(Window& window) override {
    View* view = viewOf(window);
    if (view == nullptr) return false;
    GdkWindow* surface = gtk_widget_get_window(view->widget);
    if (surface == nullptr) {
      core_.cancelled(&window);
      return true;
    }
    // Esc, delivered to the window as a key press.
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface))) {
      // GTK expects an input event to name the device it came from; a display without a seat
      // leaves it unset.
      gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    }
    gtk_widget_event(view->widget, event);
    gdk_event_free(event);
    return true;
  }

  // Measures what is on the display. Pending events and a repaint come first, because allocations
  // read earlier could predate the latest change.
  bool viewInfo(Window& window, MwViewInfo* info) override {
    View* view = viewOf(window);
    if (view == nullptr || view->widget == nullptr) return false;
    processEvents();
    // Laid out and drawn as the display shows it: a control just shown gets its place only
    // with the next frame.
    GtkWidget* topWidget = gtk_widget_get_toplevel(view->widget);
    if (topWidget != nullptr && gtk_widget_get_mapped(topWidget)) {
      if (GdkWindow* surface = gtk_widget_get_window(topWidget)) paintNow(topWidget, surface);
    }
    // A top-level window's figures are those of its client area, below its title bar.
    const bool top = isTopLevel(window);
    GtkWidget* widget = top ? view->fixed : view->widget;
    info->shown = gtk_widget_is_visible(widget) && gtk_widget_get_mapped(widget);
    info->enabled = gtk_widget_is_sensitive(widget);
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    info->width = allocation.width;
    info->height = allocation.height;
    GtkRequisition minimum{};
    GtkRequisition natural{};
    // A size request acts as a lower limit, so the natural size exceeds the one set in attach only
    // where the content needs more room than its dialog units give.
    gtk_widget_get_preferred_size(widget, &minimum, &natural);
    info->naturalWidth = natural.width;
    info->naturalHeight = natural.height;
    // Climbs to the enclosing top-level window, so that a control inside a child dialog is placed
    // relative to the whole client area and not to its direct parent.
    Window* outer = &window;
    while (!isTopLevel(*outer) && outer->parent != nullptr) outer = outer->parent;
    View* topView = viewOf(*outer);
    if (!top && topView != nullptr && topView->fixed != nullptr) {
      int x = 0;
      int y = 0;
      // When the two widgets cannot be related, x and y keep the values the caller put there. The
      // same holds for a top-level window, which skips this block.
      if (gtk_widget_translate_coordinates(widget, topView->fixed, 0, 0, &x, &y)) {
        info->x = x;
        info->y = y;
      }
    }
    return true;
  }

  // Reads back from the widgets instead of the Window's own strings, so the answer is what the
  // user sees, replacement characters included. An item of 0 or more asks for that row of a
  // drop-down list; a negative one asks for the control's own text.
  bool viewText(Window& window, int item, std::string* text) override {
    View* view = viewOf(window);
    if (view == nullptr || view->widget == nullptr) return false;
    if (item >= 0) {
      if (window.kind != MW_KIND_DROPDOWN_LIST) return false;
      GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(view->widget));
      GtkTreeIter iter;
      // Fails for a row past the last one, which lets a caller walk the rows until false.
      if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, item)) return false;
      gchar* value = nullptr;
      // Column 0 holds the text in a GtkComboBoxText. The model hands out a copy, which has to be
      // freed; label, entry and button texts stay with their widgets and must not be.
      gtk_tree_model_get(model, &iter, 0, &value, -1);
      *text = value != nullptr ? value : "";
      g_free(value);
      return true;
    }
    switch (window.kind) {
      case MW_KIND_STATIC:
        *text = gtk_label_get_text(GTK_LABEL(view->widget));
        return true;
      case MW_KIND_EDIT:
        if (view->inner != nullptr) {
          GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view->inner));
          GtkTextIter start;
          GtkTextIter end;
          gtk_text_buffer_get_bounds(buffer, &start, &end);
          gchar* value = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
          *text = value;
          g_free(value);
        } else {
          *text = gtk_entry_get_text(GTK_ENTRY(view->widget));
        }
        return true;
      case MW_KIND_BUTTON:
      case MW_KIND_DEFAULT_BUTTON:
      case MW_KIND_CHECKBOX: {
        const gchar* label = gtk_button_get_label(GTK_BUTTON(view->widget));
        *text = label != nullptr ? label : "";
        return true;
      }
      case MW_KIND_DROPDOWN_LIST: {
        // Null when no row is chosen, which is given back as an empty text.
        gchar* value = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(view->widget));
        *text = value != nullptr ? value : "";
        g_free(value);
        return true;
      }
      case MW_KIND_DIALOG:
      case MW_KIND_FRAME:
        if (view->header != nullptr) {
          const gchar* title = gtk_header_bar_get_title(GTK_HEADER_BAR(view->header));
          *text = title != nullptr ? title : "";
        } else {
          *text = window.text;
        }
        return true;
      default:
        return false;
    }
  }

  // Writes the window as a PNG at path. It must be mapped, since the pixels are read from its
  // surface after a forced repaint; a failed read or write gives false without a reason.
  bool saveImage(Window& window, const char* path) override {
    View* view = viewOf(window);
    if (view == nullptr || !gtk_widget_get_mapped(view->widget)) return false;
    processEvents();
    GdkWindow* surface = gtk_widget_get_window(view->widget);
    if (surface == nullptr) return false;
    paintNow(view->widget, surface);
    // What the display shows of the window, its own title bar included.
    const int width = gdk_window_get_width(surface);
    const int height = gdk_window_get_height(surface);
    if (width <= 0 || height <= 0) return false;
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
    if (picture == nullptr) return false;
    const bool written = gdk_pixbuf_save(picture, path, "png", nullptr, nullptr) != FALSE;
    g_object_unref(picture);
    return written;
  }

  // Draws the window and waits until the display has it: changes made since the last frame
  // are otherwise painted only on the next tick of the frame clock.
  void paintNow(GtkWidget* widget, GdkWindow* surface) {
    // Without a frame clock there is no paint to wait for: the draw is only queued and the display
    // synchronised.
    GdkFrameClock* clock = gdk_window_get_frame_clock(surface);
    bool painted = false;
    gulong handler = 0;
    if (clock != nullptr) {
      handler = g_signal_connect(
          clock, "after-paint",
          G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
          &painted);
    }
    // Queued after the handler is connected, so the frame it causes cannot be missed.
    gtk_widget_queue_draw(widget);
    // Bounded, should the clock never tick.
    for (int i = 0; clock != nullptr && !painted && i < 1000; ++i) gtk_main_iteration_do(TRUE);
    // The handler writes to a local variable, so it has to be gone before this method returns,
    // also when the wait ran out before a paint.
    if (handler != 0) g_signal_handler_disconnect(clock, handler);
    // Waits until the display server has worked through the requests sent so far; saveImage reads
    // pixels right afterwards.
    gdk_display_sync(gdk_window_get_display(surface));
  }

  void processEvents() override {
    // Bounded, against a source that never runs dry.
    for (int i = 0; i < 10000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  }

 private:
  // Blocks the window's own signal handlers on a widget while code changes it.
  class Blocked {
   public:
    // Matches by the Window's address, so GTK's own handlers go on working and only the back end's
    // reports are held back. The widget must live at least as long as this object.
    Blocked(GtkWidget* widget, Window& window) : widget_(widget), window_(&window) {
      g_signal_handlers_block_matched(widget_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                      window_);
    }
    ~Blocked() {
      g_signal_handlers_unblock_matched(widget_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                        window_);
    }
    // A copy would lift the block a second time on destruction, so copying is ruled out.
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

   private:
    GtkWidget* widget_;
    Window* window_;
  };

  void measureFont() {
    // As the dialog manager measures its font: the average width of the 52 letters, and the
    // font's line height.
    GtkWidget* label = gtk_label_new(nullptr);
    // A new widget carries a floating reference; sinking it makes the label this method's own, and
    // the unref below then frees it.
    g_object_ref_sink(label);
    PangoLayout* layout = gtk_widget_create_pango_layout(
        label, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    g_object_unref(label);
    // Halves the width of 26 letter pairs, rounding up: 364 pixels give 14, and (14 + 1) / 2 = 7;
    // 390 give 15 and then 8. The fallbacks keep px and py from turning everything into 0 when the
    // font cannot be measured.
    baseX_ = width > 0 ? (width / 26 + 1) / 2 : 6;
    baseY_ = height > 0 ? height : 13;
  }

  // Both conversions round to the nearest pixel by adding half the divisor. With a base of 7 by
  // 15, 50 units across give 352 / 4 = 88 and 14 units down give 214 / 8 = 26.
  int px(int units) const { return (units * baseX_ + 2) / 4; }
  int py(int units) const { return (units * baseY_ + 4) / 8; }

  // Builds the window, its title bar and the container for its children, but leaves it hidden
  // until show().
  void makeTopLevel(Window& window, View& view) {
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view.widget = top;
    GtkWindow* gtkWindow = GTK_WINDOW(top);
    // A window that cannot be resized takes the size its content requests, so the request on the
    // fixed container below decides how large the dialog is.
    gtk_window_set_resizable(gtkWindow, FALSE);
    if (window.kind == MW_KIND_DIALOG)
      gtk_window_set_type_hint(gtkWindow, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_style_context_add_class(gtk_widget_get_style_context(top), "morbex-dialog");
    std::string scratch;
    gtk_window_set_title(gtkWindow, shownText(window.text, &scratch));
    // The title bar is drawn by the window itself, the same with or without a window manager.
    view.header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(view.header), shownText(window.text, &scratch));
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(view.header),
                                         (window.style & MW_DS_SYSMENU) != 0);
    // The part before the colon is the left side, so nothing stands there and the close button
    // goes to the right.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(view.header), ":close");
    gtk_window_set_titlebar(gtkWindow, view.header);
    // Title bar and container are shown one by one, because show() makes just the outer window
    // visible.
    gtk_widget_show(view.header);

    GtkWindow* owner = nullptr;
    if (window.parent != nullptr && viewOf(*window.parent) != nullptr) {
      // The parent may itself be a child dialog, so its outermost widget is looked up. That need
      // not be a window if the parent is not in one, hence the type test.
      GtkWidget* ownerTop = gtk_widget_get_toplevel(viewOf(*window.parent)->widget);
      if (GTK_IS_WINDOW(ownerTop)) owner = GTK_WINDOW(ownerTop);
    }
    if (owner != nullptr) gtk_window_set_transient_for(gtkWindow, owner);
    if (window.modal) gtk_window_set_modal(gtkWindow, TRUE);
    gtk_window_set_position(gtkWindow,
                            owner != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

    view.fixed = gtk_fixed_new();
    gtk_widget_set_size_request(view.fixed, px(window.rect.cx), py(window.rect.cy));
    gtk_container_add(GTK_CONTAINER(top), view.fixed);
    gtk_widget_show(view.fixed);

    g_signal_connect(top, "delete-event", G_CALLBACK(onDelete), &window);
    // Runs ahead of the window's own key handling, so Esc arrives here before the focused control
    // could use it.
    g_signal_connect(top, "key-press-event", G_CALLBACK(onKey), &window);
    // Connected after the default handler, so the content has been drawn when onDraw marks the
    // window as drawn.
    g_signal_connect_after(top, "draw", G_CALLBACK(onDraw), &window);
  }

  // Creates the widget for one control and places it in its parent. Fails when the parent has no
  // container or the kind is unknown. The check state and list items are not applied here; they
  // arrive through changed().
  bool makeControl(Window& window, View& view) {
    View* parent = window.parent != nullptr ? viewOf(*window.parent) : nullptr;
    if (parent == nullptr || parent->fixed == nullptr) return false;
    std::string scratch;
    const char* text = shownText(window.text, &scratch);
    GtkWidget* widget = nullptr;
    switch (window.kind) {
      case MW_KIND_STATIC:
        widget = gtk_label_new(text);
        gtk_label_set_xalign(GTK_LABEL(widget), (window.style & MW_STYLE_RIGHT) != 0 ? 1.0f : 0.0f);
        gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
        break;
      case MW_KIND_EDIT:
        if ((window.style & MW_STYLE_MULTILINE) != 0) {
          widget = gtk_scrolled_window_new(nullptr, nullptr);
          GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(widget);
          gtk_scrolled_window_set_shadow_type(scrolled, GTK_SHADOW_IN);
          gtk_scrolled_window_set_overlay_scrolling(scrolled, FALSE);
          gtk_scrolled_window_set_policy(
              scrolled,
              (window.style & MW_STYLE_HSCROLL) != 0 ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
              (window.style & MW_STYLE_VSCROLL) != 0 ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
          // The scrolled window takes the control's place and size while the text lives in this
          // inner view, so code dealing with the text has to test inner first.
          view.inner = gtk_text_view_new();
          GtkTextView* textView = GTK_TEXT_VIEW(view.inner);
          const bool readOnly = (window.style & MW_STYLE_READONLY) != 0;
          gtk_text_view_set_editable(textView, !readOnly);
          gtk_text_view_set_cursor_visible(textView, !readOnly);
          // Lines are wrapped only if the edit has no horizontal scrolling of either sort;
          // otherwise long lines stay whole.
          gtk_text_view_set_wrap_mode(
              textView, (window.style & (MW_STYLE_HSCROLL | MW_STYLE_AUTOHSCROLL)) != 0
                            ? GTK_WRAP_NONE
                            : GTK_WRAP_WORD_CHAR);
          gtk_text_buffer_set_text(gtk_text_view_get_buffer(textView), text, -1);
          gtk_container_add(GTK_CONTAINER(widget), view.inner);
          gtk_widget_show(view.inner);
        } else {
          widget = gtk_entry_new();
          GtkEntry* entry = GTK_ENTRY(widget);
          // An entry asks for a fairly wide default of its own, which would win over a smaller
          // size request. One character lets the dialog's width count.
          gtk_entry_set_width_chars(entry, 1);
          gtk_editable_set_editable(GTK_EDITABLE(widget), (window.style & MW_STYLE_READONLY) == 0);
          gtk_entry_set_text(entry, text);
        }
        break;
      case MW_KIND_BUTTON:
      case MW_KIND_DEFAULT_BUTTON:
        widget = gtk_button_new_with_label(text);
        if (window.kind == MW_KIND_DEFAULT_BUTTON) gtk_widget_set_can_default(widget, TRUE);
        g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), &window);
        break;
      case MW_KIND_CHECKBOX:
        widget = gtk_check_button_new_with_label(text);
        g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), &window);
        break;
      case MW_KIND_DROPDOWN_LIST:
        widget = gtk_combo_box_text_new();
        g_signal_connect(widget, "changed", G_CALLBACK(onChanged), &window);
        break;
      default:
        return false;
    }
    view.widget = widget;
    // The request is a minimum: a widget whose content needs more space grows beyond its dialog
    // units.
    gtk_widget_set_size_request(widget, px(window.rect.cx), py(window.rect.cy));
    gtk_fixed_put(GTK_FIXED(parent->fixed), widget, px(window.rect.x), py(window.rect.y));
    gtk_widget_set_sensitive(widget, window.enabled);
    gtk_widget_set_visible(widget, window.visible);
    return true;
  }

  // Each kind keeps its text in a different widget. A child dialog has no title bar, so its text
  // is stored by the layer but shown nowhere.
  void showText(Window& window, View& view) {
    std::string scratch;
    const char* text = shownText(window.text, &scratch);
    switch (window.kind) {
      case MW_KIND_STATIC:
        gtk_label_set_text(GTK_LABEL(view.widget), text);
        break;
      case MW_KIND_EDIT:
        if (view.inner != nullptr) {
          gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view.inner)), text, -1);
        } else {
          gtk_entry_set_text(GTK_ENTRY(view.widget), text);
        }
        break;
      case MW_KIND_BUTTON:
      case MW_KIND_DEFAULT_BUTTON:
      case MW_KIND_CHECKBOX:
        gtk_button_set_label(GTK_BUTTON(view.widget), text);
        break;
      case MW_KIND_DIALOG:
      case MW_KIND_FRAME:
        if (view.header != nullptr) {
          gtk_window_set_title(GTK_WINDOW(view.widget), text);
          gtk_header_bar_set_title(GTK_HEADER_BAR(view.header), text);
        }
        break;
      default:
        break;
    }
  }

  void showItems(Window& window, View& view) {
    // Held for the whole rebuild: emptying the list and choosing a row both emit "changed".
    Blocked blocked(view.widget, window);
    GtkComboBoxText* box = GTK_COMBO_BOX_TEXT(view.widget);
    gtk_combo_box_text_remove_all(box);
    std::string scratch;
    for (const std::string& item : window.items)
      gtk_combo_box_text_append_text(box, shownText(item, &scratch));
    // Comes last because the row must exist before it can be chosen; -1 leaves the list without a
    // choice.
    gtk_combo_box_set_active(GTK_COMBO_BOX(box), window.selection);
  }

  // Called from both run() and onDraw, whichever finds the window drawn and waited for. Drawn
  // first: onDraw returns here because waiting is unset, and run() schedules. Run first: onDraw
  // schedules. Clearing waiting keeps it to one report for each run().
  void scheduleShown(Window& window) {
    View* view = viewOf(window);
    if (view == nullptr || !view->waiting) return;
    view->waiting = false;
    // The report goes out from an idle callback, after the draw handler or run() has moved on, so
    // the hook is not called in the middle of drawing. The data is on the heap because it outlives
    // this call, and the callback deletes it.
    struct Report {
      GtkBackend* backend;
      Window* window;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* report = static_cast<Report*>(data);
          // The core checks that the window still lives before showing it to the hook.
          report->backend->core_.shown(report->window);
          delete report;
          return G_SOURCE_REMOVE;
        },
        new Report{this, &window});
  }

  // Asks the core to cancel. Returning TRUE keeps GTK from destroying the widget, to which the
  // View still points.
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Window* window = static_cast<Window*>(data);
    backend()->core_.cancelled(window);
    return TRUE;  // the layer decides when the window goes
  }

  // Other keys return FALSE and go on to GTK, which needs them for typing, Tab and the default
  // button.
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    backend()->core_.cancelled(static_cast<Window*>(data));
    return TRUE;
  }

  // Acts on the first draw alone; drawn stays set afterwards. FALSE lets the drawing go on as
  // usual.
  static gboolean onDraw(GtkWidget*, cairo_t*, gpointer data) {
    Window* window = static_cast<Window*>(data);
    View* view = viewOf(*window);
    if (view != nullptr && !view->drawn) {
      view->drawn = true;
      backend()->scheduleShown(*window);
    }
    return FALSE;
  }

  // Reports 0 or 1 for a check box, read after it has toggled, and -1 for a push button, which has
  // no state.
  static void onClicked(GtkButton* button, gpointer data) {
    Window* window = static_cast<Window*>(data);
    const int checked = window->kind == MW_KIND_CHECKBOX
                            ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) ? 1 : 0
                            : -1;
    backend()->core_.pressed(window, checked);
  }

  // An index of -1 means that no row is active, which is not a choice by the user and is not
  // passed on.
  static void onChanged(GtkComboBox* box, gpointer data) {
    const int index = gtk_combo_box_get_active(box);
    if (index >= 0) backend()->core_.selected(static_cast<Window*>(data), index);
  }

  CoreCalls core_;
  int baseX_ = 6;
  int baseY_ = 13;

 public:
  // Returns a reference to the slot so that morbexCreateGtkBackend can fill it. The static
  // handlers use it unchecked, which holds because widgets are made only by an existing back end.
  static GtkBackend*& backend() {
    static GtkBackend* instance = nullptr;
    return instance;
  }
};

}  // namespace
}  // namespace morbex::windowing

// The C name lets the library's entry point be looked up by a plain string. The first successful
// call creates the back end; later ones return the same object and ignore the core they are given.
// Null means no core was passed or GTK could not open a display.
extern "C" __attribute__((visibility("default"))) morbex::windowing::Backend*
morbexCreateGtkBackend(const morbex::windowing::CoreCalls* core) {
  using morbex::windowing::GtkBackend;
  if (core == nullptr) return nullptr;
  if (GtkBackend::backend() != nullptr) return GtkBackend::backend();
  // Must precede every other GTK call here; it reports failure where gtk_init would end the
  // process.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, morbex::windowing::kDialogStyle, -1, nullptr);
  // Applies to the whole screen, but the rules name the morbex-dialog class that makeTopLevel
  // sets, so other GTK windows in the process keep their look. The screen holds its own reference,
  // so ours can be dropped.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  GtkBackend::backend() = new GtkBackend(*core);
  return GtkBackend::backend();
}
