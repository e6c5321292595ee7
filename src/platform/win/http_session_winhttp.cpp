// The Session of the Windows build: each exchange runs as one blocking WinHTTP exchange on a
// thread of its own. The receivers are called only on the thread that calls run(), as the
// libcurl session calls them: a worker hands its head over and waits for the receiver's answer,
// and hands each body piece over while it reads the next, so a receiver never runs concurrently
// with its owner.
//
// The time limits and the low-speed rule are kept here, on the run() thread, from what each
// worker reports as it goes: WinHTTP's own time-outs restart with every byte, so a server that
// sends one byte a second would hold a blocking call for ever. An exchange that runs out is
// handed out as failed at once; its worker is told to stop its blocking call and is left to
// end on its own, touching nothing but what it shares with the session.
//
// Every wait is on the system's own lock and condition variable (slim_lock.hpp).
#include <windows.h>

#include <algorithm>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http_session.hpp"
#include "platform/low_speed_rule.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/slim_lock.hpp"
#include "platform/win/winhttp_exchange.hpp"

namespace nk::platform::http {
namespace {

using Clock = std::chrono::steady_clock;
using win::SlimCondition;
using win::SlimLock;

// The bytes all exchanges together may receive: a bucket that refills at the cap, holding at
// most one second's worth; a taker may run it into debt and then waits that debt off.
class TokenBucket {
 public:
  explicit TokenBucket(std::uint64_t rate) : rate_(static_cast<double>(rate)), tokens_(rate_), last_(Clock::now()) {}

  std::uint64_t rate() const { return static_cast<std::uint64_t>(rate_); }

  bool take(std::size_t size, const std::function<bool()>& stop) {
    Clock::time_point until;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      tokens_ = std::min(rate_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
      last_ = now;
      tokens_ -= static_cast<double>(size);
      until = now + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(tokens_ < 0 ? -tokens_ / rate_ : 0.0));
    }
    while (Clock::now() < until) {
      if (stop()) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      ::Sleep(static_cast<DWORD>(std::clamp<long long>(left, 1, 20)));
    }
    return true;
  }

 private:
  SlimLock mutex_;
  const double rate_;
  double tokens_;
  Clock::time_point last_;
};

// One exchange, shared by its worker and the run() thread; all but `id` and `receiver` under
// Shared::mutex.
struct Exchange {
  std::uint64_t id = 0;
  Receiver* receiver = nullptr;
  bool ended = false;  // handed out (or aborted) by the session: the worker only winds down
  bool worker_done = false;
  win::Handle worker;  // the worker thread, for cancelling its blocking call

  // What the worker has reported, for the limits.
  bool head_delivered = false;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  bool held = false;  // waiting for the rate cap
  std::chrono::milliseconds body_time_limit{0};
  Clock::time_point phase_start;
  Clock::time_point deadline;
  LowSpeedWatch low_speed;

  // Receiver calls handed over and not yet answered, and the first failed answer.
  int pending = 0;
  std::optional<std::string> receiver_failure;
  std::optional<BodyAction> action;

  std::string timeout_text(Clock::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - phase_start).count();
    if (head_delivered && content_length) {
      return fmt::format("Operation timed out after {} milliseconds with {} out of {} bytes received", elapsed,
                         received, *content_length);
    }
    return fmt::format("Operation timed out after {} milliseconds with {} bytes received", elapsed, received);
  }
};

// A step the run() thread takes for a worker: a receiver call, or the end.
struct Event {
  std::shared_ptr<Exchange> exchange;
  std::function<Status(Receiver&)> call;
  std::optional<winhttp::ExchangeOutcome> outcome;
};

struct Shared {
  SlimLock mutex;
  SlimCondition wake;      // the run() thread waits on it
  SlimCondition answered;  // workers wait on it
  std::deque<Event> events;
  bool closed = false;
  bool woken = false;  // Session::wake was called since run last looked
};

// Ends the worker's blocking call, where the system allows it; the worker then sees `ended`.
void cancel_worker(const Exchange& exchange) {
  if (!exchange.worker_done && exchange.worker.valid()) ::CancelSynchronousIo(exchange.worker.get());
}

}  // namespace

struct Session::Impl {
  Options options;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<TokenBucket> bucket;
  std::map<std::uint64_t, std::shared_ptr<Exchange>> exchanges;
  // Ended by the session while their workers were still inside WinHTTP: cancelled again on each
  // run until they are out, as a cancel that comes between two calls finds nothing to end.
  std::vector<std::shared_ptr<Exchange>> lingering;

