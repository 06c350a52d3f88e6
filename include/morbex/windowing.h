/* The windowing layer: the small shared library (libmorbex_windowing.so) that the module and
 * its host both link, the way both would link the system's window library elsewhere. It holds
 * dialogs made from templates held as data, their controls and their messages, and a host
 * frame window that child dialogs are embedded in.
 *
 * Window handles are the opaque void* of the host interface; a handle that is not a live
 * window is refused by every call (0, -1 or null). Every call is [ui thread]: one thread, the
 * host's user-interface thread, makes and drives all windows. Texts are NUL-terminated UTF-8
 * in both directions; positions and sizes are dialog units (a quarter of the dialog font's
 * average character width across, an eighth of its height down).
 *
 * Two back ends: a headless one that holds the controls in memory (tests drive it, and a host
 * without a display gets it), and GTK 3, loaded only when a window is first opened on a
 * display. The state of every window is kept by the layer itself, whatever the back end; a back
 * end shows it and reports the user's input, so a dialog reads and answers the same way on
 * both. This header compiles as C and as C++. */
#ifndef MORBEX_WINDOWING_H
#define MORBEX_WINDOWING_H

#include <stdint.h>

#if defined(MORBEX_WINDOWING_BUILD)
#define MW_API __attribute__((visibility("default")))
#else
#define MW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A dialog procedure: gets every message of its dialog; what it returns is passed back to the
 * sender. lParam of MW_INITDIALOG is the creation parameter. */
