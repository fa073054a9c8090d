// The studio's work on photo files off the main thread (decoding, scaling, encoding, writing) and
// the steps that bring its results back to the main thread, in the order they are ready.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace velmora {

// The background threads file work runs on, each taking its work first in, first out:
// `selection` reads the selected photo's images, `imports` brings photos in and puts results on
// the clipboard, `thumbnails` makes film-strip thumbnails. Apart, so that a long import or a
// library of large thumbnails never holds up showing the photo the user picked.
enum class Lane { selection, imports, thumbnails };

class FileWork {
public:
    using Step = std::function<void()>;
    // Hands a step to the main thread; may be called any number of times by one work.
    using Emit = std::function<void(Step)>;

    // Steps run on `owner`'s thread (the main thread) and never once the owner is gone.
    explicit FileWork(QObject* owner);
    ~FileWork();
    FileWork(const FileWork&) = delete;
    FileWork& operator=(const FileWork&) = delete;

    // Runs the work on its lane. Each step it emits runs on the main thread after the steps
    // emitted before it, by this or any other work. An exception ends the work; what it
    // emitted until then still runs.
    void run(Lane lane, std::function<void(const Emit&)> work);

    // Blocks until every work has finished, running the steps as they come due, and the steps'
    // own work too: for the command-line modes and tests, which have no window to keep answering.
    void finish();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Lets go of what is held on a background thread of its own: freeing a photo's gigabytes takes
// the kernel a tenth of a second and more, which the main thread does not wait for, and no other
// work queues in front of it, so the memory is free again within moments.
void releaseInBackground(std::shared_ptr<const void> held);

// Blocks until every lane has run the work posted to it so far, whatever studio posted it (one
// that is gone included): a process that ends without calling exit's handlers needs no such wait,
// but one that does (a test program) must not end in the middle of a decode.
void waitForFileWorkLanes();

}  // namespace velmora
