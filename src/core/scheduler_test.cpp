/*
 * Exercises the scheduler through its public calls, with machines that record each call made to
 * them. The fixture points B at a fresh Bench, resets the scheduler and installs hooks that track
 * data blocks, queue posted modal calls and log kills. A test spawns tasks and steps them, and
 * plays the hidden window itself by taking a record off the queue and passing it to
 * modal_call_run. Table cases compare an exact log, two tests check status text and reset
 * directly, and the last one runs seeded random operations under invariants. Tests then drain what
 * is left and check that tasks, blocks, semaphore and status entries are gone.
 */
#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/window_context.h"

namespace {

// Shared by the machines below: a StateFn has no context of its own.
struct Bench {
  // Space-separated events in the order they happened, compared as one string; '~A' marks the end
  // of task A.
  std::string log;
  std::set<void*> live;       // data blocks handed to the scheduler
  std::set<void*> graveyard;  // released by it; kept allocated so a second release is seen
  // Records the hidden window would hold, oldest first.
  std::deque<ModalCall*> posted;
  bool post_fails = false;
  WindowContext windows[4] = {};
  // Ids are kept rather than Task pointers, because a freed task's address can be handed out again
  // to a later one.
  std::map<char, uint32_t> task_ids;  // task name (its first machine) -> id
  std::map<uint32_t, char> task_names;