typedef intptr_t (*MwDialogProc)(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

/* ---- Messages ---------------------------------------------------------------------------- */
#define MW_DESTROY 0x0002u    /* the window is being destroyed; its controls still exist */
#define MW_INITDIALOG 0x0110u /* wParam: the first control; lParam: the creation parameter */
#define MW_COMMAND 0x0111u    /* wParam: MW_MAKEWPARAM(control id, notification); lParam: control */
#define MW_USER 0x0400u       /* first private message number */

/* Command ids the layer itself sends: Esc and the close box send MW_IDCANCEL. */
#define MW_IDOK 1
#define MW_IDCANCEL 2
/* Notification codes of MW_COMMAND. */
#define MW_BN_CLICKED 0    /* a button was pressed, a check box toggled */
#define MW_CBN_SELCHANGE 1 /* the user chose another item of a drop-down list */

#define MW_MAKEWPARAM(low, high) \
  ((uintptr_t)(((uint32_t)(low)&0xFFFFu) | (((uint32_t)(high)&0xFFFFu) << 16)))
#define MW_LOWORD(value) ((int)((uintptr_t)(value)&0xFFFFu))
#define MW_HIWORD(value) ((int)(((uintptr_t)(value) >> 16) & 0xFFFFu))

/* ---- Templates --------------------------------------------------------------------------- */
/* Window kinds: the controls, then the two kinds of windows that hold them. */
#define MW_KIND_STATIC 1         /* a label */
#define MW_KIND_EDIT 2           /* a text field; read-only or multi-line by style */
#define MW_KIND_BUTTON 3         /* a push button */
#define MW_KIND_DEFAULT_BUTTON 4 /* the push button Enter presses */
#define MW_KIND_CHECKBOX 5
#define MW_KIND_DROPDOWN_LIST 6 /* a list that drops down, its items chosen, not typed */
#define MW_KIND_DIALOG 7
#define MW_KIND_FRAME 8 /* a host's top-level window */

/* Control styles. */
#define MW_STYLE_READONLY 0x0001u
#define MW_STYLE_MULTILINE 0x0002u
#define MW_STYLE_AUTOHSCROLL 0x0004u /* scrolls horizontally instead of wrapping */
#define MW_STYLE_HSCROLL 0x0008u
#define MW_STYLE_VSCROLL 0x0010u
#define MW_STYLE_AUTOCHECK 0x0020u /* a check box that toggles itself when pressed */
#define MW_STYLE_RIGHT 0x0040u     /* a label's text aligned right */
/* Dialog styles. */
#define MW_DS_MODALFRAME 0x0100u
#define MW_DS_CAPTION 0x0200u
#define MW_DS_SYSMENU 0x0400u /* with a close box */
#define MW_DS_CENTER 0x0800u
#define MW_DS_CHILD 0x1000u /* borderless, inside its parent */

/* The id of a control that needs none (labels whose text never changes). */
#define MW_ID_NONE (-1)

typedef struct MwControlTemplate {
  int id;
  int kind;
  unsigned style;
  const char* text;
  int x, y, cx, cy;
} MwControlTemplate;

typedef struct MwDialogTemplate {
  int id;
  const char* caption;
  unsigned style;
  int cx, cy;
  const char* fontName; /* the face asked for; a back end may show its own dialog font */
  int fontPoints;
  const MwControlTemplate* controls; /* in tab order */
  int controlCount;
} MwDialogTemplate;

typedef struct MwRect {
  int x, y, cx, cy;
} MwRect;

/* ---- Dialogs and windows ----------------------------------------------------------------- */
/* Runs a modal dialog: makes it and its controls, sends MW_INITDIALOG with parameter, shows it
 * and waits until the dialog procedure calls mwEndDialog; then sends MW_DESTROY, destroys it
 * and returns the value given to mwEndDialog. -1 when it cannot be made. instance is the
 * handle of the module the template belongs to. A headless dialog is shown to the hook of
 * mwSetShownHook; when nobody ends it there, it is cancelled (MW_IDCANCEL), as a dialog the
 * system closes, and ended with -1 when it still does not end. */
MW_API intptr_t mwDialogBoxIndirectParam(void* instance, const MwDialogTemplate* dialogTemplate,
                                         void* parent, MwDialogProc procedure, intptr_t parameter);
/* Makes a modeless dialog; with MW_DS_CHILD it is embedded in parent (a frame or a dialog),
 * else it is a window of its own. Sends MW_INITDIALOG, shows the dialog and returns it; null
 * when it cannot be made. The caller destroys it with mwDestroyWindow. */
MW_API void* mwCreateDialogIndirectParam(void* instance, const MwDialogTemplate* dialogTemplate,
                                         void* parent, MwDialogProc procedure, intptr_t parameter);
/* Ends a modal dialog with result once its procedure returns; 0 for a window that is not one. */
MW_API int mwEndDialog(void* dialog, intptr_t result);
/* Destroys a window: MW_DESTROY to it, then its children likewise, then it is gone. */
MW_API int mwDestroyWindow(void* window);
MW_API int mwIsWindow(void* window);
/* Calls the window's procedure with the message at once and returns its answer; 0 for a
 * window without a procedure. */
MW_API intptr_t mwSendMessage(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

/* A frame: a host's top-level window with a title and a close box, whose client area of cx by
 * cy dialog units (of the default dialog font) holds child dialogs. */
MW_API void* mwCreateFrameWindow(const char* title, int cx, int cy);
/* Shows the frame and returns when the user closes it (the close box or Esc). Headless: the
 * hook of mwSetShownHook sees it, then it counts as closed. */
MW_API int mwRunFrame(void* frame);

MW_API void* mwGetDlgItem(void* dialog, int id);
MW_API int mwGetDlgCtrlID(void* window);
MW_API void* mwGetParent(void* window);
/* The child at index in creation order (the tab order of a dialog's controls); null past the
 * last. */
MW_API void* mwGetChild(void* window, int index);
MW_API int mwGetWindowKind(void* window);
MW_API unsigned mwGetWindowStyle(void* window);
/* Position in the parent's client area and size, in dialog units. */
MW_API int mwGetWindowRect(void* window, MwRect* rect);
MW_API int mwMoveWindow(void* window, int x, int y);

/* ---- Texts, check boxes, lists ----------------------------------------------------------- */
/* A window's text is its caption, a label's or button's text, an edit's contents. */
MW_API int mwSetWindowText(void* window, const char* text);
/* Copies the text, cut to size - 1 bytes (never inside a UTF-8 sequence), NUL-terminated;
 * returns the length of the whole text, -1 for no window. */
MW_API int mwGetWindowText(void* window, char* text, int size);
MW_API int mwSetDlgItemText(void* dialog, int id, const char* text);
MW_API int mwGetDlgItemText(void* dialog, int id, char* text, int size);
/* Check state: 0 or 1. Setting it does not notify the dialog. */
MW_API int mwSetCheck(void* control, int checked);
MW_API int mwGetCheck(void* control);
MW_API int mwCheckDlgButton(void* dialog, int id, int checked);
MW_API int mwIsDlgButtonChecked(void* dialog, int id);
/* Drop-down lists. Adding returns the new item's index (-1 when refused); the selection is
 * -1 for none. Selecting from code does not notify the dialog. */
MW_API int mwListAddString(void* control, const char* text);
MW_API int mwListResetContent(void* control);
MW_API int mwListGetCount(void* control);
MW_API int mwListGetText(void* control, int index, char* text, int size);
MW_API int mwListGetCurSel(void* control);
/* Selects index (-1: nothing); returns it, or -1 for an index out of range. */
MW_API int mwListSetCurSel(void* control, int index);

/* ---- State and data ---------------------------------------------------------------------- */
MW_API int mwEnableWindow(void* window, int enable);
MW_API int mwIsWindowEnabled(void* window);
MW_API int mwShowWindow(void* window, int show);
/* Whether the window and every window around it are shown. */
MW_API int mwIsWindowVisible(void* window);
/* A value the window's owner keeps with it; returns the previous one. */
MW_API intptr_t mwSetWindowUserData(void* window, intptr_t data);
MW_API intptr_t mwGetWindowUserData(void* window);
/* Named values kept with a window (names compared exactly); removing returns the value. */
MW_API int mwSetProp(void* window, const char* name, void* value);
MW_API void* mwGetProp(void* window, const char* name);
MW_API void* mwRemoveProp(void* window, const char* name);

/* ---- Back ends --------------------------------------------------------------------------- */
#define MW_BACKEND_AUTO 0 /* GTK when there is a display and it loads, else headless */
#define MW_BACKEND_HEADLESS 1
#define MW_BACKEND_GTK 2
/* Chooses the back end of the top-level windows made from now on (a child takes its parent's).
 * MORBEX_WINDOWING=headless in the environment makes MW_BACKEND_AUTO headless. Returns 0, and
 * changes nothing, when GTK is asked for and cannot be had. */
MW_API int mwSelectBackend(int backend);
/* The back end the next top-level window gets (MW_BACKEND_HEADLESS or MW_BACKEND_GTK); may
 * load GTK to find out. */
MW_API int mwCurrentBackend(void);
MW_API int mwWindowBackend(void* window);

/* ---- Driving, for tests and for hosts without a user ---------------------------------------
 * The user's actions, through the back end the window shows on (on GTK through the widgets
 * themselves), so that a dialog answers them exactly as it answers a person. Each refuses a
 * control that is disabled or not visible, as a person could not use it. */
/* Presses a button or toggles a check box: MW_COMMAND with MW_BN_CLICKED to its dialog. */
MW_API int mwUserClick(void* control);
/* Chooses an item of a drop-down list: MW_COMMAND with MW_CBN_SELCHANGE to its dialog. */
MW_API int mwUserSelect(void* control, int index);
/* Esc or the close box: MW_COMMAND with MW_IDCANCEL to a dialog; closes a frame. */
MW_API int mwUserCancel(void* window);
/* Called with each modal dialog and frame once it is shown and waits for the user (on GTK once
 * it is drawn); the hook may drive it and end it. Null: none. */
typedef void (*MwShownHook)(void* window, void* context);
MW_API void mwSetShownHook(MwShownHook hook, void* context);

/* ---- What the back end shows, for tests and diagnostics ---------------------------------- */
typedef struct MwViewInfo {
  int shown;                       /* on screen (headless: visible with all its parents) */
  int enabled;                     /* usable (headless: enabled with all its parents) */
  int x, y, width, height;         /* pixels, in the top-level window's client area */
  int naturalWidth, naturalHeight; /* what its content needs; 0 headless */
} MwViewInfo;
MW_API int mwGetViewInfo(void* window, MwViewInfo* info);
/* The text the back end shows for the window (item -1) or for a list item; as
 * mwGetWindowText. */
MW_API int mwGetViewText(void* window, int item, char* text, int size);
/* Writes a PNG picture of a top-level window as it is drawn; 0 headless or on failure. */
MW_API int mwSaveImage(void* window, const char* pngPath);
/* Handles what the back end has pending (drawing, input) without waiting. */
MW_API void mwProcessEvents(void);

#ifdef __cplusplus
}
#endif

#endif /* MORBEX_WINDOWING_H */
