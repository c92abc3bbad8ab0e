/* Starts a GTK program and measures, from the spawn, when its top-level X
 * window is shown and when it is first painted (its pixels are no longer one
 * plain colour), then after a settling time the memory of its whole process
 * tree (PSS and RSS from /proc/PID/smaps_rollup). Ends the tree and prints one
 * JSON line.
 *
 * Usage: paint_probe SETTLE_MS TIMEOUT_MS PROGRAM [ARGUMENT...]  (on $DISPLAY)
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Spawns a program in its own process group and watches the X server until one of its windows is
   shown and painted. main polls the window tree with find_window, then waits for damage events and
   lets painted look at the pixels after each batch. When that succeeds it sleeps for the settling
   time and adds up memory over process_tree. Success and failure after the spawn both pass through
   the same clean-up, and the JSON line is printed last. */
extern char **environ;

enum {
    WINDOW_POLL_US = 2000,
    /* GTK's hidden leader and helper windows are smaller than this. */
    MIN_WINDOW_SIDE = 100,
    /* Length of the arrays given to process_tree; processes beyond it are neither measured nor
       listed. */
    MAX_PROCESSES = 64,
    END_WAIT_MS = 5000,
};

static int x_errors;

/* Xlib's default handler ends the program on an error. Windows can vanish between being listed and
   being asked about, so errors must let the failed call return instead. */
static int ignore_x_error(Display *display, XErrorEvent *event) {
    (void)display;
    (void)event;
    ++x_errors;
    return 0;
}

/* The monotonic clock does not jump when the system time is set, so differences stay true. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    /* An interrupted nanosleep writes the time left into t, so the loop sleeps only the rest. */
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* The text goes into the JSON as it is, so it must hold no quotes or backslashes. */
static int fail(const char *text) {
    printf("{\"error\":\"%s\"}\n", text);
    return 1;
}

/* Gives -1 when the window has no usable pid property, which matches no spawned process. */
static long window_pid(Display *display, Window window, Atom pid_atom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != NULL && count == 1 && format == 32) {
        /* Xlib hands over 32-bit property items as C longs, even where a long has 64 bits, hence
           the cast. */
        pid = (long)*(unsigned long *)data;
    }
    if (data != NULL) XFree(data);
    return pid;
}

/* The shown top-level window of `pid`, searched through the window
 * manager's frames. */
static Window find_window(Display *display, Window parent, long pid, Atom pid_atom) {
    Window root, up, *children = NULL;
    unsigned int count = 0;
    Window found = None;
    /* Fails when the window has gone since it was listed; it then counts as holding nothing. */
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (window_pid(display, children[i], pid_atom) == pid &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width >= MIN_WINDOW_SIDE && attributes.height >= MIN_WINDOW_SIDE) {
            found = children[i];
        } else {
            /* Windows of other owners are searched as well as the program's own small or hidden
               ones, since a window manager's frame does not carry the program's pid. */
            found = find_window(display, children[i], pid, pid_atom);
        }
    }
    if (children != NULL) XFree(children);
    return found;
}

/* Whether the window shows more than one colour. */
static bool painted(Display *display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage *image =
        XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
    XSync(display, False);
    /* A window that cannot be read now counts as not painted yet, so the caller keeps waiting. */
    if (image == NULL) return false;
    bool varied = false;
    const unsigned long first = XGetPixel(image, 0, 0);
    if (image->bits_per_pixel == 32) {
        for (int y = 0; y < image->height && !varied; ++y) {
            const uint32_t *row = (const uint32_t *)(image->data + (size_t)y * (size_t)image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) {
                /* The top byte holds no colour and is masked off: 0xff0c0a13 and 0x000c0a13 count
                   as equal. */
                if ((row[x] & 0xffffffu) != (first & 0xffffffu)) {
                    varied = true;
                    break;
                }
            }
        }
    } else {
        /* Other pixel sizes go through XGetPixel, which is slower but knows the image's layout. */
        for (int y = 0; y < image->height && !varied; ++y) {
            for (int x = 0; x < image->width && !varied; ++x) varied = XGetPixel(image, x, y) != first;
        }
    }
    XDestroyImage(image);
    return varied;
}

