#include "velmora/platform/sounds.h"

#include <canberra.h>

#include <mutex>

namespace velmora {

namespace {

// One context for the process, opened on first use; null when no sound system can be reached.
ca_context* context() {
    static ca_context* shared = [] {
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
