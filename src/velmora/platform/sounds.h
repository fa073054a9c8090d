// Event sounds from the freedesktop sound theme; silent where no sound device or theme exists.
#pragma once

namespace velmora {

// The "something finished" sound (the theme's "complete").
void playGlassSound();
// The "nothing to do" alert (the theme's "bell").
void playBeep();

}  // namespace velmora
