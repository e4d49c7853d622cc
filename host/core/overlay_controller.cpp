/*
 * Turns show and idle events into hook calls, with a shared generation counter that lets each show
 * outdate the hides scheduled before it.
 */
#include "core/overlay_controller.h"

namespace voxlet {

OverlayController::OverlayController(std::atomic<std::uint64_t>& generation, Hooks hooks)
    : m_generation(generation),
      m_hooks(std::move(hooks))
{ }

void OverlayController::show()
{
    m_generation.fetch_add(1);
    if (m_hooks.show)
        m_hooks.show();
}

void OverlayController::flow_idle() { hide_after(k_hide_delay); }

void OverlayController::show_message()
{
    // Comes first because it bumps the counter; a hide scheduled before it would already be
    // outdated.
    show();
    hide_after(k_message_time);
}

void OverlayController::hide_after(std::chrono::milliseconds delay)
{
    std::uint64_t seen = m_generation.load();
    m_hooks.after(delay, [this, seen] {
        if (m_generation.load() == seen && m_hooks.hide)
            m_hooks.hide();
    });
}

}  // namespace voxlet
