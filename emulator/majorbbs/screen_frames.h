// The console's frames for its front ends, taken by the host's loop at the
// end of every turn. Internal to MAJORBBS.
#pragma once

namespace emu {

// Hands the front ends the screen when it changed since their last frame
// and a frame interval has passed; asks the loop to wake for what is left.
void serve_screen_watchers();

}  // namespace emu
