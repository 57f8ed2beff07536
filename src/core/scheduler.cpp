// Cooperative task scheduler and the modal-call route.
//
// Ownership: the scheduler owns tasks and frames; a frame owns its data block
// (released through g_frame_data_free when the frame is popped). A posted
// modal-call record whose task died belongs to the hidden window's handler.
//
// Re-entrancy: a task whose machine is on the C stack (running) is never
// freed; kills aimed at it are deferred to the end of its step. A task being
// killed (dying) ignores further kills: its kill procedure consumes every
// frame anyway.
#include "core/scheduler.h"

#include <cstdlib>

#include "core/messages.h"
#include "core/status.h"

static void release_block(void* data) { free(data); }

void (*g_frame_data_free)(void* data) = release_block;
void (*g_task_killed_hook)(Task* t) = nullptr;
bool (*g_post_modal_call)(ModalCall* call) = nullptr;
ModalSemaphore g_modal_semaphore;

static Task* g_tasks;     // newest first
static Task* g_cursor;    // where the next step starts looking
static Task* g_current;   // being stepped or killed; null between steps
static uint32_t g_next_id = 1;
static int g_machine_depth;  // machine calls on the C stack

enum { MODAL_BUSY_LEVEL = 3 };  // the window refuses input while the call runs

static int32_t call_machine(Task* t, TaskFrame* f, int32_t state) {
  g_machine_depth++;
  int32_t next = f->fn(t->window, state, &f->data);
  g_machine_depth--;
  return next;
}

// A machine may push several frames before it finishes, so the finished
// frame can sit anywhere under the top.
static void unlink_frame(Task* t, TaskFrame* f) {
  for (TaskFrame** p = &t->top; *p; p = &(*p)->next) {
    if (*p == f) {
      *p = f->next;
      return;
    }
  }
}

static void release_frame(TaskFrame* f) {
  if (f->data) g_frame_data_free(f->data);
  free(f);
}

static void unlink_task(Task* t) {
  if (g_cursor == t) g_cursor = t->next;
  for (Task** p = &g_tasks; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      return;
    }
  }
}

static void waiter_remove(ModalSemaphore* s, Task* t) {
  ModalWaiter* prev = nullptr;
  for (ModalWaiter* w = s->first; w;) {
    ModalWaiter* next = w->next;
    if (w->task == t) {
      if (prev) prev->next = next;
      else s->first = next;
      if (s->last == w) s->last = prev;
      free(w);
    } else {
      prev = w;
    }
    w = next;
  }
}

static bool waiter_queued(const ModalSemaphore* s, const Task* t) {
  for (const ModalWaiter* w = s->first; w; w = w->next)
    if (w->task == t) return true;
  return false;
}

// A dead task must neither wait for nor keep the semaphore, or it would stay
// taken for ever.
static void modal_forget_task(Task* t) {
  ModalSemaphore* s = &g_modal_semaphore;
  waiter_remove(s, t);
  if (s->taken && s->owner == t) modal_release(s);
}

static void kill_procedure(Task* t) {
  Task* saved = g_current;
  g_current = t;  // pushes made while cleaning up land on the dying task
  t->dying = 1;
  t->kill_pending = 0;
  while (TaskFrame* f = t->top) {
    if (f->state == STATE_START) {
      int32_t next = call_machine(t, f, STATE_START);
      // Never call it as new again, or a machine answering 0 would loop here.
      f->state = next == STATE_START ? STATE_ABORT : next;
      if (t->top != f) continue;  // it pushed: those frames go first
    }
    if (f->state != STATE_DONE) {
      f->state = STATE_DONE;
      call_machine(t, f, STATE_ABORT);
    }
    unlink_frame(t, f);
    release_frame(f);
  }
  if (g_task_killed_hook) g_task_killed_hook(t);
  modal_forget_task(t);
  unlink_task(t);
  free(t);
  g_current = saved;
}

void scheduler_reset() {
  while (Task* t = g_tasks) {
    g_tasks = t->next;
    while (TaskFrame* f = t->top) {
      t->top = f->next;
      release_frame(f);
    }
    free(t);
  }
  while (ModalWaiter* w = g_modal_semaphore.first) {
    g_modal_semaphore.first = w->next;
    free(w);
  }
  g_modal_semaphore = ModalSemaphore{};
  g_cursor = nullptr;
  g_current = nullptr;
  g_next_id = 1;
}

Task* task_spawn(StateFn fn, void* data, WindowContext* window) {
  if (!fn) return nullptr;
  Task* t = (Task*)calloc(1, sizeof(Task));
  TaskFrame* f = (TaskFrame*)calloc(1, sizeof(TaskFrame));
  if (!t || !f) {
    free(t);
    free(f);
    return nullptr;
  }
  f->fn = fn;
  f->state = STATE_START;
  f->data = data;
  t->id = g_next_id++;
  t->window = window;
  t->top = f;
  t->next = g_tasks;
  g_tasks = t;
  return t;
}

