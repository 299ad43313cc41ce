/* The X server's own root-window read, the reference of the capture
 * benchmark: XGetImage of the whole root window as a ZPixmap (32-bit BGRX
 * on this server), repeated. Prints the mean and minimum milliseconds.
 *   x_root_read <iterations>   (DISPLAY names the server) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
    int iterations = argc > 1 ? atoi(argv[1]) : 30;
    Display *display = XOpenDisplay(NULL);
    if (!display || iterations < 1) return 1;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XDestroyImage(XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
    double total = 0, best = 1e9;
    for (int i = 0; i < iterations; ++i) {
        double start = now_ms();
        XImage *image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        double ms = now_ms() - start;
        if (!image) return 1;
        XDestroyImage(image);
        total += ms;
        if (ms < best) best = ms;
    }
    printf("x_root_read_ms=%.3f x_root_read_min_ms=%.3f size=%dx%d\n", total / iterations, best, attributes.width,
           attributes.height);
    XCloseDisplay(display);
    return 0;
}