  void note(const std::string& s) {
    if (!log.empty()) log += ' ';
    log += s;
  }
  // Number 0 gives null, a task without a window, so the first array element is not handed out.
  WindowContext* window(int n) { return n == 0 ? nullptr : &windows[n]; }
  // The memory is zeroed, so counters and results in a new frame start at 0 without further setup.
  void* track(size_t size) {
    void* p = calloc(1, size);
    live.insert(p);
    return p;
  }
  // Gives null once the task has died, and the scheduler calls used by the scripts ignore a null
  // task.
  Task* find(char name) {
    auto it = task_ids.find(name);
    if (it == task_ids.end()) return nullptr;
    for (Task* t = task_first(); t; t = t->next)
      if (t->id == it->second) return t;
    return nullptr;
  }
  void name_task(Task* t, char name) {
    if (!t) return;
    task_ids[name] = t->id;
    task_names[t->id] = name;
  }
};

Bench* B;

// A block moves from live to graveyard on its first release. As its memory stays allocated, no new
// block can get the same address, and a second release is recognised with certainty. Blocks in
// neither set, such as the acquire data that modal_call_fn allocates, are really freed.
void counted_free(void* p) {
  if (B->live.erase(p)) {
    B->graveyard.insert(p);
  } else if (B->graveyard.count(p)) {
    ADD_FAILURE() << "data block released twice";
  } else {
    free(p);  // the scheduler's own blocks
  }
}

// A cancelled record may still be queued when the next one arrives: its dead task has given the
// semaphore back, but the hidden window has not yet freed the record. Only two uncancelled records
// break the rule of one modal call at a time.
bool test_post(ModalCall* call) {
  if (B->post_fails) return false;
  for (ModalCall* c : B->posted)
    if (!c->cancelled) ADD_FAILURE() << "two modal calls posted at once";
  B->posted.push_back(call);
  return true;
}

// The scheduler calls this before it frees the task, so the id can still be read.
void killed_hook(Task* t) {
  auto it = B->task_names.find(t->id);
  B->note(std::string("~") + (it == B->task_names.end() ? '?' : it->second));
}

// Holds a fresh scheduler, counts data blocks, and checks after every test
// that nothing was left behind.
struct SchedulerTest : ::testing::Test {
  Bench bench;
  // The reset comes before counted_free is installed, so leftovers of earlier code are released by
  // the hook that was in force until then.
  void SetUp() override {
    B = &bench;
    scheduler_reset();
    g_frame_data_free = counted_free;
    g_post_modal_call = test_post;
    g_task_killed_hook = killed_hook;
  }
  // Kills what is left and runs the posted records, as closing every window would.
  void drain() {
    // Killing comes before running the records: a posted record whose task has died is cancelled,
    // so modal_call_run frees it without calling its function. Window 0 is null and reaches the
    // tasks spawned without a window.
    for (int i = 0; i < 4; i++) window_tasks_kill(B->window(i));
    while (!B->posted.empty()) {
      ModalCall* c = B->posted.front();
      B->posted.pop_front();
      modal_call_run(c);
    }
  }
  void expect_clean() {
    EXPECT_FALSE(tasks_any());
    EXPECT_TRUE(B->live.empty()) << B->live.size() << " data blocks never released";
    EXPECT_FALSE(g_modal_semaphore.taken);
    EXPECT_EQ(g_modal_semaphore.first, nullptr);
    for (int i = 1; i < 4; i++) EXPECT_EQ(B->windows[i].status_stack, nullptr) << "window " << i;
  }
  void TearDown() override {
    drain();
    // The reset still releases frames through counted_free, so it has to come before the two sets
    // are freed and B is cleared.
    scheduler_reset();
    for (int i = 1; i < 4; i++) status_free_all(&B->windows[i]);
    for (void* p : bench.graveyard) free(p);
    for (void* p : bench.live) free(p);
    g_frame_data_free = free;
    g_post_modal_call = nullptr;
    g_task_killed_hook = nullptr;
    B = nullptr;
  }
};

// --- Scripted machines ---
//
// A case names its machines, e.g. "A: push:C 1 | D ! kill:B ; C: 5": call n
// of machine A runs the actions of its n-th script and returns the last word
// (a number, D for done, F for failure); past the end it returns done. The
// part after '!' runs on STATE_ABORT. Each call is logged as "A:state", with
// "=r" when a modal call it pushed has left a result.

struct MachineDef {
  std::vector<std::string> calls;
  std::string on_abort;
};

std::map<char, MachineDef> g_machines;

// Only the name is stored; the script is looked up in g_machines at each call. The modal result
// lives here because the frame that asks stays below the modal call's frame and can read it when
// it is called again.
struct ScriptFrame {
  char name;
  int calls;
  int32_t modal_result;
};

struct ScriptCall {
  // Must stay the first member: modal_call_fn treats the frame's data as a ModalCall, and the
  // block is released by that same address.
  ModalCall call;
  char task;
  bool kill_in_function;
};

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A string of nothing but spaces becomes empty, which scripted_fn later takes as done.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" "), b = s.find_last_not_of(" ");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Each definition is a one-letter name, a colon and a body, hence the substr(2). The abort part is
// cut off at '!' before the rest is split at '|'. 'K: 1 ! wkill ?S' thus gives K one call, '1',
// and the abort actions 'wkill ?S'.
void define_machines(const std::string& text) {
  g_machines.clear();
  std::istringstream in(text);
  for (std::string def; std::getline(in, def, ';');) {
    def = trim(def);
    if (def.empty()) continue;
    MachineDef m;
    std::string body = def.substr(2);
    size_t bang = body.find('!');
    if (bang != std::string::npos) {
      m.on_abort = body.substr(bang + 1);
      body = body.substr(0, bang);
    }
    std::istringstream calls(body);
    for (std::string c; std::getline(calls, c, '|');) m.calls.push_back(trim(c));
    g_machines[def[0]] = m;
  }
}

int32_t scripted_fn(WindowContext* w, int32_t state, void** data);

void* script_frame(char name) {
  ScriptFrame* f = (ScriptFrame*)B->track(sizeof(ScriptFrame));
  f->name = name;
  return f;
}

// The function runs outside any step, so a kill here takes effect at once: the abort handler marks
// the record cancelled, and modal_call_run frees it when this returns. The block therefore
// outlives the call even though its task does not.
void script_modal_function(void* argument) {
  ScriptCall* c = (ScriptCall*)argument;
  B->note(std::string("fn") + c->task);
  if (c->kill_in_function) task_kill(B->find(c->task));
}

// Ids start at 1, so looking up 0 for a null task finds nothing and yields '?'.
char name_of(Task* t) {
  auto it = B->task_names.find(t ? t->id : 0);
  return it == B->task_names.end() ? '?' : it->second;
}

void exists_note(char name) { B->note(std::string(1, name) + (B->find(name) ? "+" : "-")); }