static long parent_of(long pid) {
    char path[64], text[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *file = fopen(path, "r");
    if (file == NULL) return -1;
    const size_t read = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[read] = '\0';
    /* The name may hold spaces and parentheses: fields follow the last ')'. */
    const char *end = strrchr(text, ')');
    long parent = -1;
    char state;
    /* For "42 (a) b) S 7" the text after the last parenthesis is " S 7", which gives state S and
       parent 7. A process that has ended gives -1. */
    if (end == NULL || sscanf(end + 1, " %c %ld", &state, &parent) != 2) return -1;
    return parent;
}

/* `pid` and every process under it. */
static int process_tree(long pid, long *tree) {
    int size = 0;
    tree[size++] = pid;
    /* Scans /proc again until a pass adds nothing, because a child may be listed before its
       parent. If 30 is the child of 40 and 40 of the root, the first pass may add only 40 and the
       second then adds 30. */
    for (bool grew = true; grew && size < MAX_PROCESSES;) {
        grew = false;
        DIR *proc = opendir("/proc");
        if (proc == NULL) break;
        for (struct dirent *entry; (entry = readdir(proc)) != NULL && size < MAX_PROCESSES;) {
            char *end;
            const long candidate = strtol(entry->d_name, &end, 10);
            if (*end != '\0' || candidate <= 0) continue;
            bool known = false;
            for (int i = 0; i < size; ++i) known |= tree[i] == candidate;
            if (known) continue;
            const long parent = parent_of(candidate);
            for (int i = 0; i < size; ++i) {
                if (tree[i] == parent) {
                    tree[size++] = candidate;
                    grew = true;
                    break;
                }
            }
        }
        closedir(proc);
    }
    return size;
}

/* Adds to the caller's totals, which must start at 0; a process that has gone adds nothing. PSS
   splits shared pages among their users and can be summed, while the RSS sum counts a shared page
   once per process. */
static void memory_of(long pid, long *pss_kib, long *rss_kib) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
    FILE *file = fopen(path, "r");
    if (file == NULL) return;
    long value;
    while (fgets(line, sizeof line, file) != NULL) {
        if (sscanf(line, "Pss: %ld kB", &value) == 1) *pss_kib += value;
        if (sscanf(line, "Rss: %ld kB", &value) == 1) *rss_kib += value;
    }
    fclose(file);
}

static void name_of(long pid, char *name, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE *file = fopen(path, "r");
    name[0] = '\0';
    if (file == NULL) return;
    /* Cuts the name at the first newline, quote or backslash, so it can stand inside a JSON
       string. */
    if (fgets(name, (int)size, file) != NULL) name[strcspn(name, "\n\"\\")] = '\0';
    fclose(file);
}

/* Ends the program and everything it started; the probe is their subreaper,
 * so every one of them is reaped here. */