  // Under the shared lock. A worker waiting for an answer goes on at once.
  void end(const std::shared_ptr<Exchange>& exchange) {
    exchange->ended = true;
    cancel_worker(*exchange);
    if (!exchange->worker_done) lingering.push_back(exchange);
    exchanges.erase(exchange->id);
    shared->answered.notify_all();
  }
  void check_limits(std::vector<Finished>& out);
};

namespace {

// Hands a receiver call over to the run() thread; with `wait`, waits for its answer.
Status hand_over(Shared& shared, Exchange& exchange, std::function<Status(Receiver&)> call, bool wait,
                 const std::shared_ptr<Exchange>& owner) {
  std::unique_lock lock(shared.mutex);
  // One piece at a time with the receiver: the one before must have been taken.
  shared.answered.wait(lock, [&] { return exchange.pending == 0 || exchange.ended || shared.closed; });
  if (shared.closed || exchange.ended) return fail(std::string(kAbortedText));
  if (exchange.receiver_failure) return fail(*exchange.receiver_failure);
  ++exchange.pending;
  shared.events.push_back(Event{owner, std::move(call), std::nullopt});
  shared.wake.notify_all();
  if (!wait) return {};
  shared.answered.wait(lock, [&] { return exchange.pending == 0 || exchange.ended || shared.closed; });
  if (shared.closed || exchange.ended) return fail(std::string(kAbortedText));
  if (exchange.receiver_failure) return fail(*exchange.receiver_failure);
  return {};
}

void work(std::shared_ptr<Shared> shared, std::shared_ptr<TokenBucket> bucket, std::shared_ptr<Exchange> exchange,
          Options options, Request request) {
  {
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    std::lock_guard lock(shared->mutex);
    exchange->worker = win::Handle(self);
  }
  options.body_time_limit = exchange->body_time_limit;
  winhttp::ExchangeControl control;
  control.headers = std::move(request.headers);
  const std::function<bool()> user_stop = options.stop;
  // The caller's stop is asked under the lock, so it is never asked once the session is gone
  // (whatever it reads may be gone with it).
  control.stop = [&] {
    std::lock_guard lock(shared->mutex);
    return shared->closed || exchange->ended || (user_stop && user_stop());
  };
  if (bucket) {
    control.pace = [&](std::size_t size) {
      {
        std::lock_guard lock(shared->mutex);
        exchange->held = true;
      }
      const bool went_on = bucket->take(size, control.stop);
      std::lock_guard lock(shared->mutex);
      exchange->held = false;
      return went_on;
    };
  }
  // Kept until the receiver has taken the last piece (the end of this function).
  const std::size_t piece_size = bucket ? winhttp::kPacedPieceSize : winhttp::kBodyPieceSize;
  std::vector<char> buffers[2] = {std::vector<char>(piece_size), std::vector<char>(piece_size)};
  control.pieces[0] = buffers[0];
  control.pieces[1] = buffers[1];
  control.received = [&](std::size_t size) {
    std::lock_guard lock(shared->mutex);
    exchange->received += size;
  };
  // The receiver lives on the run() thread's side; these only pass its calls over.
  Receiver relay;
  relay.on_head = [&](const ResponseHead& head) -> Result<BodyAction> {
    {
      std::lock_guard lock(shared->mutex);
      exchange->head_delivered = true;
      exchange->content_length = head.content_length;
      exchange->phase_start = Clock::now();
      exchange->deadline = exchange->phase_start + exchange->body_time_limit;
    }
    auto taken = hand_over(
        *shared, *exchange,
        [&head, exchange](Receiver& receiver) -> Status {
          if (!receiver.on_head) return {};
          auto chosen = receiver.on_head(head);
          if (!chosen) return fail(chosen.error());
          exchange->action = *chosen;
          return {};
        },
        true, exchange);
    if (!taken) return fail(taken.error());
    std::lock_guard lock(shared->mutex);
    return exchange->action.value_or(BodyAction::Read);
  };
  relay.on_body = [&](std::string_view piece) -> Status {
    return hand_over(
        *shared, *exchange,
        [piece](Receiver& receiver) -> Status { return receiver.on_body ? receiver.on_body(piece) : Status{}; }, false,
        exchange);
  };
  auto outcome = winhttp::exchange(request.url, options, control, relay);
  std::unique_lock lock(shared->mutex);
  // The last piece is taken before the end is told.
  shared->answered.wait(lock, [&] { return exchange->pending == 0 || exchange->ended || shared->closed; });
  exchange->worker_done = true;
  if (shared->closed || exchange->ended) return;
  if (exchange->receiver_failure && outcome.result) outcome = {fail(*exchange->receiver_failure), false};
  shared->events.push_back(Event{exchange, nullptr, std::move(outcome)});
  shared->wake.notify_all();
}

}  // namespace