// Runs the words in order on behalf of the current task. In an abort handler that is the dying
// task, so a push lands on it and the kill procedure must consume the new frame as well.
void run_actions(const std::vector<std::string>& acts, WindowContext* w, ScriptFrame* f) {
  Task* self = task_current();
  for (const std::string& a : acts) {
    std::string arg = a.size() > 2 ? a.substr(a.find(':') + 1) : "";
    if (a.rfind("push:", 0) == 0) {
      task_push(scripted_fn, script_frame(arg[0]));
    } else if (a.rfind("spawn:", 0) == 0) {
      B->name_task(task_spawn(scripted_fn, script_frame(arg[0]), w), arg[0]);
    } else if (a.rfind("kill:", 0) == 0) {
      task_kill(B->find(arg[0]));
    } else if (a.rfind("wake:", 0) == 0) {
      // Ends only a wait on the caller's own window. That matches waitchild, since a spawned child
      // gets its parent's window.
      task_unblock_from(B->find(arg[0]), w);
    } else if (a == "killself") {
      task_kill(self);
    } else if (a == "wkill") {
      window_tasks_kill(w);
    } else if (a == "block") {
      task_block(self);
    } else if (a == "waitchild") {
      task_block_on(self, w);
    } else if (a[0] == '?') {
      exists_note(a[1]);
    } else if (a == "modal" || a == "modalkill") {
      ScriptCall* c = (ScriptCall*)B->track(sizeof(ScriptCall));
      // The result points into the frame that asks, not into the record, so it can still be read
      // after the modal call's frame is popped.
      c->call.result = &f->modal_result;
      c->call.function = script_modal_function;
      c->call.argument = c;
      c->call.status_text = "Asking";
      c->task = name_of(self);
      c->kill_in_function = a == "modalkill";
      task_push(modal_call_fn, c);
    } else {
      ADD_FAILURE() << "unknown machine action " << a;
    }
  }
}

int32_t scripted_fn(WindowContext* w, int32_t state, void** data) {
  ScriptFrame* f = (ScriptFrame*)*data;
  Task* self = task_current();
  // The kill procedure calls machines whether or not their task is blocked, so only a task that is
  // not dying counts as a failure.
  if (self->blocked && !self->dying) ADD_FAILURE() << "blocked task stepped";
  std::string entry = std::string(1, f->name) + ":" + std::to_string(state);
  // An abort call leaves the result out of the log, so a killed modal call shows as plain 'A:-1'.
  // Otherwise the result is cleared once logged and appears a single time.
  if (state != STATE_ABORT && f->modal_result) {
    entry += "=" + std::to_string(f->modal_result);
    f->modal_result = 0;
  }
  B->note(entry);
  const MachineDef& m = g_machines[f->name];
  if (state == STATE_ABORT) {
    run_actions(words(m.on_abort), w, f);
    return STATE_DONE;
  }
  // The index of the next script is kept in the frame, so two frames of the same machine advance
  // independently.
  if ((size_t)f->calls >= m.calls.size()) return STATE_DONE;
  std::vector<std::string> acts = words(m.calls[f->calls++]);
  std::string ret = acts.empty() ? "D" : acts.back();
  if (!acts.empty()) acts.pop_back();
  run_actions(acts, w, f);
  if (ret == "D") return STATE_DONE;
  // STATE_ABORT as a return value makes the next step call the machine once more, with state -1.
  if (ret == "F") return STATE_ABORT;
  return (int32_t)atoi(ret.c_str());
}

