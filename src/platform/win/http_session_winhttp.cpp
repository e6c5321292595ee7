// The Session of the Windows build: each exchange runs as one blocking WinHTTP exchange on a
// thread of its own. The receivers are called only on the thread that calls run(), as the
// libcurl session calls them: a worker hands each head and body piece over and waits for the
// receiver's answer, so a receiver never runs concurrently with its owner.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http_session.hpp"
#include "platform/win/winhttp_exchange.hpp"

namespace nk::http {
namespace {

using Clock = std::chrono::steady_clock;

// The bytes all exchanges together may receive: a bucket that refills at the cap, holding at
// most one second's worth; a taker may run it into debt and then waits that debt off.
class TokenBucket {
 public:
  explicit TokenBucket(std::uint64_t rate) : rate_(static_cast<double>(rate)), tokens_(rate_), last_(Clock::now()) {}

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
      std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  const double rate_;
  double tokens_;
  Clock::time_point last_;
};

struct Exchange {
  std::uint64_t id = 0;
  Receiver* receiver = nullptr;
  bool aborted = false;  // guarded by Shared::mutex
  std::thread thread;
};

// A step a worker waits on: a receiver call to make on the run() thread, or the end.
struct Event {
  std::shared_ptr<Exchange> exchange;
  std::function<Status(Receiver&)> call;
  std::promise<Status>* answer = nullptr;
  std::optional<winhttp::ExchangeOutcome> outcome;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Event> events;
  bool closed = false;
  bool woken = false;  // Session::wake was called since run last looked
};

}  // namespace

struct Session::Impl {
  Options options;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<TokenBucket> bucket;
  std::map<std::uint64_t, std::shared_ptr<Exchange>> exchanges;
};

namespace {

// Runs `call` on the run() thread and answers its result; fails at once for an ended exchange.
Status hand_over(Shared& shared, const std::shared_ptr<Exchange>& exchange, std::function<Status(Receiver&)> call) {
  std::promise<Status> answer;
  auto future = answer.get_future();
  {
    std::lock_guard lock(shared.mutex);
    if (shared.closed || exchange->aborted) return fail(std::string(winhttp::kAbortedText));
    shared.events.push_back(Event{exchange, std::move(call), &answer, std::nullopt});
  }
  shared.wake.notify_all();
  return future.get();
}

// The caller's stop is asked under the lock, so it is never asked once the session is gone
// (whatever it reads may be gone with it).
bool stopped(Shared& shared, const Exchange& exchange, const std::function<bool()>& user_stop) {
  std::lock_guard lock(shared.mutex);
  return shared.closed || exchange.aborted || (user_stop && user_stop());
}

void work(std::shared_ptr<Shared> shared, std::shared_ptr<TokenBucket> bucket, std::shared_ptr<Exchange> exchange,
          Options options, Request request) {
  if (request.body_time_limit) options.body_time_limit = *request.body_time_limit;
  winhttp::ExchangeControl control;
  control.headers = std::move(request.headers);
  const std::function<bool()> user_stop = options.stop;
  control.stop = [&] { return stopped(*shared, *exchange, user_stop); };
  if (bucket) control.pace = [&](std::size_t size) { return bucket->take(size, control.stop); };
  // The receiver lives on the run() thread's side; these only pass its calls over.
  Receiver relay;
  relay.on_head = [&](const ResponseHead& head) -> Result<BodyAction> {
    BodyAction action = BodyAction::Read;
    auto taken = hand_over(*shared, exchange, [&](Receiver& receiver) -> Status {
      if (!receiver.on_head) return {};
      auto chosen = receiver.on_head(head);
      if (!chosen) return fail(chosen.error());
      action = *chosen;
      return {};
    });
    if (!taken) return fail(taken.error());
    return action;
  };
  relay.on_body = [&](std::string_view chunk) -> Status {
    return hand_over(*shared, exchange, [&](Receiver& receiver) -> Status {
      return receiver.on_body ? receiver.on_body(chunk) : Status{};
    });
  };
  auto outcome = winhttp::exchange(request.url, options, control, relay);
  {
    std::lock_guard lock(shared->mutex);
    if (shared->closed || exchange->aborted) return;
    shared->events.push_back(Event{exchange, nullptr, nullptr, std::move(outcome)});
  }
  shared->wake.notify_all();
}

}  // namespace

Session::Session(const Options& options, std::uint64_t max_bytes_per_second) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (max_bytes_per_second > 0) impl_->bucket = std::make_shared<TokenBucket>(max_bytes_per_second);
}

// Workers still inside WinHTTP are left to end on their own: they touch no receiver and
// nothing of this session but what they share.
Session::~Session() {
  std::deque<Event> left;
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->closed = true;
    left.swap(impl_->shared->events);
  }
  for (Event& event : left) {
    if (event.answer != nullptr) event.answer->set_value(fail(std::string(winhttp::kAbortedText)));
  }
  for (auto& [id, exchange] : impl_->exchanges) exchange->thread.detach();
}

Status Session::start(std::uint64_t id, const Request& request, Receiver& receiver) {
  auto url = request_url(request.url);
  if (!url) return fail(url.error());
  auto exchange = std::make_shared<Exchange>();
  exchange->id = id;
  exchange->receiver = &receiver;
  Request sent = request;
  sent.url = *url;
  exchange->thread = std::thread(work, impl_->shared, impl_->bucket, exchange, impl_->options, std::move(sent));
  impl_->exchanges[id] = std::move(exchange);
  return {};
}

void Session::abort(std::uint64_t id) {
  const auto found = impl_->exchanges.find(id);
  if (found == impl_->exchanges.end()) return;
  {
    std::lock_guard lock(impl_->shared->mutex);
    found->second->aborted = true;
  }
  found->second->thread.detach();
  impl_->exchanges.erase(found);
}

std::vector<Finished> Session::run(std::chrono::milliseconds wait) {
  std::vector<Finished> out;
  const auto deadline = Clock::now() + wait;
  Shared& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  for (;;) {
    while (!shared.events.empty()) {
      Event event = std::move(shared.events.front());
      shared.events.pop_front();
      const bool ended = event.exchange->aborted;
      lock.unlock();
      if (event.answer != nullptr) {
        // An aborted exchange's receiver may be gone already.
        event.answer->set_value(ended ? Status(fail(std::string(winhttp::kAbortedText)))
                                      : event.call(*event.exchange->receiver));
      } else if (!ended) {
        out.push_back(Finished{event.exchange->id, std::move(event.outcome->result), event.outcome->transient, false});
        event.exchange->thread.join();
        impl_->exchanges.erase(event.exchange->id);
      }
      lock.lock();
    }
    if (!out.empty() || impl_->exchanges.empty() || shared.woken) break;
    if (!shared.wake.wait_until(lock, deadline, [&] { return !shared.events.empty() || shared.woken; })) break;
  }
  shared.woken = false;
  return out;
}

std::size_t Session::running() const { return impl_->exchanges.size(); }

void Session::wake() {
  Shared& shared = *impl_->shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.woken = true;
  }
  shared.wake.notify_all();
}

}  // namespace nk::http
