#include "tools/OrderedRanges.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qkcli {

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable startable;  // a slot came free, or stop
    std::condition_variable finished;   // a piece was done
    int next = 0;                       // the piece to start next
    int taken = 0;                      // pieces taken so far
    bool stop = false;
    std::vector<int> doneIn;            // by slot: the piece done there, -1 for none
    std::vector<std::exception_ptr> failure;
};

// Joins the threads however the calling thread leaves.
struct Joiner {
    Shared& shared;
    std::vector<std::thread>& threads;
    ~Joiner() {
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.stop = true;
        }
        shared.startable.notify_all();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

}  // namespace

void runOrdered(int count, int threads, int window, const std::function<void(int, int)>& work,
                const std::function<void(int)>& take) {
    if (count <= 0) return;
    if (threads < 1) threads = 1;
    if (window < threads) window = threads;
    Shared shared;
    shared.doneIn.assign(static_cast<std::size_t>(window), -1);
    shared.failure.resize(static_cast<std::size_t>(window));

    const auto worker = [&](int id) {
        for (;;) {
            int piece;
            {
                std::unique_lock<std::mutex> lock(shared.mutex);
                shared.startable.wait(lock, [&] {
                    return shared.stop || shared.next >= count || shared.next < shared.taken + window;
                });
                if (shared.stop || shared.next >= count) return;
                piece = shared.next++;
            }
            std::exception_ptr failed;
            try {
                work(id, piece);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                const std::size_t slot = static_cast<std::size_t>(piece % window);
                shared.doneIn[slot] = piece;
                shared.failure[slot] = failed;
                // A failed piece ends the work: the pieces after it are not needed.
                if (failed) shared.stop = true;
            }
            shared.finished.notify_one();
        }
    };

    std::vector<std::thread> pool;
    Joiner joiner{shared, pool};
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);

    for (int piece = 0; piece < count; ++piece) {
        const std::size_t slot = static_cast<std::size_t>(piece % window);
        std::exception_ptr failed;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.finished.wait(lock, [&] { return shared.doneIn[slot] == piece; });
            failed = shared.failure[slot];
        }
        if (failed) std::rethrow_exception(failed);
        take(piece);
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.taken = piece + 1;
        }
        shared.startable.notify_all();
    }
}

}  // namespace qkcli
