// The probe's thread and the task that carries its answer to the main thread.
#include "SideProbe.h"

#include <atomic>
#include <utility>

#include "commonlib/thread/MainThreadTaskBase.h"
#include "commonlib/thread/MainThreadTasks.h"

// Runs a probe on its own thread and hands the result to a callback on the main thread. Thread,
// posted task and owner share one State, which lives until the last of them lets go. Its two flags
// decide whether the callback is still called.
struct CSideProbe::State {
  std::atomic<bool> abandon{false};
  std::atomic<bool> answered{false};
  ProbeResult result;
  Answer answer;
};

namespace {

template <class State>
class AnswerTask : public MainThreadTaskBase {
 public:
  explicit AnswerTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void Run() override {
    // The exchange lets the answer be told once; Wait sets the same flag, so a task still queued
    // then does nothing.
    if (state_->abandon.load() || state_->answered.exchange(true)) return;
    state_->answer(state_->result);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

CSideProbe::~CSideProbe() { Abandon(); }

void CSideProbe::Start(std::string url, std::vector<std::string> addresses, ProbeSettings settings, Answer answer) {
  state_ = std::make_shared<State>();
  state_->answer = std::move(answer);
  // Points into State; the thread's own copy of state_ keeps it alive.
  settings.abandon = &state_->abandon;
  thread_ = std::thread([state = state_, url = std::move(url), addresses = std::move(addresses), settings] {
    ProbeSources(url, addresses, settings, state->result);
    if (state->abandon.load()) return;
    CRefPtr<MainThreadTaskBase> task(new AnswerTask<State>(state));
    PostMainThreadTask(&RunMainThreadTask, task);
  });
}

bool CSideProbe::Pending() const { return state_ != nullptr && !state_->answered.load() && !state_->abandon.load(); }

ProbeResult CSideProbe::Wait() {
  if (thread_.joinable()) thread_.join();
  // Set after the join, when the thread no longer writes the result.
  state_->answered = true;
  return state_->result;
}

void CSideProbe::Abandon() {
  // Raised before the join, which would otherwise last until the probe ends by itself.
  if (state_ != nullptr) state_->abandon = true;
  if (thread_.joinable()) thread_.join();
}
