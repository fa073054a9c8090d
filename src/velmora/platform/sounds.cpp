#include "velmora/platform/sounds.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

#include <mutex>

namespace velmora {

namespace {

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// One context for the process, opened on first use; null when no sound system can be reached.
ca_context* context() {
    static ca_context* shared = [] {
        // libcanberra falls back to ALSA, whose default error handler writes several lines to
        // standard error on a machine without a sound card. A missing device stays silent, as
        // every other sound failure does; where a device exists, the sound plays as before.
        snd_lib_error_set_handler(&ignoreAlsaError);
        ca_context* c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS) return static_cast<ca_context*>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Velmora", nullptr);
        return c;
    }();
    return shared;
}

void play(const char* eventId, const char* description) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (ca_context* c = context())
        ca_context_play(c, 0, CA_PROP_EVENT_ID, eventId, CA_PROP_EVENT_DESCRIPTION, description,
                        nullptr);
}

}  // namespace

void playGlassSound() {
    play("complete", "4x image copied");
}
void playBeep() {
    play("bell", "Nothing to paste");
}

}  // namespace velmora
