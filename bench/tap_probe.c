/* Taps the real X screen and times what the customer sees: moves the pointer
 * to a point, lets hover effects settle, reads a region of the screen, then
 * presses and releases the primary button (XTEST) and polls the region until
 * it has stayed the same for a while after its last change. Prints one JSON
 * line: the click's wall-clock time (to line up with times the page takes)
 * and the milliseconds from the click to each frame that changed the region
 * (a tap may dim the card before its count changes).
 *
 * Usage: tap_probe X Y REGION_X REGION_Y REGION_WIDTH REGION_HEIGHT TIMEOUT_MS  (on $DISPLAY)
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <errno.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
    /* Long enough for the card's hover transition to end before the baseline is read. */
    HOVER_SETTLE_MS = 250,
    POLL_INTERVAL_US = 500,
    /* The region is taken as settled once it stays the same this long after a change. */
    SETTLED_MS = 400,
    MAX_CHANGES = 32,
    PRIMARY_BUTTON = 1,
};

static double clock_ms(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void sleep_us(long us) {
    struct timespec t = {us / 1000000, (us % 1000000) * 1000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static int fail(const char *text) {
    printf("{\"error\":\"%s\"}\n", text);
    return 1;
}

/* The region's pixels, or NULL. */
static XImage *grab(Display *display, int x, int y, unsigned width, unsigned height) {
    return XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
}

static bool same(const XImage *a, const XImage *b) {
    for (int y = 0; y < a->height; ++y) {
        if (memcmp(a->data + (size_t)y * (size_t)a->bytes_per_line, b->data + (size_t)y * (size_t)b->bytes_per_line,
                   (size_t)a->width * (size_t)(a->bits_per_pixel / 8)) != 0) {
            return false;
        }
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: tap_probe X Y REGION_X REGION_Y REGION_WIDTH REGION_HEIGHT TIMEOUT_MS\n");
        return 2;
    }
    const int x = atoi(argv[1]), y = atoi(argv[2]);
    const int region_x = atoi(argv[3]), region_y = atoi(argv[4]);
    const int region_width = atoi(argv[5]), region_height = atoi(argv[6]);
    const double timeout_ms = atof(argv[7]);
    if (region_width <= 0 || region_height <= 0) return fail("empty region");
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) return fail("cannot open the display");
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return fail("no XTEST extension");

    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    sleep_us(HOVER_SETTLE_MS * 1000L);
    XImage *before = grab(display, region_x, region_y, (unsigned)region_width, (unsigned)region_height);
    if (before == NULL || before->bits_per_pixel % 8 != 0) return fail("cannot read the region");

    XTestFakeButtonEvent(display, PRIMARY_BUTTON, True, CurrentTime);
    XTestFakeButtonEvent(display, PRIMARY_BUTTON, False, CurrentTime);
    XSync(display, False);
    const double clicked = clock_ms(CLOCK_MONOTONIC);
    const double clicked_wall = clock_ms(CLOCK_REALTIME);
    double changes[MAX_CHANGES];
    int changed = 0;
    for (;;) {
        const double elapsed = clock_ms(CLOCK_MONOTONIC) - clicked;
        if (elapsed > timeout_ms || changed == MAX_CHANGES) break;
        if (changed > 0 && elapsed - changes[changed - 1] > SETTLED_MS) break;
        XImage *now = grab(display, region_x, region_y, (unsigned)region_width, (unsigned)region_height);
        if (now != NULL) {
            if (!same(before, now)) {
                changes[changed++] = clock_ms(CLOCK_MONOTONIC) - clicked;
                XDestroyImage(before);
                before = now;
            } else {
                XDestroyImage(now);
            }
        }
        sleep_us(POLL_INTERVAL_US);
    }
    XDestroyImage(before);
    XCloseDisplay(display);
    if (changed == 0) return fail("the region did not change in time");
    printf("{\"click_epoch_ms\":%.3f,\"changes_ms\":[", clicked_wall);
    for (int i = 0; i < changed; ++i) printf("%s%.2f", i ? "," : "", changes[i]);
    printf("]}\n");
    return 0;
}
