// Shared by the network tests: a task that runs one pushed operation, a
// window that collects reports, and a fake socket table to build on.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "core/window_context.h"
#include "net/connection.h"

namespace nettest {

inline std::vector<std::string>& reports() {
  static std::vector<std::string> lines;
  return lines;
}

inline bool collect(WindowContext*, const char* line) {
  reports().push_back(line);
  return true;
}

// A task whose only frame pushes one operation and then waits for it.
struct Op {
  int (*push)(void* ctx);
  void* ctx;
  int finished;  // 1 finished, 2 aborted
};

inline int32_t op_fn(WindowContext*, int32_t state, void** data) {
  Op* op = *static_cast<Op**>(*data);
  if (state == STATE_START) {
    if (op->push(op->ctx) != 0) {
      op->finished = 1;
      return STATE_DONE;
    }
    return 1;
  }
  op->finished = state == STATE_ABORT ? 2 : 1;
  return STATE_DONE;
}

// The frame's data block must come from malloc: it holds just the Op pointer.
inline Task* spawn(Op* op, WindowContext* w) {
  Op** slot = static_cast<Op**>(malloc(sizeof(Op*)));
  *slot = op;
  op->finished = 0;
  return task_spawn(op_fn, slot, w);
}

struct Fixture : ::testing::Test {
  WindowContext window{};
  MessageHooks saved_hooks{};
  SocketTable saved_table{};
  NetPlatform saved_platform{};
  NetSettings saved_settings{};

  void SetUp() override {
    saved_hooks = g_message_hooks;
    saved_table = g_sockets;
    saved_platform = g_net_platform;
    saved_settings = g_net_settings;
    g_message_hooks.errors_append = collect;
    reports().clear();
    scheduler_reset();
    socket_waits_clear();
    address_cache_clear();
    window.wintype = WT_DOCUMENT;
    window.connection.socket = -1;
    g_window_list = &window;
  }
  void TearDown() override {
    scheduler_reset();
    kept_connection_close(&window.connection);
    status_free_all(&window);
    free(window.pending_errors);
    g_window_list = nullptr;
    g_message_hooks = saved_hooks;
    g_sockets = saved_table;
    g_net_platform = saved_platform;
    g_net_settings = saved_settings;
  }
  // Steps every runnable task until none is runnable (bounded).
  void steps(int limit = 1000) {
    for (int i = 0; i < limit && task_step(); i++) {
    }
  }
};

}  // namespace nettest
