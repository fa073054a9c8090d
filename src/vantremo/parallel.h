// One persistent pool of worker threads, sized once for the process, that every parallel loop
// shares instead of starting threads of its own.
#pragma once

#include <cstddef>
#include <functional>

namespace vantremo {

// The threads a loop runs on, the calling thread included: the machine's hardware threads.
int parallelThreads();

// Runs body(begin, end) over [0, count) in chunks of at least `grain` items, on the pool and the
// calling thread, and returns when every chunk is done. Chunks are handed out as threads come
// free, so a busy core slows only its own chunks. A call made while the pool already runs a loop
// (from inside a body, or from a second thread) runs serially on its own thread.
void parallelFor(std::size_t count, std::size_t grain,
                 const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace vantremo
