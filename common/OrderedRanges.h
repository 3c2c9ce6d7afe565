#pragma once
// Work on numbered pieces spread over threads, the results taken in order on the
// calling thread, with only a few pieces done ahead of the one taken last.

#include <functional>
#include <stdexcept>

namespace qkcli {

// Thrown by work to say that its worker cannot go on (its memory or buffers could not be
// had): the piece goes back to be done by another worker, and this worker stops.
struct WorkerUnavailable : std::runtime_error {
    WorkerUnavailable() : std::runtime_error("a worker could not go on") {}
};

// Runs work(worker, piece) for pieces 0..count-1 on up to threads threads (worker 0 to
// threads-1; worker 0 is the calling thread, and starts piece 0), at most window pieces
// ahead of those taken, and take(piece) in order, each once its work is done, on the
// thread that finds it next (never two at once); a piece's data can live in slot
// piece % window. A thread that
// cannot be started, or a worker other than 0 that throws WorkerUnavailable, leaves the
// pieces to the others. The first exception in piece order, of work or take, ends it: no
// further piece is started or taken, the threads are joined and it is rethrown on the
// calling thread. Returns the workers that ran to the end.
int runOrdered(int count, int threads, int window, const std::function<void(int worker, int piece)>& work,
               const std::function<void(int piece)>& take);

}  // namespace qkcli
