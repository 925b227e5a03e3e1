#ifndef SENDRIFT_TESTS_DIALOGS_DIALOGTESTUTIL_H
#define SENDRIFT_TESTS_DIALOGS_DIALOGTESTUTIL_H

// Input synthesised the way the X server would deliver it, for the dialog tests.

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "dialogs/uDialog.h"
#include "tests/support/TestSupport.h"

namespace dialogtest {

// Input is delivered in-process, through the toolkit's own event dispatch (so that an
// insensitive widget ignores it as it would a real click), rather than through the X
// server: other test programs share the display and move its one pointer.

inline GdkEvent* NewEvent(GdkEventType type, GdkWindow* window) {
  GdkEvent* ev = gdk_event_new(type);
  ev->any.window = (GdkWindow*)g_object_ref(window);
  ev->any.send_event = TRUE;
  return ev;
}

inline void Dispatch(GdkEvent* ev) {
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

// A click with button 1 in the middle of a button (or check or radio button): the pointer
// enters, presses and releases.
inline void Click(GtkWidget* widget) {
  GdkWindow* window = GTK_BUTTON(widget)->event_window;
  if (!window) return;  // not realised: nothing to click
  int w = widget->allocation.width, h = widget->allocation.height;
  GdkEvent* enter = NewEvent(GDK_ENTER_NOTIFY, window);
  enter->crossing.time = GDK_CURRENT_TIME;
  enter->crossing.x = w / 2;
  enter->crossing.y = h / 2;
  enter->crossing.mode = GDK_CROSSING_NORMAL;
  enter->crossing.detail = GDK_NOTIFY_NONLINEAR;
  Dispatch(enter);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = NewEvent(type, window);
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = w / 2;
    ev->button.y = h / 2;
    ev->button.button = 1;
    ev->button.device = gdk_device_get_core_pointer();
    Dispatch(ev);
  }
  testsupport::PumpEvents();
}

// The widget that has the keyboard focus in its window.
inline bool IsFocus(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == widget;
}

// A key pressed and released in the window that holds `widget`, which gets the keyboard
// focus first; the window passes it to its focus widget as it does a real key.
inline void PressKey(GtkWidget* widget, guint keyval, guint state = 0) {
  if (!IsFocus(widget)) gtk_widget_grab_focus(widget);
  // Held so that a press that closes the dialog (Enter) leaves a window to look at.
  GtkWidget* top = (GtkWidget*)g_object_ref(gtk_widget_get_toplevel(widget));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(nullptr, keyval, &keys, &n) && n > 0)
    code = (guint16)keys[0].keycode;
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    if (!top->window) break;  // the press closed the window: no release reaches it
    GdkEvent* ev = NewEvent(type, top->window);
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = keyval;
    ev->key.state = state;
    ev->key.hardware_keycode = code;
    gunichar c = gdk_keyval_to_unicode(keyval);
    char buf[8] = {0};
    if (c >= 0x20 && c != 0x7f) g_unichar_to_utf8(c, buf);
    ev->key.string = g_strdup(buf);
    ev->key.length = (gint)strlen(buf);
    Dispatch(ev);
  }
  g_object_unref(top);
  testsupport::PumpEvents();
}

inline void Type(GtkWidget* widget, const std::string& text) {
  if (!IsFocus(widget)) gtk_widget_grab_focus(widget);
  if (GTK_IS_EDITABLE(widget)) gtk_editable_set_position(GTK_EDITABLE(widget), -1);
  for (unsigned char c : text) PressKey(widget, gdk_unicode_to_keyval(c));
}

inline std::string Text(GtkWidget* entry) {
  return gtk_entry_get_text(GTK_ENTRY(entry));
}

// The window manager's close request: WM_PROTOCOLS / WM_DELETE_WINDOW.
inline void CloseFromWindowManager(GtkWidget* window) {
  GdkEvent* ev = gdk_event_new(GDK_CLIENT_EVENT);
  ev->client.window = (GdkWindow*)g_object_ref(window->window);
  ev->client.send_event = TRUE;
  ev->client.message_type = gdk_atom_intern("WM_PROTOCOLS", FALSE);
  ev->client.data_format = 32;
  ev->client.data.l[0] = (long)gdk_x11_atom_to_xatom(gdk_atom_intern("WM_DELETE_WINDOW", FALSE));
  ev->client.data.l[1] = GDK_CURRENT_TIME;
  gdk_event_send_client_message(ev, GDK_WINDOW_XID(window->window));
  gdk_event_free(ev);
  gdk_flush();
  testsupport::PumpEvents(50);
}

// Records every outcome a dialog reports.
struct Outcomes {
  int count = 0;
  int last = -1;
  static void CB(uDialog*, uDialog::DialogStatus status, void* data) {
    Outcomes* o = (Outcomes*)data;
    o->count++;
    o->last = status;
  }
};

}  // namespace dialogtest

#endif