// Driver words: spawn:X[@n] (window n, default 1; @0 is no window), step,
// step*N, steps (until idle), kill:X, wkill@n, block:X, unblock:X,
// blockon:X@n, unblockfrom:X@n, ?X (exists), b:X (blocked?), run (the
// hidden window runs the oldest posted modal call), take / release (the user
// interface takes or gives back the semaphore), nopost, queue (waiters),
// live (blocks held).
void drive(const std::string& script) {
  for (const std::string& a : words(script)) {
    size_t at = a.find('@');
    int win = at == std::string::npos ? 1 : atoi(a.c_str() + at + 1);
    char x = a.find(':') != std::string::npos ? a[a.find(':') + 1] : 0;
    if (a.rfind("spawn:", 0) == 0) {
      B->name_task(task_spawn(scripted_fn, script_frame(x), B->window(win)), x);
    } else if (a == "step") {
      // A dash in the log means the step found nothing to run.
      if (!task_step()) B->note("-");
    } else if (a.rfind("step*", 0) == 0) {
      for (int n = atoi(a.c_str() + 5); n > 0; n--)
        if (!task_step()) B->note("-");
    } else if (a == "steps") {
      int n = 0;
      // The bound turns a set of machines that never goes idle into a failure instead of a hang.
      while (task_step() && ++n < 10000) {}
      EXPECT_LT(n, 10000) << "never idle";
    } else if (a.rfind("kill:", 0) == 0) {
      task_kill(B->find(x));
    } else if (a.rfind("wkill", 0) == 0) {
      window_tasks_kill(B->window(win));
    } else if (a.rfind("block:", 0) == 0) {
      task_block(B->find(x));
    } else if (a.rfind("unblock:", 0) == 0) {
      // The logged number tells whether the unblock was refused: 0 for a task that waits on a
      // window or is gone, 1 otherwise, even if it was not blocked.
      B->note("u" + std::to_string(task_unblock(B->find(x))));
    } else if (a.rfind("blockon:", 0) == 0) {
      task_block_on(B->find(x), B->window(win));
    } else if (a.rfind("unblockfrom:", 0) == 0) {
      B->note("u" + std::to_string(task_unblock_from(B->find(x), B->window(win))));
    } else if (a[0] == '?') {
      exists_note(a[1]);
    } else if (a.rfind("b:", 0) == 0) {
      Task* t = B->find(x);
      B->note(std::string(1, x) + (!t ? "-" : t->blocked ? "=b" : "=r"));
    } else if (a == "run") {
      if (B->posted.empty()) {
        B->note("none");
        continue;
      }
      ModalCall* c = B->posted.front();
      // Taken off the queue first, because modal_call_run may free the record.
      B->posted.pop_front();
      modal_call_run(c);
    } else if (a == "take") {
      B->note("t" + std::to_string(modal_try_take(&g_modal_semaphore)));
    } else if (a == "release") {
      modal_release(&g_modal_semaphore);
    } else if (a == "nopost") {
      B->post_fails = true;
    } else if (a == "queue") {
      int n = 0;
      for (ModalWaiter* q = g_modal_semaphore.first; q; q = q->next) n++;
      B->note("Q" + std::to_string(n));
    } else if (a == "live") {
      B->note("L" + std::to_string(B->live.size()));
    } else {
      ADD_FAILURE() << "unknown driver word " << a;
    }
  }
}

struct ScriptCase {
  const char* name;
  const char* machines;
  const char* driver;
  const char* log;
};

