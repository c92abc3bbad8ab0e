/* The reference window: GTK 3 + WebKitGTK showing one small static page from
 * a custom scheme, with the terminal's window size, colours and persistent
 * website data, and nothing else (no bridge, no commands, no policy).
 *
 * Usage: bare_window [WIDTH HEIGHT]  (compositing as the program chooses it:
 * QUOLVANE_COMPOSITING=on|off, else the display's GL renderer)
 *        bare_window --compositing  (prints the mode the program picks here: on or off) */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Opens one undecorated GTK window whose web view loads a page compiled into the program. main
   registers the app scheme on a web context with its own data and cache folders before the view
   starts loading, so the request for index.html lands in serve, which answers from PAGE. The
   compositing policy comes through bare_compositing_policy, which also applies it; with
   --compositing it is printed and main returns before making a window. Destroying the window ends
   the main loop. */
enum { WINDOW_WIDTH = 1080, WINDOW_HEIGHT = 900 };
WebKitHardwareAccelerationPolicy bare_compositing_policy(void);

/* GDK wants channels from 0 to 1. The bytes 12, 10, 19 are #0c0a13, the page's own background, so
   the two must change together. */
static const GdkRGBA BACKGROUND = {12 / 255.0, 10 / 255.0, 19 / 255.0, 1.0};

static const char PAGE[] =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"UTF-8\"><title>Quolvane Orvix</title><style>"
    ":root{color-scheme:dark;background:#0c0a13;color:#f4f2fa;font-family:system-ui,'DejaVu Sans',sans-serif}"
    "body{margin:0}"
    "main{min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;"
    "gap:.75rem;text-align:center}"
    "h1{margin:0;font-size:2.5rem;font-weight:700}p{margin:0;font-size:1.125rem;color:#c9c4da}"
    "</style></head><body><main><h1>Quolvane Orvix</h1><p>La terminal est\xc3\xa1 lista.</p></main></body></html>";

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
    (void)unused;
    /* Only the path is compared; the host part of the address plays no role. */
    if (strcmp(webkit_uri_scheme_request_get_path(request), "/index.html") != 0) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    /* The size leaves out the string's closing NUL. The stream reads PAGE in place, and no free
       function is given because PAGE is static. */
    GInputStream *stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
    g_object_unref(stream);
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    /* gtk_init has already taken GTK's own options out of argc, so the counts tested here and
       below are of what remains. */
    if (argc == 2 && strcmp(argv[1], "--compositing") == 0) {
        puts(bare_compositing_policy() == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "off" : "on");
        return 0;
    }

    char *data = g_build_filename(g_get_user_data_dir(), "bare-window", NULL);
    char *cache = g_build_filename(g_get_user_cache_dir(), "bare-window", NULL);
    WebKitWebsiteDataManager *manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
    /* The context keeps its own reference to the manager, so this one can go. */
    g_object_unref(manager);
    g_free(data);
    g_free(cache);
    webkit_web_context_register_uri_scheme(context, "app", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    const int width = argc == 3 ? atoi(argv[1]) : WINDOW_WIDTH;
    const int height = argc == 3 ? atoi(argv[2]) : WINDOW_HEIGHT;
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    /* atoi gives 0 for text that is no number, and sizes of 0 or less fall back to the default:
       "abc 700" opens 1080 by 700. */
    gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : WINDOW_WIDTH, height > 0 ? height : WINDOW_HEIGHT);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget *view = webkit_web_view_new_with_context(context);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     bare_compositing_policy());
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &BACKGROUND);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
    gtk_widget_show_all(window);

    gtk_main();
    g_object_unref(context);
    return 0;
}
