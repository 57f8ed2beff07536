// Test support for the load machinery: a window, captured reports and
// helper commands, settings, and a scripted access method.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/scheduler.h"
#include "core/window_context.h"
#include "protocols/load_request.h"

inline const char* g_test_settings[8];
inline std::vector<std::string> reports;
inline std::vector<std::string> commands;

inline const char* test_setting(int which) {
  return which >= 0 && which < 8 ? g_test_settings[which] : nullptr;
}
inline void settings_install() {
  for (auto& s : g_test_settings) s = nullptr;
  g_load_hooks = LoadHooks{};
  g_load_hooks.setting = test_setting;
}
inline void settings_clear() {
  for (auto& s : g_test_settings) s = nullptr;
  g_load_hooks = LoadHooks{};
}

// The scripted method: counts its calls, redirects while told to, then
// ends with fake_outcome (or done once fake_stop_after calls redirected).
inline int fake_calls;
inline int32_t fake_outcome;
inline const char* fake_redirect_to;
inline int fake_stop_after;
inline Document* fake_new_doc;  // made the window's document by a fetch
inline void reset_fake() {
  fake_new_doc = nullptr;
  fake_calls = 0;
  fake_outcome = LOAD_DONE;
  fake_redirect_to = nullptr;
  fake_stop_after = -1;
}
inline int32_t fake_machine(WindowContext* w, int32_t state, void** data) {
  LoadFrame* f = (LoadFrame*)*data;
  if (state != STATE_START) return STATE_DONE;
  fake_calls++;
  if (fake_new_doc && w) w->doc = fake_new_doc;
  if (fake_outcome == LOAD_REDIRECTED && fake_stop_after >= 0 && fake_calls > fake_stop_after) {
    *f->status = LOAD_DONE;
    return STATE_DONE;
  }
  if (fake_outcome == LOAD_REDIRECTED && fake_redirect_to)
    anchor_set_current(f->request->anchor, fake_redirect_to);
  *f->status = fake_outcome;
  return STATE_DONE;
}

class SchedulerFixture : public ::testing::Test {
 protected:
  WindowContext window{};
  MessageHooks saved_messages{};
  AccessMethod saved_rows[3]{};
  const char* rows[3] = {"gopher", "news", "file"};

  static bool append(WindowContext*, const char* line) {
    reports.push_back(line);
    return true;
  }
  static int run_program(WindowContext*, const char* command) {
    commands.push_back(command);
    return 0;
  }

  void SetUp() override {
    scheduler_reset();
    saved_messages = g_message_hooks;
    g_message_hooks.errors_append = append;
    settings_install();
    g_load_hooks.run_program = run_program;
    reports.clear();
    commands.clear();
    reset_fake();
    window.wintype = WT_DOCUMENT;
    for (int i = 0; i < 3; i++) saved_rows[i] = *access_method_row(rows[i]);
  }
  void TearDown() override {
    while (tasks_any()) task_kill(task_first());
    for (int i = 0; i < 3; i++) access_method_set(rows[i], saved_rows[i].load, saved_rows[i].machine);
    settings_clear();
    g_message_hooks = saved_messages;
  }

  // Steps until no task is left; false when that took unreasonably long.
  bool run_tasks(int limit = 10000) {
    for (int i = 0; i < limit && tasks_any(); i++) task_step();
    return !tasks_any();
  }

  // Runs fn (fetch_fn or fetch_follow_fn) for url in a task of its own.
  int32_t run_fetch(const char* url, StateFn fn) {
    int32_t status = -12345;
    Anchor* a = anchor_new(url);
    LoadRequest* r = request_new_for(format_intern("www/present"));
    r->anchor = a;
    LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
    f->request = r;
    f->status = &status;
    EXPECT_NE(task_spawn(fn, f, &window), nullptr);
    EXPECT_TRUE(run_tasks());
    request_free(r);
    anchor_free(a);
    return status;
  }
};