// In the first case B is spawned last and heads the list, so it steps first; its third call
// returns D and the same step ends the task, hence '~B' before 'A:2'. Steps of modal_call_fn and
// its acquire machine leave no log entry. With 'step*3' on a modal call, only A:0 shows, while the
// second step pushes the acquire machine and the third takes the semaphore; the kill then falls
// between acquiring and posting.
const ScriptCase kCases[] = {
    {"newest first, round robin", "A: 1 | 2 | D; B: 1 | 2 | D", "spawn:A spawn:B step*7",
     "B:0 A:0 B:1 A:1 B:2 ~B A:2 ~A -"},
    {"done at once frees the task and its block in that step", "A: D", "spawn:A step ?A live",
     "A:0 ~A A- L0"},
    {"a machine that pushes and finishes is replaced by its child", "Z: push:A 1 | D; A: push:C D; C: 5 | D",
     "spawn:Z step*5 ?Z", "Z:0 A:0 C:0 C:5 Z:1 ~Z Z-"},
    {"a machine that pushes two and finishes is unlinked from under both",
     "Z: push:A 1 | D; A: push:B push:C D; B: D; C: D", "spawn:Z steps live", "Z:0 A:0 C:0 B:0 Z:1 ~Z L0"},
    {"a failed machine gets one abort call next step", "A: F | 3", "spawn:A step step ?A", "A:0 A:-1 ~A A-"},
    {"killing a task never stepped starts then aborts it", "A: 1", "spawn:A kill:A", "A:0 A:-1 ~A"},
    {"killing starts and aborts a pushed frame that never ran", "A: 1 | push:B 2 | D; B: 3 | D",
     "spawn:A step step kill:A", "A:0 A:1 B:0 B:-1 A:-1 ~A"},
    {"killing its own task from a step waits for the step's end", "A: killself ?A 1 | D", "spawn:A step ?A",
     "A:0 A+ A:-1 ~A A-"},
    {"an abort handler that kills the stepping task cannot free it mid-step", "S: kill:K ?S 1 | D; K: 1 ! wkill ?S",
     "spawn:K spawn:S step ?S", "S:0 K:0 K:-1 S+ ~K S+ S:-1 ~S S-"},
    {"an abort handler that kills its own task leaves the stepping task alone",
     "S: kill:K 1 | D; K: 1 ! kill:K killself", "spawn:K spawn:S step ?S step", "S:0 K:0 K:-1 ~K S+ S:1 ~S"},
    {"closing a window kills only its tasks", "A: 1; B: 1; C: 1", "spawn:A spawn:B@2 spawn:C wkill@1 ?B",
     "C:0 C:-1 ~C A:0 A:-1 ~A B+"},
    {"blocked on a window ignores plain unblocks and other windows", "A: 1 | D",
     "spawn:A blockon:A@2 unblock:A step unblockfrom:A@1 step unblockfrom:A@2 step", "u0 - u0 - u1 A:0"},
    {"a parent waits for its child", "P: spawn:C waitchild 1 | D; C: 1 | wake:P D", "spawn:P steps",
     "P:0 C:0 C:1 ~C P:1 ~P"},
    {"a modal call of the child leaves the parent waiting for the child",
     "P: spawn:C waitchild 1 | D; C: modal 1 | wake:P D", "spawn:P steps run b:P steps",
     "P:0 C:0 fnC P=b C:1=1 ~C P:1 ~P"},
    {"with every task blocked no machine runs", "A: 1; B: 1", "spawn:A spawn:B block:A block:B step step", "- -"},
    {"three modal calls run one at a time in arrival order", "A: modal 1 | D; B: modal 1 | D; C: modal 1 | D",
     "spawn:A@1 spawn:B@2 spawn:C@3 steps run steps b:A run steps run steps",
     "C:0 B:0 A:0 fnC C:1=1 ~C A=b fnB B:1=1 ~B fnA A:1=1 ~A"},
    {"ownership goes to the waiting task, not to its window", "A: modal 1 | D; B: modal 1 | D",
     "spawn:A spawn:B steps unblock:A steps b:A run steps run steps", "B:0 A:0 u1 A=b fnB B:1=1 ~B fnA A:1=1 ~A"},
    {"a killed waiter leaves the queue at once", "A: modal 1 | D; B: modal 1 | D",
     "spawn:B@2 spawn:A@1 steps queue kill:B queue run steps take release",
     "A:0 B:0 Q1 B:-1 ~B Q0 fnA A:1=1 ~A t1"},
    {"a waiter killed after being handed the semaphore gives it back", "B: modal 1 | D",
     "take spawn:B steps release kill:B take release", "t1 B:0 B:-1 ~B t1"},
    {"a waiter that the user interface lets in runs its call", "B: modal 1 | D",
     "take spawn:B steps release steps run steps", "t1 B:0 fnB B:1=1 ~B"},
    {"killed after acquiring, before posting, the call gives the semaphore back", "A: modal 1 | D",
     "spawn:A step*3 kill:A take release", "A:0 A:-1 ~A t1"},
    {"a call killed after posting is freed by the hidden window, unrun", "A: modal 1 | D; B: 1 | 2 | 3 | D",
     "spawn:B spawn:A step*7 b:B kill:A live run live b:B steps take release",
     "A:0 B:0 B:1 B:2 B=b A:-1 ~A L2 L1 B=r B:3 ~B t1"},
    {"a call whose task dies while it runs is freed after it", "A: modalkill 1 | D", "spawn:A steps run live take release",
     "A:0 fnA A:-1 ~A L0 t1"},
    {"a call that cannot be posted fails and frees the semaphore", "A: modal 1 | D", "nopost spawn:A steps take release",
     "A:0 A:1=-1 ~A t1"},
    {"the semaphore refused by the user interface keeps the call waiting", "A: modal 1 | D",
     "take spawn:A steps b:A run release steps run steps", "t1 A:0 A=b none fnA A:1=1 ~A"},
};

// Found by GoogleTest through the argument's namespace, so a failure shows the case's name instead
// of its raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptedMachines : public SchedulerTest, public ::testing::WithParamInterface<ScriptCase> {};

