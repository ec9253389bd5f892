#include "client/browser/main_thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace morvel::cef {

namespace {
// How long one pass of the queue may hold the main loop. Tasks posted faster
// than they run (a flood of pushes) must not keep windows from handling input
// and repainting.
constexpr std::chrono::milliseconds drain_slice{10};
}  // namespace

struct main_thread_t::impl {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;
  bool stopped = false;
  bool running_task = false;  // a drained task is running (main thread only)

  // Runs what is queued in order, tasks posted meanwhile included, for up to
  // one slice; what is left runs in a pass a millisecond later, so that the
  // events, redraws and engine work that waited get a loop iteration first.
  // (At a low priority instead, a busy source of higher priority could starve
  // the queue for good.)
  static gboolean drain(gpointer data) {
    auto& holder = *static_cast<std::shared_ptr<impl>*>(data);
    auto& self = *holder;
    const auto until = std::chrono::steady_clock::now() + drain_slice;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(self.mutex);
        if (self.queue.empty() || self.stopped) {
          self.scheduled = false;
          return G_SOURCE_REMOVE;
        }
        if (std::chrono::steady_clock::now() >= until) {
          attach(holder, g_timeout_source_new(1));  // still scheduled
          return G_SOURCE_REMOVE;
        }
        task = std::move(self.queue.front());
        self.queue.pop_front();
      }
      self.running_task = true;
      task();
      self.running_task = false;
    }
  }

  static void attach(const std::shared_ptr<impl>& self, GSource* source) {
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &impl::drain, new std::shared_ptr<impl>(self),
                          [](gpointer p) { delete static_cast<std::shared_ptr<impl>*>(p); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
};

main_thread_t::main_thread_t() : impl_(std::make_shared<impl>()) {}

main_thread_t::~main_thread_t() { stop(); }

bool main_thread_t::on_thread() const { return std::this_thread::get_id() == impl_->owner; }

void main_thread_t::post(std::function<void()> task) {
  if (!task) return;
  bool schedule = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->queue.push_back(std::move(task));
    schedule = !impl_->scheduled;
    impl_->scheduled = true;
  }
  if (schedule) impl::attach(impl_, g_idle_source_new());
}

void main_thread_t::run_in_order(std::function<void()> task) {
  if (!task) return;
  if (on_thread() && !impl_->running_task) {
    bool nothing_waiting = false;
    {
      std::lock_guard lock(impl_->mutex);
      nothing_waiting = impl_->queue.empty() && !impl_->stopped;
    }
    if (nothing_waiting) {
      task();
      return;
    }
  }
  post(std::move(task));
}

namespace {
struct waiter_t {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool ran = false;
};
}  // namespace

bool main_thread_t::call(const std::function<void()>& task) {
  if (on_thread()) {
    task();
    return true;
  }
  auto waiter = std::make_shared<waiter_t>();
  // The guard object releases the caller even when the task is dropped unrun.
  struct release_t {
    explicit release_t(std::shared_ptr<waiter_t> waiter) : w(std::move(waiter)) {}
    release_t(const release_t&) = delete;
    std::shared_ptr<waiter_t> w;
    ~release_t() {
      std::lock_guard lock(w->mutex);
      w->done = true;
      w->done_cv.notify_all();
    }
  };
  auto release = std::make_shared<release_t>(waiter);
  post([release, &task] {
    task();
    release->w->ran = true;
  });
  release.reset();
  std::unique_lock lock(waiter->mutex);
  waiter->done_cv.wait(lock, [&] { return waiter->done; });
  return waiter->ran;
}

void main_thread_t::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    dropped.swap(impl_->queue);
  }
  // Destroying the tasks outside the lock releases their waiters.
}

}  // namespace morvel::cef
