// The string resources must give exactly the texts of the native table,
// embedded zero bytes (file-dialog filters) included.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/message_table.h"
#include "core/messages.h"
#include "core/messages_win32.h"

TEST(StringResources, MatchTheTable) {
  MessageHooks saved = g_message_hooks;
  messages_win32_init(GetModuleHandleA(nullptr));
  ASSERT_GT(g_message_text_count, 0);
  for (int i = 0; i < g_message_text_count; i++) {
    const MessageText& m = g_message_texts[i];
    char buf[300];
    int expect = m.length > 255 ? 255 : m.length;
    ASSERT_EQ(message_length(m.id), expect) << m.id;
    load_text_into(m.id, buf, sizeof buf);
    EXPECT_EQ(memcmp(buf, m.text, expect), 0) << m.id;
  }
  g_message_hooks = saved;
}