// The log is compared before draining, since killing the remaining tasks adds entries to it.
TEST_P(ScriptedMachines, Run) {
  const ScriptCase& c = GetParam();
  define_machines(c.machines);
  drive(c.driver);
  EXPECT_EQ(B->log, c.log);
  drain();
  expect_clean();
}

// GoogleTest accepts only letters, digits and underscores here and requires unique names, so two
// cases must not differ in punctuation alone. The cast keeps isalnum within its valid range for
// characters above 127.
std::string case_name(const ::testing::TestParamInfo<ScriptCase>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; p++) s += isalnum((unsigned char)*p) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedMachines, ::testing::ValuesIn(kCases), case_name);

// --- The modal call's status and busy level ---

struct Observed {
  // First member, as the scheduler sees this block only as a ModalCall.
  ModalCall call;
  WindowContext* w;
  int level;
  char text[64];
};

// Captures the window as the function sees it. The text is copied because the status entry behind
// it is popped when the task resumes.
void observe(void* argument) {
  Observed* o = (Observed*)argument;
  o->level = status_level(o->w);
  snprintf(o->text, sizeof o->text, "%s", status_text(o->w));
}

// Asks once and finishes on its next call. Its data block is just the result slot, which the modal
// call fills before this machine runs again.
int32_t ask_fn(WindowContext* w, int32_t state, void** data) {
  int32_t* result = (int32_t*)*data;
  if (state == STATE_START) {
    Observed* o = (Observed*)B->track(sizeof(Observed));
    o->w = w;
    o->call.result = result;
    o->call.function = observe;
    o->call.argument = o;
    o->call.status_text = "Processing Server Response";
    *result = 0;
    task_push(modal_call_fn, o);
    return 1;
  }
  return STATE_DONE;
}

// Follows one call through three texts: waiting while the user interface holds the semaphore, the
// call's own text once it is posted, and the original afterwards. The level is 2 throughout except
// inside the function, where it is 3.
TEST_F(SchedulerTest, ModalCallShowsItsStatusAndMakesTheWindowBusy) {
  WindowContext* w = B->window(1);
  status_push(w, "Accessing URL: http://a/", 2);
  int32_t* result = (int32_t*)B->track(sizeof(int32_t));
  ASSERT_TRUE(task_spawn(ask_fn, result, w));
  EXPECT_EQ(modal_try_take(&g_modal_semaphore), 1);  // a dialog of the user interface is up
  // Stops when the task is queued behind the semaphore and blocked, with nothing else to run.
  while (task_step()) {}
  EXPECT_STREQ(status_text(w), "Waiting on Modal Dialog Semaphore");
  EXPECT_EQ(status_level(w), 2);
  modal_release(&g_modal_semaphore);
  while (task_step()) {}
  EXPECT_STREQ(status_text(w), "Processing Server Response");
  ASSERT_EQ(B->posted.size(), 1u);
  Observed* o = (Observed*)B->posted.front();
  EXPECT_EQ(o->call.window, w);
  B->posted.pop_front();
  modal_call_run(&o->call);
  EXPECT_EQ(o->level, 3);
  EXPECT_STREQ(o->text, "Processing Server Response");
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(status_level(w), 2);
  while (task_step()) {}
  EXPECT_STREQ(status_text(w), "Accessing URL: http://a/");
  // A single entry is left, so the waiting entry was popped; the test then pops its own, because
  // expect_clean wants empty stacks.
  EXPECT_EQ(w->status_stack->next, nullptr);
  status_pop(w);
  expect_clean();
}

TEST_F(SchedulerTest, ResetRestartsIdsAndEmptiesTheList) {
  define_machines("A: 1");
  B->name_task(task_spawn(scripted_fn, script_frame('A'), nullptr), 'A');
  Task* t = task_spawn(scripted_fn, script_frame('A'), nullptr);
  ASSERT_TRUE(t);
  // The fixture's reset set the counter back to 1, and the spawn above took that number.
  EXPECT_EQ(t->id, 2u);
  EXPECT_TRUE(task_exists(t));
  scheduler_reset();
  EXPECT_FALSE(tasks_any());
  EXPECT_EQ(task_step(), 0);
  Task* u = task_spawn(scripted_fn, script_frame('A'), nullptr);
  EXPECT_EQ(u->id, 1u);
  EXPECT_EQ(task_window(nullptr), nullptr);
  // A failed push leaves the block with the caller. It stays in the live set, from which TearDown
  // frees it.
  EXPECT_EQ(task_push(scripted_fn, script_frame('A')), -1);  // no current task
}

