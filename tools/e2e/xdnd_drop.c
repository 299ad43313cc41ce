/* Drops files on an X window the way a file manager does (XDND, version 5,
 * "text/uri-list"), so that a Wine window that accepts files receives a real
 * WM_DROPFILES from Wine's X11 driver.
 *
 *   xdnd-drop WINDOW X Y URI...
 *
 * WINDOW is the X window id (decimal or 0x hex) of the top-level target,
 * X Y the root coordinates of the drop point. Exit 0 once the target sent
 * XdndFinished (or accepted and the drop was sent), 1 on a refusal, 2 on a
 * time-out. Build: clang -O2 -o xdnd-drop xdnd_drop.c -lX11
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static Display *display;
static Window source, target;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_leave, a_selection, a_copy, a_uri;

static void client_message(Atom type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &e);
  XFlush(display);
}

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Serves selection requests until an event of `type` arrives or the time runs out. */
static int wait_for(Atom type, XEvent *out, const char *uris, double seconds) {
  const double end = now_seconds() + seconds;
  for (;;) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == SelectionRequest) {
        XSelectionRequestEvent *r = &e.xselectionrequest;
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r->requestor;
        reply.xselection.selection = r->selection;
        reply.xselection.target = r->target;
        reply.xselection.time = r->time;
        reply.xselection.property = None;
        if (r->target == a_uri) {
          Atom property = r->property != None ? r->property : r->target;
          XChangeProperty(display, r->requestor, property, a_uri, 8, PropModeReplace,
                          (const unsigned char *)uris, (int)strlen(uris));
          reply.xselection.property = property;
        }
        XSendEvent(display, r->requestor, False, NoEventMask, &reply);
        XFlush(display);
      } else if (e.type == ClientMessage && e.xclient.message_type == type) {
        *out = e;
        return 1;
      }
    }
    if (now_seconds() > end) return 0;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(display), &fds);
    struct timeval tv = {0, 50000};
    select(ConnectionNumber(display) + 1, &fds, NULL, NULL, &tv);
  }
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: xdnd-drop WINDOW X Y URI...\n");
    return 64;
  }
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xdnd-drop: no display\n");
    return 64;
  }
  target = (Window)strtoul(argv[1], NULL, 0);
  const long x = strtol(argv[2], NULL, 10), y = strtol(argv[3], NULL, 10);
  size_t length = 1;
  for (int i = 4; i < argc; i++) length += strlen(argv[i]) + 2;
  char *uris = calloc(length, 1);
  for (int i = 4; i < argc; i++) {
    strcat(uris, argv[i]);
    strcat(uris, "\r\n");
  }

  a_aware = XInternAtom(display, "XdndAware", False);
  a_enter = XInternAtom(display, "XdndEnter", False);
  a_position = XInternAtom(display, "XdndPosition", False);
  a_status = XInternAtom(display, "XdndStatus", False);
  a_drop = XInternAtom(display, "XdndDrop", False);
  a_finished = XInternAtom(display, "XdndFinished", False);
  a_leave = XInternAtom(display, "XdndLeave", False);
  a_selection = XInternAtom(display, "XdndSelection", False);
  a_copy = XInternAtom(display, "XdndActionCopy", False);
  a_uri = XInternAtom(display, "text/uri-list", False);

  source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, a_selection, source, CurrentTime);

  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char *aware = NULL;
  if (XGetWindowProperty(display, target, a_aware, 0, 1, False, XA_ATOM, &type, &format, &items, &rest, &aware) !=
          Success || items == 0) {
    fprintf(stderr, "xdnd-drop: window 0x%lx is not XdndAware\n", (unsigned long)target);
    return 1;
  }
  XFree(aware);

  XEvent e;
  client_message(a_enter, 5L << 24, (long)a_uri, 0, 0);
  client_message(a_position, 0, (x << 16) | (y & 0xFFFF), CurrentTime, (long)a_copy);
  if (!wait_for(a_status, &e, uris, 10)) {
    fprintf(stderr, "xdnd-drop: no XdndStatus\n");
    return 2;
  }
  if (!(e.xclient.data.l[1] & 1)) {
    fprintf(stderr, "xdnd-drop: the target refused the drop\n");
    client_message(a_leave, 0, 0, 0, 0);
    return 1;
  }
  client_message(a_drop, 0, CurrentTime, 0, 0);
  if (!wait_for(a_finished, &e, uris, 10)) {
    fprintf(stderr, "xdnd-drop: no XdndFinished\n");
    return 2;
  }
  printf("dropped\n");
  XCloseDisplay(display);
  return 0;
}
