/* Records the X screen frame by frame while a screen change runs and tells,
 * for each distinct frame, what it shows: the screen it started from (the same
 * frame, or the window's place unchanged but for the pressed control's area,
 * where the control shows it is pressed or busy), a plain frame (a few flat colours: background
 * only; told with the colour at the screen's centre), a screen drawn over the full screen, or a
 * screen drawn in a part of it (another screen, or the old size). "Unchanged" allows the shading
 * of text edges that differs when the renderer draws a tile of the same screen again. Starts recording once the screen has
 * held still for a moment (or has not within a few seconds) and prints
 * "recording"; on a line on standard input ("stop"), or after a line "full MS
 * SETTLE" once a frame drawn over the full screen has been on it for SETTLE
 * milliseconds more (or MS milliseconds after the line, when none came), prints
 * one JSON line:
 * {"frames": [{"kind": "start"|"plain"|"full"|"part", "ms": MS[, "colour": "#rrggbb"]}, ...]}.
 *
 * Usage: frame_recorder WIDTH HEIGHT X Y W H [FOLDER [PX PY PW PH]]  (on
 * $DISPLAY; the screen's size, then the window's place at the start; each frame
 * after the first drawn in a part of the screen is kept in FOLDER as
 * frame-N.ppm when given, and the first frame as frame-0.ppm beside them; then
 * the pressed control's area on the screen)
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum {
    MAX_FRAMES = 256,
    /* A frame of background only has at most this many colours. */
    PLAIN_COLOURS = 4,
    /* A screen fills the full screen when every band of this many rows and columns holds more than flat colour. */
    BANDS = 4,
    /* The screen the recording starts from has held still this long: the last frames drawn before reach it late. */
    STILL_MS = 300,
    /* A screen that never holds still (a blinking caret) is recorded from after this long. */
    STILL_WAIT_MS = 10000,
    /* A tile of the same screen drawn again shades its text edges a little differently: the start's
     * screen is compared in squares of this many pixels, by their mean colour, ... */
    BLOCK = 4,
    /* ... which may differ by this much per channel (a line of text gone or moved differs by far more). */
    SHADING = 24,
};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static uint32_t pixel(const XImage *image, int x, int y) {
    return *(const uint32_t *)(image->data + (size_t)y * (size_t)image->bytes_per_line + (size_t)x * 4) & 0xffffffu;
}

static bool same(const XImage *a, const XImage *b) {
    return memcmp(a->data, b->data, (size_t)a->bytes_per_line * (size_t)a->height) == 0;
}

/* Whether the rectangle holds more than PLAIN_COLOURS colours. */
static bool drawn(const XImage *image, int x0, int y0, int x1, int y1) {
    uint32_t seen[PLAIN_COLOURS];
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const uint32_t colour = pixel(image, x, y);
            bool known = false;
            for (int i = 0; i < count && !known; ++i) known = seen[i] == colour;
            if (known) continue;
            if (count == PLAIN_COLOURS) return true;
            seen[count++] = colour;
        }
    }
    return false;
}

struct Place {
    int x, y, width, height;
};

static bool overlaps(struct Place a, struct Place b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/* Whether the square's mean colour is the start's, but for shading. */
static bool block_kept(const XImage *frame, const XImage *first, struct Place block) {
    long sums[3] = {0, 0, 0};
    for (int y = block.y; y < block.y + block.height; ++y) {
        for (int x = block.x; x < block.x + block.width; ++x) {
            const uint32_t now = pixel(frame, x, y), then = pixel(first, x, y);
            for (int channel = 0; channel < 3; ++channel) {
                sums[channel] += (long)((now >> (8 * channel)) & 0xff) - (long)((then >> (8 * channel)) & 0xff);
            }
        }
    }
    const long limit = (long)SHADING * block.width * block.height;
    return labs(sums[0]) <= limit && labs(sums[1]) <= limit && labs(sums[2]) <= limit;
}

/* The window's place at the start is unchanged but for the pressed control's area, and nothing is drawn outside it. */
static bool start_screen(const XImage *frame, const XImage *first, struct Place place, struct Place pressed) {
    const int right = place.x + place.width, bottom = place.y + place.height;
    for (int y = place.y; y < bottom; y += BLOCK) {
        for (int x = place.x; x < right; x += BLOCK) {
            const struct Place block = {x, y, x + BLOCK < right ? BLOCK : right - x, y + BLOCK < bottom ? BLOCK : bottom - y};
            if (!overlaps(block, pressed) && !block_kept(frame, first, block)) return false;
        }
    }
    return !drawn(frame, 0, 0, frame->width, place.y) && !drawn(frame, 0, place.y + place.height, frame->width, frame->height) &&
           !drawn(frame, 0, 0, place.x, frame->height) && !drawn(frame, place.x + place.width, 0, frame->width, frame->height);
}

static const char *kind_of(const XImage *frame, const XImage *first, struct Place place, struct Place pressed) {
    if (same(frame, first) || start_screen(frame, first, place, pressed)) return "start";
    const int width = frame->width, height = frame->height;
    if (!drawn(frame, 0, 0, width, height)) return "plain";
    /* A screen drawn at full size reaches every band of the screen, across and down. */
    for (int band = 0; band < BANDS; ++band) {
        const int x0 = width * band / BANDS, x1 = width * (band + 1) / BANDS;
        const int y0 = height * band / BANDS, y1 = height * (band + 1) / BANDS;
        if (!drawn(frame, x0, 0, x1, height) || !drawn(frame, 0, y0, width, y1)) return "part";
    }
    return "full";
}

/* The frame as a binary PPM picture, for a person to look at. */
static void save(const XImage *frame, const char *folder, int index) {
    char path[4096];
    snprintf(path, sizeof path, "%s/frame-%d.ppm", folder, index);
    FILE *file = fopen(path, "wb");
    if (file == NULL) return;
    fprintf(file, "P6\n%d %d\n255\n", frame->width, frame->height);
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            const uint32_t colour = pixel(frame, x, y);
            const unsigned char rgb[3] = {(unsigned char)(colour >> 16), (unsigned char)(colour >> 8), (unsigned char)colour};
            fwrite(rgb, 1, sizeof rgb, file);
        }
    }
    fclose(file);
}