static void end_tree(pid_t pid) {
    long tree[MAX_PROCESSES];
    /* The tree is read before the first signal: once a parent dies its children move to the probe
       and can no longer be found under pid. */
    const int size = process_tree(pid, tree);
    /* A negative pid addresses the whole group. The loop after it also reaches descendants that
       moved to a group of their own. */
    kill(-pid, SIGTERM);
    for (int i = 0; i < size; ++i) kill((pid_t)tree[i], SIGTERM);
    const double deadline = now_ms() + END_WAIT_MS;
    for (;;) {
        const pid_t ended = waitpid(-1, NULL, WNOHANG);
        /* ECHILD means that no child is left, adopted ones included. */
        if (ended < 0 && errno == ECHILD) return;
        if (ended > 0) continue;
        if (now_ms() > deadline) {
            kill(-pid, SIGKILL);
            for (int i = 0; i < size; ++i) kill((pid_t)tree[i], SIGKILL);
            while (waitpid(-1, NULL, 0) > 0) {
            }
            return;
        }
        sleep_ms(10);
    }
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: paint_probe SETTLE_MS TIMEOUT_MS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const long settle_ms = atol(argv[1]);
    const double timeout_ms = atof(argv[2]);
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) return fail("cannot open the display");
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) return fail("no DAMAGE extension");
    XSetErrorHandler(ignore_x_error);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    /* Must come before the spawn, so orphans of the program pass to the probe and end_tree can
       wait for them. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    /* Group 0 gives the child a new group numbered like its own pid, which the kill(-pid) calls in
       end_tree rely on. */
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    const double start = now_ms();
    const int spawned = posix_spawn(&pid, argv[3], NULL, &attributes, argv + 3, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail("cannot start the program");

    const char *failure = NULL;
    double shown_ms = -1, painted_ms = -1;
    Window window = None;
    Damage damage = None;
    while (failure == NULL && painted_ms < 0) {
        if (now_ms() - start > timeout_ms) {
            failure = window == None ? "no window in time" : "no paint in time";
        } else if (waitpid(pid, NULL, WNOHANG) == pid) {
            /* The program is already reaped. Zero makes the clean-up below skip end_tree, where
               kill with pid 0 would hit the probe's own group. */
            pid = 0;
            failure = "the program ended";
        } else if (window == None) {
            window = find_window(display, DefaultRootWindow(display), pid, pid_atom);
            if (window == None) {
                usleep(WINDOW_POLL_US);
                continue;
            }
            shown_ms = now_ms() - start;
            /* Created before the first look at the pixels, so a paint that comes just after that
               look still raises an event. */
            damage = XDamageCreate(display, window, XDamageReportNonEmpty);
            XSync(display, False);
            if (painted(display, window)) painted_ms = now_ms() - start;
        } else {
            struct pollfd ready = {ConnectionNumber(display), POLLIN, 0};
            /* Waits at most 50 ms, so the time limit and the program's end are checked again even
               when nothing is drawn. */
            if (XPending(display) == 0 && poll(&ready, 1, 50) <= 0) continue;
            bool damaged = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                damaged |= event.type == damage_event + XDamageNotify;
            }
            if (!damaged) continue;
            /* This kind of damage reports only when its region stops being empty. Emptying it
               before the look means later drawing raises a new event. */
            XDamageSubtract(display, damage, None, None);
            if (painted(display, window)) painted_ms = now_ms() - start;
        }
    }

    long pss_kib = 0, rss_kib = 0;
    /* A program's comm name has at most 15 characters; with two quotes and a comma that makes 18,
       within the 20 allowed for each process. */
    char names[MAX_PROCESSES * 20] = "";
    if (failure == NULL) {
        sleep_ms(settle_ms);
        long tree[MAX_PROCESSES];
        const int size = process_tree(pid, tree);
        for (int i = 0; i < size; ++i) {
            char name[20];
            memory_of(tree[i], &pss_kib, &rss_kib);
            name_of(tree[i], name, sizeof name);
            snprintf(names + strlen(names), sizeof names - strlen(names), "%s\"%s\"", i ? "," : "", name);
        }
    }
    if (damage != None) XDamageDestroy(display, damage);
    XCloseDisplay(display);
    if (pid > 0) end_tree(pid);
    /* Reported only after the tree has ended, so a failed run leaves no program behind on the
       display. */
    if (failure != NULL) return fail(failure);
    printf("{\"window_ms\":%.1f,\"first_paint_ms\":%.1f,\"pss_kib\":%ld,\"rss_kib\":%ld,\"processes\":[%s]}\n",
           shown_ms, painted_ms, pss_kib, rss_kib, names);
    return 0;
}
