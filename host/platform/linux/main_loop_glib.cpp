// The UI thread on Linux is the GLib main loop that GTK runs.

#include "platform/main_loop.h"

#include <glib.h>

namespace voxlet {

namespace {

using Function = std::function<void()>;

gboolean run_once(gpointer data)
{
    (*static_cast<Function*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<Function*>(data); }

}  // namespace

void post_to_main(std::function<void()> function)
{
    // Sources of one priority run in the order they were added, so what one thread posts
    // arrives in order. The heap copy is owned by the source.
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_once, new Function(std::move(function)), &destroy);
}

void run_after(std::chrono::milliseconds delay, std::function<void()> function)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &run_once, new Function(std::move(function)), &destroy);
}

}  // namespace voxlet
