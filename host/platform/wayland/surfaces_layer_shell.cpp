// Our two windows that must never take the focus, as layer-shell surfaces (gtk-layer-shell):
// the pill on the top layer, and the parked console far below every window.

#include <gtk-layer-shell.h>

#include "platform/wayland/wayland_layer.h"

namespace voxlet::wayland {

namespace {

// An empty input region lets every click through. It must be set once the surface is mapped:
// set at realize or on the widget it reached the compositor as "no region" (all input taken).
gboolean pass_clicks_through(GtkWidget* widget, GdkEvent*, gpointer)
{
    if (GdkWindow* window = gtk_widget_get_window(widget)) {
        cairo_region_t* nothing = cairo_region_create();
        gdk_window_input_shape_combine_region(window, nothing, 0, 0);
        cairo_region_destroy(nothing);
    }
    return FALSE;
}

// The parked console's size: one pixel is enough for the compositor to keep drawing it (so the
// page's animation frames and timers keep their rate), and it sits under every window.
constexpr int k_parked_size = 1;

}  // namespace

void make_pill_surface(GtkWindow* window, int width, int height, int bottom_margin)
{
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "voxlet-pill");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom_margin);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_exclusive_zone(window, -1);
    // Without a size request a layer surface is never drawn.
    gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    g_signal_connect(window, "map-event", G_CALLBACK(pass_clicks_through), nullptr);
}

bool make_parking_surface(GtkWindow* window)
{
    if (!gtk_layer_is_supported())
        return false;
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "voxlet-console");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_BACKGROUND);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_window_set_default_size(window, k_parked_size, k_parked_size);
    gtk_widget_set_size_request(GTK_WIDGET(window), k_parked_size, k_parked_size);
    gtk_widget_set_opacity(GTK_WIDGET(window), 0.0);
    g_signal_connect(window, "map-event", G_CALLBACK(pass_clicks_through), nullptr);
    return true;
}

}  // namespace voxlet::wayland
