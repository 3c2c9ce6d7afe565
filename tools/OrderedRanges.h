#pragma once
// Work on numbered pieces spread over threads, the results taken in order on the
// calling thread, with only a few pieces done ahead of the one taken last.

#include <functional>

namespace qkcli {

// Runs work(worker, piece) for pieces 0..count-1 on threads threads (worker 0 to
// threads-1), at most window pieces ahead of those taken, and take(piece) in order, each
// once its work is done, on the thread that finds it next (never two at once); a
// piece's data can live in slot piece % window. The calling thread waits for the last.
// The first exception in piece order, of work or take, ends it: no further piece is
// started or taken, the threads are joined and it is rethrown on the calling thread.
void runOrdered(int count, int threads, int window, const std::function<void(int worker, int piece)>& work,
                const std::function<void(int piece)>& take);

}  // namespace qkcli
