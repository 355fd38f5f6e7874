// GTK may only be touched from the main thread. These helpers move work there.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace pellum {

// Records the calling thread as the main thread; call once at start-up.
void mark_main_thread();
bool on_main_thread();

// Runs fn on the main loop without waiting.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its result: directly when already
// there, otherwise the calling (worker) thread blocks while the loop runs it.
template <class Fn>
auto run_on_main(Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

// For a worker thread: starts work on the main loop that answers later (a
// dialog waiting for the person) and waits for the answer, while the loop
// goes on running everything else. `start` runs on the main thread and gets
// the function to call, once, with the answer. The main thread itself cannot
// wait like this; it starts such work and answers from the callback instead.
template <class R>
R await_main_loop(std::function<void(std::function<void(R)>)> start) {
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main(
      [promise, start = std::move(start)] { start([promise](R answer) { promise->set_value(std::move(answer)); }); });
  return future.get();
}

}  // namespace pellum
