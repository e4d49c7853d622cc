#pragma once

// Owning handles for the GLib, GObject and Xlib objects the Linux layer holds, so each is
// released exactly once whatever path leaves the scope.

#include <memory>

#include <X11/Xlib.h>
#include <glib-object.h>
#include <glib.h>

namespace voxlet {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectHandle = std::unique_ptr<T, GObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantHandle = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayClose>;

struct XFreeData {
    void operator()(void* data) const { XFree(data); }
};
template <typename T> using XHandle = std::unique_ptr<T, XFreeData>;

}  // namespace voxlet
