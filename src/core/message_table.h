// The program's message texts as a sorted table (generated from resources/strings).
#pragma once

struct MessageText {
  int id;
  int length;        // bytes, embedded zero bytes included
  const char* text;
};

extern const MessageText g_message_texts[];
extern const int g_message_text_count;

// Binary search; null when the number has no text.
const MessageText* message_table_find(int id);
