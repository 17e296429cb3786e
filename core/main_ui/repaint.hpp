// The main window's repaint request as background work sees it: a slot that
// the window's creator fills once with a callable asking the GUI toolkit to
// draw again, and a request that does nothing while the slot is empty (in
// processes without a main window, or before it exists).
#pragma once

#include <functional>

namespace main_ui {

// Fills the slot; false (the callable dropped) when it was already filled.
bool gui_context_ayarla(std::function<void()> repaint);

// Asks the main window to repaint; nothing while the slot is empty. Safe
// from any thread.
void repaint_callback();

}  // namespace main_ui
