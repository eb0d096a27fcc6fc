#pragma once
// The hand-over between a display caller and the render thread for one image: completed once
// the image's samples are in the texture (or its upload failed, or the task was dropped
// unrun), so that the caller may reuse the image's memory before the redraw. One per upload,
// never shared between callers: a caller wakes for its own image, not for another's.

#include <condition_variable>
#include <exception>
#include <mutex>

namespace zolvo {

class UploadCompletion {
public:
    // The first call counts; null for success, else the failure the caller gets.
    void Complete(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            this->failure = std::move(failure);
        }
        signal.notify_all();
    }
    // Blocks until Complete, then rethrows a failure.
    void Wait() {
        std::unique_lock lock(mutex);
        signal.wait(lock, [this] { return done; });
        if (failure) std::rethrow_exception(failure);
    }

private:
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
    std::exception_ptr failure;
};

}  // namespace zolvo
