/*
 * Both functions pick their branch by comparing the operation's name with the names they know.
 * They keep no state: each call reads the live GTK window again. GTK works in logical pixels, so
 * sizes and positions are multiplied by the widget's integer scale factor on the way out.
 */
#include "platform/linux/window_ops_gtk.h"

#include <string>

namespace voxlet {

CommandResult window_query(GtkWidget* widget, std::string_view op)
{
    GtkWindow* window = GTK_WINDOW(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);
    // Before the widget is realized it has no GdkWindow; the empty state then makes isMinimized
    // answer false.
    GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
    if (op == "innerSize") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        // At scale 2, a logical size of 400 by 300 is answered as 800 by 600.
        return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
    }
    if (op == "outerPosition") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "scaleFactor")
        return scale;
    if (op == "isVisible")
        return static_cast<bool>(gtk_widget_get_visible(widget));
    if (op == "isMaximized")
        return static_cast<bool>(gtk_window_is_maximized(window));
    if (op == "isMinimized")
        return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (op == "isFocused")
        return static_cast<bool>(gtk_window_is_active(window));
    // GTK returns null when no title was set, and a std::string must not be built from null.
    if (op == "title")
        return std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    return nullptr;
}

void frame_action(GtkWidget* widget, std::string_view op)
{
    GtkWindow* window = GTK_WINDOW(widget);
    if (op == "minimize") {
        gtk_window_iconify(window);
    } else if (op == "toggleMaximize") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    } else if (op == "startDragging" && gtk_widget_get_visible(widget)) {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        int x = 0, y = 0;
        if (seat && gdk_seat_get_pointer(seat))
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        // The drag starts from the pointer's root-window position, or from 0, 0 when there is no
        // seat or pointer.
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    }
}

}  // namespace voxlet