void Session::Impl::check_limits(std::vector<Finished>& out) {
  const auto now = Clock::now();
  const std::uint64_t rate = bucket ? bucket->rate() : 0;
  for (auto it = exchanges.begin(); it != exchanges.end();) {
    const std::shared_ptr<Exchange> exchange = (it++)->second;
    if (exchange->held) {
      exchange->low_speed.hold(now, exchange->received);
    } else if (exchange->low_speed.stalled(options, now, exchange->received, rate, exchanges.size())) {
      out.push_back({exchange->id, fail(std::string(kServerTooSlow)), true, true});
      end(exchange);
      continue;
    }
    if (now >= exchange->deadline) {
      out.push_back({exchange->id, fail(exchange->timeout_text(now)), true, true});
      end(exchange);
    }
  }
}

Session::Session(const Options& options, std::uint64_t max_bytes_per_second) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (max_bytes_per_second > 0) impl_->bucket = std::make_shared<TokenBucket>(max_bytes_per_second);
}

// Workers still inside WinHTTP are left to end on their own: they touch no receiver and
// nothing of this session but what they share.
Session::~Session() {
  std::lock_guard lock(impl_->shared->mutex);
  impl_->shared->closed = true;
  impl_->shared->events.clear();
  for (auto& [id, exchange] : impl_->exchanges) cancel_worker(*exchange);
  for (auto& exchange : impl_->lingering) cancel_worker(*exchange);
  impl_->shared->answered.notify_all();
}

Status Session::start(std::uint64_t id, const Request& request, Receiver& receiver) {
  auto url = request_url(request.url);
  if (!url) return fail(url.error());
  auto exchange = std::make_shared<Exchange>();
  exchange->id = id;
  exchange->receiver = &receiver;
  exchange->body_time_limit = request.body_time_limit.value_or(impl_->options.body_time_limit);
  exchange->phase_start = Clock::now();
  exchange->deadline = exchange->phase_start + impl_->options.response_time_limit;
  exchange->low_speed = LowSpeedWatch(exchange->phase_start);
  Request sent = request;
  sent.url = *url;
  std::thread(work, impl_->shared, impl_->bucket, exchange, impl_->options, std::move(sent)).detach();
  std::lock_guard lock(impl_->shared->mutex);
  impl_->exchanges[id] = std::move(exchange);
  return {};
}

void Session::abort(std::uint64_t id) {
  std::lock_guard lock(impl_->shared->mutex);
  const auto found = impl_->exchanges.find(id);
  if (found == impl_->exchanges.end()) return;
  impl_->end(found->second);
}

std::vector<Finished> Session::run(std::chrono::milliseconds wait) {
  std::vector<Finished> out;
  const auto until = Clock::now() + wait;
  Shared& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  std::erase_if(impl_->lingering, [](const auto& exchange) {
    cancel_worker(*exchange);
    return exchange->worker_done;
  });
  for (;;) {
    while (!shared.events.empty()) {
      Event event = std::move(shared.events.front());
      shared.events.pop_front();
      const std::shared_ptr<Exchange>& exchange = event.exchange;
      if (exchange->ended) continue;  // its receiver may be gone already
      if (event.outcome) {
        out.push_back(Finished{exchange->id, std::move(event.outcome->result), event.outcome->transient, false});
        impl_->exchanges.erase(exchange->id);
        continue;
      }
      lock.unlock();
      Status answer = event.call(*exchange->receiver);
      lock.lock();
      if (!answer && !exchange->receiver_failure) exchange->receiver_failure = std::move(answer.error());
      --exchange->pending;
      shared.answered.notify_all();
    }
    impl_->check_limits(out);
    if (!out.empty() || impl_->exchanges.empty() || shared.woken) break;
    const auto now = Clock::now();
    if (now >= until) break;
    // The limits are looked at again by the nearest deadline, and every second for the low-speed rule.
    auto next = std::min(until, now + std::chrono::seconds(1));
    for (const auto& [id, exchange] : impl_->exchanges) next = std::min(next, exchange->deadline);
    shared.wake.wait_until(lock, next, [&] { return !shared.events.empty() || shared.woken; });
  }
  shared.woken = false;
  return out;
}

std::size_t Session::running() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->exchanges.size();
}

void Session::wake() {
  Shared& shared = *impl_->shared;
  std::lock_guard lock(shared.mutex);
  shared.woken = true;
  shared.wake.notify_all();
}

}  // namespace nk::platform::http