// --- Randomized scripts ---
//
// Machines and the driver push, spawn, kill, block, unblock and make modal
// calls at random. Checked throughout: no blocked task is stepped, no frame
// is called after it finished, one modal call at a time with its task owning
// the semaphore; at the end, every started frame had exactly one abort or
// finished by itself, and every data block was released exactly once.

struct FrameStats {
  bool started = false;
  bool finished = false;
  int aborts = 0;
  int releases = 0;
};

struct RandomWorld {
  std::mt19937 rng;
  std::deque<FrameStats> stats;  // grows during calls: references must stay valid
  // Block address to index in stats. Released blocks stay allocated in the graveyard, so an
  // address cannot come to mean two frames.
  std::map<void*, int> uid_of;
  // Set while the driver itself holds the semaphore, so that it does not release one held by a
  // task.
  bool ui_holds = false;
  // Gives 0 to n-1, and 0 when n is not positive, which avoids a division by zero.
  int pick(int n) { return n > 0 ? (int)(rng() % (unsigned)n) : 0; }
};

RandomWorld* R;

struct RandomFrame {
  int uid;
  // Distance from the task's first frame; pushing stops at 4, so chains of pushes end.
  int depth;
  int32_t modal_result;
};

struct RandomCall {
  ModalCall call;
  // An id rather than a pointer, to be compared with the semaphore's owner when the function runs.
  uint32_t task_id;
};

int32_t random_fn(WindowContext* w, int32_t state, void** data);

void* random_frame(int depth) {
  RandomFrame* f = (RandomFrame*)B->track(sizeof(RandomFrame));
  f->uid = (int)R->stats.size();
  f->depth = depth;
  R->stats.emplace_back();
  R->uid_of[f] = f->uid;
  return f;
}

// Checks a frame's history at its first release; a repeated one is left for counted_free to
// report. The comparison wants one ending, not both or none: finished with no abort passes, as
// does unfinished with one abort, while finished with one abort fails. Modal records and acquire
// blocks have no entry in uid_of and go straight on.
void random_release(void* p) {
  auto it = R->uid_of.find(p);
  if (it != R->uid_of.end() && B->live.count(p)) {
    FrameStats& s = R->stats[it->second];
    s.releases++;
    EXPECT_TRUE(s.started) << "frame " << it->second << " released without a start";
    EXPECT_TRUE(s.finished != (s.aborts == 1)) << "frame " << it->second << ": finished " << s.finished
                                               << ", aborts " << s.aborts;
  }
  counted_free(p);
}

int task_count() {
  int n = 0;
  for (Task* t = task_first(); t; t = t->next) n++;
  return n;
}

// May return the running or the dying task, or null when there is none; the scheduler must cope
// with each of them.
Task* random_task() {
  int n = task_count();
  if (!n) return nullptr;
  Task* t = task_first();
  for (int i = R->pick(n); i > 0; i--) t = t->next;
  return t;
}

WindowContext* random_window() { return B->window(R->pick(4)); }

// Ownership is checked before the random kill, because killing the calling task makes it give the
// semaphore up.
void random_modal_function(void* argument) {
  RandomCall* c = (RandomCall*)argument;
  EXPECT_TRUE(g_modal_semaphore.taken);
  EXPECT_TRUE(g_modal_semaphore.owner && g_modal_semaphore.owner->id == c->task_id)
      << "modal call runs without its task owning the semaphore";
  if (R->pick(10) == 0) task_kill(random_task());
}