int main(int argc, char **argv) {
    if (argc != 7 && argc != 8 && argc != 12) {
        fprintf(stderr, "usage: frame_recorder WIDTH HEIGHT X Y W H [FOLDER [PX PY PW PH]]\n");
        return 2;
    }
    const int width = atoi(argv[1]), height = atoi(argv[2]);
    struct Place place = {atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6])};
    struct Place pressed = {0, 0, 0, 0};
    if (argc == 12) pressed = (struct Place){atoi(argv[8]), atoi(argv[9]), atoi(argv[10]), atoi(argv[11])};
    if (pressed.x < place.x) {
        pressed.width -= place.x - pressed.x;
        pressed.x = place.x;
    }
    if (place.x < 0 || place.y < 0 || place.width <= 0 || place.height <= 0 || place.x + place.width > width ||
        place.y + place.height > height) {
        printf("{\"error\":\"the window's place is not on the screen\"}\n");
        return 1;
    }
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        printf("{\"error\":\"cannot open the display\"}\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const char *kinds[MAX_FRAMES];
    double times[MAX_FRAMES];
    uint32_t colours[MAX_FRAMES];
    int count = 0;
    XImage *first = XGetImage(display, root, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (first == NULL || first->bits_per_pixel != 32) {
        printf("{\"error\":\"cannot read the screen\"}\n");
        return 1;
    }
    for (double since = now_ms(), waited = since; now_ms() - since < STILL_MS && now_ms() - waited < STILL_WAIT_MS;) {
        XImage *frame = XGetImage(display, root, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (frame == NULL) continue;
        if (same(frame, first)) {
            XDestroyImage(frame);
        } else {
            XDestroyImage(first);
            first = frame;
            since = now_ms();
        }
    }
    const double start = now_ms();
    kinds[count] = "start";
    times[count++] = 0;
    printf("recording\n");
    fflush(stdout);
    /* Each frame is told as it comes: only the first and the previous one are kept. */
    XImage *previous = first;
    bool overflow = false, first_saved = false;
    /* After "full MS SETTLE", in ms since the start: when a full screen is given up on, and when the
     * recording ends once one came. */
    double full_by = -1, settle_ms = 0, stop_at = -1;
    for (;;) {
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (full_by < 0 && poll(&input, 1, 0) > 0) {
            char line[64] = "";
            double wait_ms = 0;
            if (fgets(line, sizeof line, stdin) == NULL || sscanf(line, "full %lf %lf", &wait_ms, &settle_ms) != 2) break;
            full_by = now_ms() - start + wait_ms;
        }
        if (full_by >= 0) {
            const double at = now_ms() - start;
            if (stop_at < 0 && strcmp(kinds[count - 1], "full") == 0) stop_at = at + settle_ms;
            if ((stop_at >= 0 && at > stop_at) || at > full_by) break;
        }
        XImage *frame = XGetImage(display, root, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (frame == NULL) continue;
        if (same(frame, previous)) {
            XDestroyImage(frame);
            continue;
        }
        if (count < MAX_FRAMES) {
            times[count] = now_ms() - start;
            kinds[count] = kind_of(frame, first, place, pressed);
            colours[count] = pixel(frame, width / 2, height / 2);
            if (argc >= 8 && strcmp(kinds[count], "part") == 0) {
                /* The operator's screen as it was before the press, beside each partly drawn frame. */
                if (!first_saved) save(first, argv[7], 0);
                first_saved = true;
                save(frame, argv[7], count);
            }
            ++count;
        } else {
            overflow = true;
        }
        if (previous != first) XDestroyImage(previous);
        previous = frame;
    }
    printf("{\"overflow\":%s,\"frames\":[", overflow ? "true" : "false");
    for (int i = 0; i < count; ++i) {
        printf("%s{\"kind\":\"%s\",\"ms\":%.1f", i ? "," : "", kinds[i], times[i]);
        if (strcmp(kinds[i], "plain") == 0) printf(",\"colour\":\"#%06x\"", (unsigned)colours[i]);
        printf("}");
    }
    printf("]}\n");
    if (previous != first) XDestroyImage(previous);
    XDestroyImage(first);
    XCloseDisplay(display);
    return 0;
}
