// Cooperative task scheduler.
//
// A task is a stack of state machines; the main loop makes one step (one call
// of one machine) whenever no window message waits. A machine never blocks: it
// starts an operation, returns a state number and is blocked until the event's
// handler unblocks it.
#pragma once
#include <cstdint>

struct WindowContext;

enum {
  STATE_START = 0,
  STATE_ABORT = -1,
  STATE_DONE = 0x7fff,
};

// (window, state, pointer to the frame's data slot) -> next state.
// The data block is owned by the frame and released with free() when the
// frame is popped, so it must come from malloc/calloc.
typedef int32_t (*StateFn)(WindowContext* w, int32_t state, void** data);

struct TaskFrame {
  TaskFrame* next;
  StateFn fn;
  int32_t state;
  void* data;
};

struct Task {
  uint32_t id;
  WindowContext* window;
  TaskFrame* top;
  Task* next;
  uint32_t blocked;
  WindowContext* blocked_on;
  // Kept by the scheduler: a machine of the task is on the C stack inside a
  // step; the kill procedure is consuming its frames; a kill was asked for
  // while it could not run at once (done at the end of the step).
  uint8_t running;
  uint8_t dying;
  uint8_t kill_pending;
};

void scheduler_reset();
// The new task owns data from here on; on failure (null) the caller keeps it.
Task* task_spawn(StateFn fn, void* data, WindowContext* window);
// Pushes on the current task; 0, or -1 after reporting out of memory (or
// with no current task). The frame owns data once pushed; on failure the
// caller keeps it.
int task_push(StateFn fn, void* data);
// One step: 1 if a machine ran, 0 if no task is runnable. Refuses (0) to nest
// inside a machine that is already running.
int task_step();
Task* task_current();
WindowContext* task_window(Task* t);
bool task_exists(Task* t);
bool tasks_any();
// Kills at once, or at the end of the step when one of the task's machines
// is on the C stack; a task already being killed is left to that kill.
void task_kill(Task* t);
void window_tasks_kill(WindowContext* w);
void task_block(Task* t);
void task_block_on(Task* t, WindowContext* w);
int task_unblock(Task* t);
int task_unblock_from(Task* t, WindowContext* w);
// Tasks blocked on a window (waiting for children) are left as they are.
void window_tasks_block(WindowContext* w);
void window_tasks_unblock(WindowContext* w);
// Walks the task list (for tests and the busy displays); null past the end.
Task* task_first();

// Called by the kill procedure after a task's frames were aborted and before
// the task is freed (the network layer purges the task's socket waits).
extern void (*g_task_killed_hook)(Task* t);
// Releases frame data blocks and posted modal-call records; free() unless a
// test counts them.
extern void (*g_frame_data_free)(void* data);

// Modal-dialog semaphore: FIFO, program-wide.
struct ModalWaiter {
  WindowContext* window;
  Task* task;  // the waiting task itself: ownership passes to it, not to its window
  ModalWaiter* next;
};

struct ModalSemaphore {
  int taken;
  ModalWaiter* first;
  ModalWaiter* last;
  Task* owner;  // task that holds it, null when taken by the user interface
};

extern ModalSemaphore g_modal_semaphore;

// 1 when the semaphore was free and is now taken (by the user interface:
// no owning task), else 0.
int modal_try_take(ModalSemaphore* s);
// Passes the semaphore to the first waiting task, waking only that task, or
// frees it when none waits.
void modal_release(ModalSemaphore* s);

struct ModalCall {
  WindowContext* window;
  int32_t* result;     // 1 when the function ran, -1 when the semaphore was not obtained
  uint32_t acquired;
  void (*function)(void* argument);
  void* argument;
  const char* status_text;
  uint32_t cancelled;  // set when the task died after posting; the hidden window then only frees it
  // Kept by modal_call_fn and modal_call_run.
  uint32_t posted;         // the hidden window holds the record
  uint32_t running;        // its function is being called
  uint32_t status_pushed;  // the waiting status entry is on the window's stack
  int32_t saved_level;     // busy level to restore after the call
};

// Pushed by a task with a ModalCall as data. The hidden window receives the
// record through the modal-call hook below and runs it outside any step.
int32_t modal_call_fn(WindowContext* w, int32_t state, void** data);

// Platform seam: how a modal call record reaches the hidden window (posts
// message 1325 in the Win32 build). Returns false when it could not be posted.
extern bool (*g_post_modal_call)(ModalCall* call);
// Called by the hidden window's handler of message 1325, with the top-level
// windows disabled around it by the caller. A cancelled record is freed
// without running; otherwise the window is made busy, the function called,
// the busy level restored and the window's tasks that wait for no particular
// window unblocked.
void modal_call_run(ModalCall* call);