// Picks one action by percentage, but a band whose extra condition fails falls through to the next
// one. With r = 5 in an abort handler the push is refused, so it spawns, or, with ten tasks
// already present, kills instead. Abort handlers return before the blocking and modal actions.
void random_actions(WindowContext* w, RandomFrame* f, bool aborting) {
  Task* self = task_current();
  int r = R->pick(100);
  if (r < 12 && f->depth < 4 && (!aborting || r < 3)) {
    task_push(random_fn, random_frame(f->depth + 1));
  } else if (r < 17 && task_count() < 10) {
    task_spawn(random_fn, random_frame(0), R->pick(2) ? w : random_window());
  } else if (r < 23) {
    task_kill(R->pick(3) ? random_task() : self);
  } else if (r < 26) {
    window_tasks_kill(R->pick(2) ? w : random_window());
  } else if (aborting) {
    return;
  } else if (r < 34) {
    task_block(self);
  } else if (r < 39) {
    task_unblock(random_task());
  } else if (r < 43 && f->depth < 4) {
    RandomCall* c = (RandomCall*)B->track(sizeof(RandomCall));
    // The pushing machine may return done right after this, and its frame is then released before
    // the modal call ends. The late result still lands in allocated memory, because the graveyard
    // keeps the block.
    c->call.result = &f->modal_result;
    c->call.function = random_modal_function;
    c->call.argument = c;
    c->call.status_text = "Random";
    c->task_id = self->id;
    task_push(modal_call_fn, c);
  }
}

// The actions may kill this very task, yet f and s remain usable: a kill during a step is deferred
// to its end, and one during the kill procedure is ignored.
int32_t random_fn(WindowContext* w, int32_t state, void** data) {
  RandomFrame* f = (RandomFrame*)*data;
  FrameStats& s = R->stats[f->uid];
  Task* self = task_current();
  EXPECT_FALSE(self->blocked && !self->dying) << "blocked task stepped";
  EXPECT_FALSE(s.finished || s.aborts) << "frame " << f->uid << " called after it ended";
  if (state == STATE_START) s.started = true;
  if (state == STATE_ABORT) {
    s.aborts++;
    random_actions(w, f, true);
    return STATE_DONE;
  }
  random_actions(w, f, false);
  int r = R->pick(100);
  if (r < 20) {
    s.finished = true;
    return STATE_DONE;
  }
  if (r < 28) return STATE_ABORT;
  // Gives states 1 to 5, so an ordinary return cannot be mistaken for start, abort or done.
  return 1 + R->pick(5);
}

// The seeds are fixed, so a failing run repeats exactly. Of every hundred operations about sixty
// are steps; the rest kill, block, unblock, run posted records, use the semaphore as the user
// interface would, or spawn up to ten tasks.
TEST_F(SchedulerTest, RandomScriptsKeepTheInvariants) {
  g_frame_data_free = random_release;
  for (unsigned seed = 1; seed <= 6; seed++) {
    RandomWorld world;
    world.rng.seed(seed);
    R = &world;
    for (int op = 0; op < 40000; op++) {
      int r = R->pick(100);
      if (r < 60) {
        task_step();
      } else if (r < 63) {
        task_kill(random_task());
      } else if (r < 65) {
        window_tasks_kill(random_window());
      } else if (r < 70) {
        task_block(random_task());
      } else if (r < 78) {
        task_unblock(random_task());
      } else if (r < 80) {
        task_block_on(random_task(), random_window());
      } else if (r < 83) {
        task_unblock_from(random_task(), random_window());
      } else if (r < 90) {
        if (!B->posted.empty()) {
          ModalCall* c = B->posted.front();
          B->posted.pop_front();
          modal_call_run(c);
        }
      } else if (r < 93) {
        if (!R->ui_holds && modal_try_take(&g_modal_semaphore)) R->ui_holds = true;
      } else if (r < 96) {
        if (R->ui_holds) modal_release(&g_modal_semaphore);
        R->ui_holds = false;
      } else if (task_count() < 10) {
        task_spawn(random_fn, random_frame(0), random_window());
      }
      if (HasFailure()) break;
    }
    // A hold by the user interface has no owning task, so killing tasks would not free it and
    // expect_clean would find it still taken.
    if (R->ui_holds) modal_release(&g_modal_semaphore);
    drain();
    expect_clean();
    for (size_t i = 0; i < world.stats.size(); i++)
      ASSERT_EQ(world.stats[i].releases, 1) << "seed " << seed << ", frame " << i;
    // Cleared only after draining, because abort handlers and releases use R up to that point, and
    // before world goes out of scope.
    R = nullptr;
    if (HasFailure()) break;
  }
}

}  // namespace