int task_push(StateFn fn, void* data) {
  Task* t = g_current;
  TaskFrame* f = t && fn ? (TaskFrame*)calloc(1, sizeof(TaskFrame)) : nullptr;
  if (!f) {
    if (t && fn) report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
    return -1;  // data stays the caller's
  }
  f->fn = fn;
  f->state = STATE_START;
  f->data = data;
  f->next = t->top;
  t->top = f;
  return 0;
}

int task_step() {
  if (g_machine_depth > 0) return 0;
  if (!g_cursor) g_cursor = g_tasks;
  if (!g_cursor) return 0;
  Task* t = g_cursor;
  while (t && t->blocked) t = t->next;
  if (!t) {
    t = g_tasks;
    while (t != g_cursor && t->blocked) t = t->next;
    if (t == g_cursor) return 0;
  }

  g_current = t;
  if (TaskFrame* f = t->top) {
    int32_t state = f->state;
    t->running = 1;
    int32_t next = call_machine(t, f, state);
    t->running = 0;
    f->state = next;
    // An abort handler gets one call: it has released everything by now.
    if (next == STATE_DONE || state == STATE_ABORT) {
      unlink_frame(t, f);
      release_frame(f);
    }
  }
  g_cursor = t->next;
  if (!t->top || t->kill_pending) kill_procedure(t);
  g_current = nullptr;
  return 1;
}

Task* task_current() { return g_current; }

WindowContext* task_window(Task* t) { return t ? t->window : nullptr; }

bool task_exists(Task* t) {
  if (!t) return false;
  for (Task* x = g_tasks; x; x = x->next)
    if (x == t) return true;
  return false;
}

bool tasks_any() { return g_tasks != nullptr; }

Task* task_first() { return g_tasks; }

void task_kill(Task* t) {
  if (!task_exists(t) || t->dying) return;
  if (t->running) {
    t->kill_pending = 1;
    return;
  }
  kill_procedure(t);
}

void window_tasks_kill(WindowContext* w) {
  // Abort handlers may kill, spawn and unlink other tasks: start over after
  // every kill rather than trust a saved link.
  for (;;) {
    Task* t = g_tasks;
    while (t && (t->window != w || t->dying || t->kill_pending)) t = t->next;
    if (!t) return;
    task_kill(t);
  }
}

void task_block(Task* t) {
  if (!t) return;
  t->blocked = 1;
  t->blocked_on = nullptr;
}

void task_block_on(Task* t, WindowContext* w) {
  if (!t) return;
  t->blocked = 1;
  t->blocked_on = w;
}

int task_unblock(Task* t) {
  if (!t || t->blocked_on) return 0;
  t->blocked = 0;
  return 1;
}

int task_unblock_from(Task* t, WindowContext* w) {
  if (!t || !t->blocked || t->blocked_on != w) return 0;
  t->blocked = 0;
  t->blocked_on = nullptr;
  return 1;
}

void window_tasks_block(WindowContext* w) {
  for (Task* t = g_tasks; t; t = t->next) {
    // A parent waiting for its children keeps that wait: an unblock of the
    // window's tasks after a modal call must not release it early.
    if (t->window != w || (t->blocked && t->blocked_on)) continue;
    task_block(t);
  }
}

void window_tasks_unblock(WindowContext* w) {
  for (Task* t = g_tasks; t; t = t->next)
    if (t->window == w) task_unblock(t);
}

// --- Modal semaphore ---

int modal_try_take(ModalSemaphore* s) {
  if (!s || s->taken) return 0;
  s->taken = 1;
  s->owner = nullptr;
  return 1;
}

void modal_release(ModalSemaphore* s) {
  if (!s || !s->taken) return;
  while (ModalWaiter* w = s->first) {
    s->first = w->next;
    if (!s->first) s->last = nullptr;
    Task* t = w->task;
    free(w);
    if (t && task_exists(t) && !t->dying) {
      // Ownership goes to the waiting task itself; only it wakes.
      s->owner = t;
      t->blocked = 0;
      t->blocked_on = nullptr;
      return;
    }
  }
  s->taken = 0;
  s->owner = nullptr;
}

enum { ACQUIRE_WAITING = 1 };

struct AcquireData {
  uint32_t* acquired;
  ModalSemaphore* semaphore;
};

// Takes the semaphore or queues the task behind it; returns the next state.
static int32_t acquire_or_queue(AcquireData* a, WindowContext* w, Task* self) {
  ModalSemaphore* s = a->semaphore;
  if (modal_try_take(s)) {
    s->owner = self;
    *a->acquired = 1;
    return STATE_DONE;
  }
  ModalWaiter* entry = (ModalWaiter*)calloc(1, sizeof(ModalWaiter));
  if (!entry) {
    report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
    *a->acquired = 0;
    return STATE_DONE;
  }
  entry->window = w;
  entry->task = self;
  if (s->last) s->last->next = entry;
  else s->first = entry;
  s->last = entry;
  task_block(self);
  return ACQUIRE_WAITING;
}

static int32_t acquire_fn(WindowContext* w, int32_t state, void** data) {
  AcquireData* a = (AcquireData*)*data;
  ModalSemaphore* s = a->semaphore;
  Task* self = task_current();
  switch (state) {
    case STATE_START:
      return acquire_or_queue(a, w, self);
    case ACQUIRE_WAITING:
      if (s->taken && s->owner == self) {
        *a->acquired = 1;
        return STATE_DONE;
      }
      // Woken by something else: keep waiting for our turn.
      if (waiter_queued(s, self)) {
        task_block(self);
        return ACQUIRE_WAITING;
      }
      return acquire_or_queue(a, w, self);
    default:
      waiter_remove(s, self);
      if (s->taken && s->owner == self) modal_release(s);  // handed over, never used
      *a->acquired = 0;
      return STATE_DONE;
  }
}

enum {
  MODAL_ACQUIRING = 1,
  MODAL_POSTED = 2,
};

static void modal_pop_status(ModalCall* c, WindowContext* w) {
  if (c->status_pushed && w) status_pop(w);
  c->status_pushed = 0;
}

static void modal_give_back(ModalCall* c) {
  if (c->acquired && g_modal_semaphore.taken && g_modal_semaphore.owner == task_current())
    modal_release(&g_modal_semaphore);
  c->acquired = 0;
}

int32_t modal_call_fn(WindowContext* w, int32_t state, void** data) {
  ModalCall* c = (ModalCall*)*data;
  if (!c) return STATE_DONE;
  switch (state) {
    case STATE_START: {
      c->acquired = 0;
      c->cancelled = 0;
      c->posted = 0;
      c->running = 0;
      c->status_pushed = 0;
      if (w && status_push(w, load_text(122), status_level(w))) c->status_pushed = 1;
      AcquireData* a = (AcquireData*)malloc(sizeof(AcquireData));
      if (!a) {
        report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
        return MODAL_ACQUIRING;
      }
      a->acquired = &c->acquired;
      a->semaphore = &g_modal_semaphore;
      if (task_push(acquire_fn, a) != 0) free(a);  // not acquired: state 1 gives up
      return MODAL_ACQUIRING;
    }
    case MODAL_ACQUIRING:
      if (!c->acquired) {
        if (c->result) *c->result = -1;
        modal_pop_status(c, w);
        return STATE_DONE;
      }
      if (w && c->status_pushed && c->status_text) status_set_text(w, c->status_text);
      window_tasks_block(w);
      c->window = w;
      c->posted = 1;
      if (!g_post_modal_call || !g_post_modal_call(c)) {
        c->posted = 0;
        window_tasks_unblock(w);
        modal_give_back(c);
        if (c->result) *c->result = -1;
        modal_pop_status(c, w);
        return STATE_DONE;
      }
      return MODAL_POSTED;
    case MODAL_POSTED:
      if (c->posted) {  // woken before the hidden window ran it
        task_block(task_current());
        return MODAL_POSTED;
      }
      modal_pop_status(c, w);
      modal_give_back(c);
      if (c->result) *c->result = 1;
      return STATE_DONE;
    default:
      if (c->running && w) status_set_levels(w, c->saved_level);
      if (!c->acquired || c->posted) {
        if (c->result) *c->result = -1;
      }
      modal_pop_status(c, w);
      modal_give_back(c);
      if (c->posted) {
        // The hidden window still holds the record: it frees it, unrun.
        c->cancelled = 1;
        *data = nullptr;
        window_tasks_unblock(w);
      }
      return STATE_DONE;
  }
}

void modal_call_run(ModalCall* call) {
  if (!call) return;
  if (call->cancelled) {
    g_frame_data_free(call);
    return;
  }
  if (!call->posted || call->running) return;
  WindowContext* w = call->window;
  call->saved_level = w ? status_level(w) : 0;
  if (w) status_set_levels(w, MODAL_BUSY_LEVEL);
  call->running = 1;
  if (call->function) call->function(call->argument);
  call->running = 0;
  if (call->cancelled) {
    // The task died while the function ran; its abort handler already put
    // the window back, which may be gone by now.
    g_frame_data_free(call);
    return;
  }
  call->posted = 0;
  if (call->result) *call->result = 1;
  if (w) status_set_levels(w, call->saved_level);
  window_tasks_unblock(w);
}
