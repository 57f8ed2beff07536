/*
 * Exercises the string table and the byte buffer through their public functions and, in a few
 * places, by reading the fields of the records. The small table cases share a fixture that hands
 * them a fresh table and frees it afterwards, while the missing-argument and buffer cases build
 * their own objects. A longer run applies the same random operations to a table and to a vector of
 * plain entries, where a position in the vector is the index the table must report. Results are
 * judged mostly by return value: an index or 0 for success, -1 for a refusal.
 */
#include "core/strtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <random>
#include <string>
#include <vector>

namespace {

struct TableTest : ::testing::Test {
  StrTab* t = nullptr;
  void SetUp() override {
    t = strtab_new();
    ASSERT_NE(t, nullptr);
  }
  // TearDown runs even when SetUp failed, so this may receive null, which strtab_free accepts.
  void TearDown() override { strtab_free(t); }

  // Fills indexes 0 to 4 with data words 0, 10, 20, 30 and 40, each value equal to its key. A
  // failed assertion leaves only this helper, not the test that called it.
  void add_five() {
    const char* keys[] = {"zero", "one", "two", "three", "four"};
    for (int i = 0; i < 5; i++) ASSERT_EQ(strtab_add(t, keys[i], keys[i], i * 10), i);
  }
};

// Each byte is added to three times the running value, modulo 1023, starting from 0: "ab" gives 98
// + 291 = 389, and the two high bytes give 254 + 765 = 1019. Signed bytes would give a negative
// sum instead.
TEST(StrTabHash, FollowsTheRecurrenceAndStaysInRange) {
  struct Case {
    const char* key;
    unsigned bucket;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", (98 + 3 * 97) % 1023},
      {"abc", 243},                            // 99 + 3 * 389 = 1266, less 1023
      {"\xff\xfe", (254 + 3 * 255) % 1023},  // bytes count as unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(strtab_hash(c.key), c.bucket) << c.key;

  // Three hundred bytes from 128 to 255, none of them zero, so the whole string is hashed.
  // Tripling this often without reduction would overflow 32 bits, yet the result must still be a
  // valid bucket index.
  std::string high;
  for (int i = 0; i < 300; i++) high += (char)(128 + i % 128);
  EXPECT_LT(strtab_hash(high.c_str()), 1023u);
}

TEST_F(TableTest, AddingAKeyTwiceIsRefusedAndFindOrAddGivesTheFirst) {
  EXPECT_EQ(strtab_add(t, "k", "v1", 1), 0);
  EXPECT_EQ(strtab_add(t, "k", "v2", 2), -1);
  EXPECT_EQ(strtab_add_ok(t, "k", "v2", 2), -1);
  EXPECT_EQ(strtab_count(t), 1);
  // A hit leaves the stored entry alone: the lookup below still sees "v1" and 1, not the value and
  // data offered here.
  EXPECT_EQ(strtab_find_or_add(t, "k", "v3", 3), 0);
  const char* value = nullptr;
  StrTabData data = 0;
  EXPECT_EQ(strtab_find(t, "k", &value, &data), 0);
  EXPECT_STREQ(value, "v1");
  EXPECT_EQ(data, 1);
  EXPECT_EQ(strtab_find_or_add(t, "new", nullptr, 4), 1);
  // The new entry sits at index 2, but strtab_add_ok reports success as 0 instead of the index.
  EXPECT_EQ(strtab_add_ok(t, "newer", nullptr, 5), 0);
  EXPECT_EQ(strtab_find(t, "K", nullptr, nullptr), -1);  // case matters
}

TEST_F(TableTest, NoValueAndEmptyValueAreDistinct) {
  strtab_add(t, "none", nullptr, 0);
  strtab_add(t, "empty", "", 0);
  // Starting from a non-null pointer proves that the lookup writes null for an entry without a
  // value, rather than leaving the output untouched.
  const char* value = "x";
  EXPECT_EQ(strtab_find(t, "none", &value, nullptr), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(strtab_find(t, "empty", &value, nullptr), 1);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(strtab_set_value(t, 1, nullptr), 0);
  strtab_get(t, 1, nullptr, &value, nullptr);
  EXPECT_EQ(value, nullptr);
}

// Removing index 2 moves "three" from 3 to 2 and "four" from 4 to 3, while "one" stays at 1.
// Lookups go by key, so the bucket chains must follow the renumbering too.
TEST_F(TableTest, DeletingRenumbersLaterEntries) {
  add_five();
  EXPECT_EQ(strtab_delete(t, 2), 0);
  EXPECT_EQ(strtab_count(t), 4);
  EXPECT_EQ(strtab_find(t, "two", nullptr, nullptr), -1);
  EXPECT_EQ(strtab_find(t, "three", nullptr, nullptr), 2);
  EXPECT_EQ(strtab_find(t, "four", nullptr, nullptr), 3);
  EXPECT_EQ(strtab_find(t, "one", nullptr, nullptr), 1);
  // Four entries remain, so 4 is the first index past the end.
  EXPECT_EQ(strtab_delete(t, 4), -1);
  EXPECT_EQ(strtab_delete(t, -1), -1);
}

TEST_F(TableTest, ReplaceKeepsTheIndexAndRefusesAnotherEntrysKey) {
  add_five();
  // "three" belongs to entry 3, so entry 1 may not take it.
  EXPECT_EQ(strtab_replace(t, 1, "three", "x", 0), -1);
  // An empty key is refused here although strtab_add accepts one.
  EXPECT_EQ(strtab_replace(t, 1, "", "x", 0), -1);
  EXPECT_EQ(strtab_replace(t, 1, nullptr, "x", 0), -1);
  EXPECT_EQ(strtab_replace(t, 5, "five", "x", 0), -1);
  // Keeping its own key is not a clash: only the value and the data word change.
  EXPECT_EQ(strtab_replace(t, 1, "one", "uno", 11), 0);
  const char* value = nullptr;
  StrTabData data = 0;
  EXPECT_EQ(strtab_find(t, "one", &value, &data), 1);
  EXPECT_STREQ(value, "uno");
  EXPECT_EQ(data, 11);
  // A new key must move the entry to the new key's chain, so the old key stops being found and the
  // index stays 1.
  EXPECT_EQ(strtab_replace(t, 1, "eins", nullptr, 12), 0);
  EXPECT_EQ(strtab_find(t, "one", nullptr, nullptr), -1);
  EXPECT_EQ(strtab_find(t, "eins", nullptr, nullptr), 1);
  EXPECT_EQ(strtab_count(t), 5);
}

TEST_F(TableTest, SortPutsTheNewestVisitFirst) {
  struct Visit {
    const char* url;
    StrTabData time;
  } visits[] = {{"http://a/", 300}, {"http://b/", 900}, {"http://c/", 100}, {"http://d/", 500}};
  // Insertion order is a, b, c, d; by falling time it becomes b (900), d (500), a (300), c (100).
  for (const Visit& v : visits) strtab_add(t, v.url, "title", v.time);
  strtab_set_value(t, 0, "replaced");  // leaves dead text in the pool
  ASSERT_EQ(strtab_sort_by_data(t), 0);
  const char* expect[] = {"http://b/", "http://d/", "http://a/", "http://c/"};
  for (int i = 0; i < 4; i++) {
    const char* key = nullptr;
    ASSERT_EQ(strtab_get(t, i, &key, nullptr, nullptr), 0);
    EXPECT_STREQ(key, expect[i]);
    // Looking each key up again shows that the chains were brought in line with the new indexes,
    // not just the entry array.
    EXPECT_EQ(strtab_find(t, expect[i], nullptr, nullptr), i);
  }
  const char* value = nullptr;
  strtab_find(t, "http://a/", &value, nullptr);
  EXPECT_STREQ(value, "replaced");
}

TEST_F(TableTest, FindByDataGivesTheFirstInIndexOrder) {
  int object = 0;
  strtab_add(t, "a", nullptr, 7);
  strtab_add(t, "b", "bv", (StrTabData)&object);  // data words hold pointers
  strtab_add(t, "c", "cv", (StrTabData)&object);
  const char* key = nullptr;
  const char* value = nullptr;
  // Entries 1 and 2 both hold this address; the lower index wins.
  EXPECT_EQ(strtab_find_by_data(t, (StrTabData)&object, &key, &value), 1);
  EXPECT_STREQ(key, "b");
  EXPECT_STREQ(value, "bv");
  EXPECT_EQ(strtab_find_by_data(t, 8, nullptr, nullptr), -1);
  EXPECT_EQ(strtab_set_data(t, 0, 8), 0);
  EXPECT_EQ(strtab_find_by_data(t, 8, nullptr, nullptr), 0);
  // There are three entries, so index 3 is refused.
  EXPECT_EQ(strtab_set_data(t, 3, 8), -1);
}

TEST(StrTabMissing, EveryOperationRefusesAMissingTableOrKey) {
  const char* key = nullptr;
  EXPECT_EQ(strtab_init(nullptr), -1);
  EXPECT_EQ(strtab_add(nullptr, "k", nullptr, 0), -1);
  EXPECT_EQ(strtab_add_ok(nullptr, "k", nullptr, 0), -1);
  EXPECT_EQ(strtab_find_or_add(nullptr, "k", nullptr, 0), -1);
  EXPECT_EQ(strtab_find(nullptr, "k", nullptr, nullptr), -1);
  EXPECT_EQ(strtab_find_by_data(nullptr, 0, &key, nullptr), -1);
  EXPECT_EQ(strtab_get(nullptr, 0, &key, nullptr, nullptr), -1);
  EXPECT_EQ(strtab_set_data(nullptr, 0, 0), -1);
  EXPECT_EQ(strtab_set_value(nullptr, 0, "v"), -1);
  EXPECT_EQ(strtab_replace(nullptr, 0, "k", nullptr, 0), -1);
  EXPECT_EQ(strtab_delete(nullptr, 0), -1);
  EXPECT_EQ(strtab_sort_by_data(nullptr), -1);
  EXPECT_EQ(strtab_count(nullptr), 0);
  // These two return nothing, so the check is simply that they come back.
  strtab_free(nullptr);
  strtab_clear(nullptr);

  // The record is uninitialised stack memory, so strtab_init must set it up before any other call.
  // It is later emptied with strtab_clear, since strtab_free is for tables from strtab_new.
  StrTab t;
  ASSERT_EQ(strtab_init(&t), 0);
  EXPECT_EQ(strtab_add(&t, nullptr, "v", 0), -1);
  EXPECT_EQ(strtab_find_or_add(&t, nullptr, "v", 0), -1);
  EXPECT_EQ(strtab_find(&t, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(strtab_add(&t, "", "empty keys may be added", 0), 0);
  // A cleared record is empty and takes new storage when next used.
  strtab_clear(&t);
  EXPECT_EQ(t.pool, nullptr);
  EXPECT_EQ(strtab_find(&t, "", nullptr, nullptr), -1);
  EXPECT_EQ(strtab_count(&t), 0);
  EXPECT_EQ(strtab_add(&t, "again", nullptr, 0), 0);
  strtab_clear(&t);
}

// Drives the table and a plain model with the same random operations and
// checks after each one that every key is found at its model index.
TEST(StrTabModel, RandomOperationsMatchAPlainModel) {
  // value is filled in even when has_value is false; has_value alone decides whether the table
  // must report null.
  struct Entry {
    std::string key;
    bool has_value;
    std::string value;
    StrTabData data;
  };
  // Fixed seeds make a failing run repeatable. Seeds 1 and 3 use data words 0 to 49, seed 2 uses 0
  // to -49.
  for (unsigned seed = 1; seed <= 3; seed++) {
    std::mt19937 rng(seed);
    // Yields 0 to n - 1, so n must not be 0; the branches that pick an index therefore first check
    // that the model is not empty.
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    // Few distinct keys make collisions, duplicates and shared buckets common;
    // long ones grow the pool well past its first size.
    auto make_key = [&]() {
      std::string k = "k" + std::to_string(pick(3000));
      if (pick(8) == 0) k += std::string(200 + pick(400), (char)('a' + pick(26)));
      if (pick(16) == 0) k += "\xe9\xff";
      return k;
    };
    std::vector<Entry> model;
    std::set<std::string> keys;
    StrTab* t = strtab_new();
    ASSERT_NE(t, nullptr);
    for (int op = 0; op < 5000; op++) {
      // Of 100 draws, 45 add, 10 find or add, 15 replace, 18 delete, 6 set value and data, and 1
      // sorts. Draws 94 to 98, and index operations on an empty model, change nothing.
      int what = pick(100);
      std::string key = make_key();
      bool has_value = pick(4) != 0;
      std::string value = "v" + std::to_string(op);
      // Only 50 distinct sizes are possible, so ties are common and the sort's promise to keep
      // equal entries in order is really tested.
      StrTabData data = (StrTabData)pick(50) * (seed & 1 ? 1 : -1);
      const char* vp = has_value ? value.c_str() : nullptr;
      if (what < 45) {
        int got = strtab_add(t, key.c_str(), vp, data);
        if (keys.count(key)) {
          ASSERT_EQ(got, -1);
        } else {
          ASSERT_EQ(got, (int)model.size());
          model.push_back({key, has_value, value, data});
          keys.insert(key);
        }
      } else if (what < 55) {
        int got = strtab_find_or_add(t, key.c_str(), vp, data);
        if (keys.count(key)) {
          ASSERT_GE(got, 0);
          ASSERT_EQ(model[got].key, key);
        } else {
          ASSERT_EQ(got, (int)model.size());
          model.push_back({key, has_value, value, data});
          keys.insert(key);
        }
      } else if (what < 70 && !model.empty()) {
        int i = pick((int)model.size());
        if (pick(3) == 0) key = model[pick((int)model.size())].key;  // maybe another's, maybe its own
        // An existing key is a clash only when it belongs to a different entry than the one being
        // replaced.
        bool clash = keys.count(key) && model[i].key != key;
        ASSERT_EQ(strtab_replace(t, i, key.c_str(), vp, data), clash ? -1 : 0);
        if (!clash) {
          // Erase comes first: when an entry keeps its own key, inserting and then erasing would
          // drop the key from the set.
          keys.erase(model[i].key);
          keys.insert(key);
          model[i] = {key, has_value, value, data};
        }
      } else if (what < 88 && !model.empty()) {
        int i = pick((int)model.size());
        ASSERT_EQ(strtab_delete(t, i), 0);
        keys.erase(model[i].key);
        model.erase(model.begin() + i);
      } else if (what < 94 && !model.empty()) {
        int i = pick((int)model.size());
        ASSERT_EQ(strtab_set_value(t, i, vp), 0);
        model[i].has_value = has_value;
        model[i].value = value;
        ASSERT_EQ(strtab_set_data(t, i, data), 0);
        model[i].data = data;
      } else if (what == 99) {
        ASSERT_EQ(strtab_sort_by_data(t), 0);
        // A stable sort with a strict greater-than gives the order the table promises: largest
        // first, ties unchanged.
        std::stable_sort(model.begin(), model.end(),
                         [](const Entry& a, const Entry& b) { return a.data > b.data; });
      }
      ASSERT_EQ(strtab_count(t), (int)model.size());
      // The count is checked after every operation, but the full comparison below runs only on
      // every 20th one and after a sort draw.
      if (op % 20 != 0 && what != 99) continue;
      for (size_t i = 0; i < model.size(); i++) {
        const char* k = nullptr;
        const char* v = nullptr;
        StrTabData d = 0;
        ASSERT_EQ(strtab_get(t, (int)i, &k, &v, &d), 0);
        ASSERT_STREQ(k, model[i].key.c_str());
        ASSERT_EQ(v != nullptr, model[i].has_value);
        if (v) {
          ASSERT_STREQ(v, model[i].value.c_str());
        }
        ASSERT_EQ(d, model[i].data);
      }
      // The loop above reads by index; this one goes through the bucket chains, so it catches a
      // chain that still leads to an old index.
      for (size_t i = 0; i < model.size(); i++)
        ASSERT_EQ(strtab_find(t, model[i].key.c_str(), nullptr, nullptr), (int)i) << model[i].key;
      // Generated keys start with "k", so this one can never have been added.
      ASSERT_EQ(strtab_find(t, "absent key", nullptr, nullptr), -1);
    }
    // The run must have grown both the pool and the entry array.
    EXPECT_GT(t->pool_size, 8192u);
    EXPECT_GT(t->entry_capacity, 1024u);
    // The chains count exactly the entries.
    int chained = 0;
    for (int b = 0; b < STRTAB_BUCKETS; b++) chained += t->buckets[b].count;
    EXPECT_EQ(chained, strtab_count(t));
    strtab_free(t);
  }
}

TEST(ByteBuffer, AppendsAcrossGrowthAndKeepsContents) {
  ByteBuffer* b = bytebuffer_new();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bytebuffer_length(b), 0u);
  EXPECT_EQ(b->size, 8192u);
  // 20000 bytes overrun the first 8192, forcing growth. The cast wraps at 256, so byte 256 is
  // stored as 0.
  for (int i = 0; i < 20000; i++) ASSERT_EQ(bytebuffer_append_byte(b, (unsigned char)i), 0);
  const char tail[] = "tail";
  ASSERT_EQ(bytebuffer_append(b, tail, 4), 0);
  ASSERT_EQ(bytebuffer_length(b), 20004u);
  // Fetched after the last append, because growing may move the storage.
  unsigned char* d = bytebuffer_data(b);
  for (int i = 0; i < 20000; i++) ASSERT_EQ(d[i], (unsigned char)i);
  EXPECT_EQ(memcmp(d + 20000, "tail", 4), 0);
  // Also makes the next line's read at index length lie inside the storage.
  EXPECT_GT(b->size, b->length);
  EXPECT_EQ(d[b->length], 0);  // spare bytes are zero

  // Null is accepted when there is nothing to copy; with a positive length it is refused and the
  // length stays as it was.
  EXPECT_EQ(bytebuffer_append(b, nullptr, 0), 0);
  EXPECT_EQ(bytebuffer_append(b, nullptr, 5), -1);
  EXPECT_EQ(bytebuffer_length(b), 20004u);

  bytebuffer_clear(b);
  EXPECT_EQ(bytebuffer_data(b), nullptr);
  EXPECT_EQ(b->size, 0u);
  EXPECT_EQ(bytebuffer_length(b), 0u);
  ASSERT_EQ(bytebuffer_append(b, "x", 1), 0);  // usable again after clearing
  EXPECT_EQ(bytebuffer_data(b)[0], 'x');
  bytebuffer_free(b);
}

TEST(ByteBuffer, ManyMegabytesGrowGeometrically) {
  ByteBuffer b;
  ASSERT_EQ(bytebuffer_init(&b), 0);
  std::vector<unsigned char> block(1000, 'z');
  // The total is 16,384,000 bytes. Growing by a fixed 8192 would take about 2000 steps, while
  // doubling from 8192 passes the total after 11, so a limit of 20 tells the two apart.
  int growths = 0;
  size_t size = b.size;
  for (int i = 0; i < 16 * 1024; i++) {  // about 16 MB
    ASSERT_EQ(bytebuffer_append(&b, block.data(), block.size()), 0);
    if (b.size != size) growths++, size = b.size;
  }
  EXPECT_EQ(bytebuffer_length(&b), 16u * 1024 * 1000);
  EXPECT_LT(growths, 20);
  bytebuffer_clear(&b);
}

// The functions that return a status answer -1, while the two readers answer null and 0 as for an
// empty buffer.
TEST(ByteBuffer, MissingBufferIsRefused) {
  EXPECT_EQ(bytebuffer_init(nullptr), -1);
  EXPECT_EQ(bytebuffer_append_byte(nullptr, 1), -1);
  EXPECT_EQ(bytebuffer_append(nullptr, "a", 1), -1);
  EXPECT_EQ(bytebuffer_data(nullptr), nullptr);
  EXPECT_EQ(bytebuffer_length(nullptr), 0u);
  bytebuffer_clear(nullptr);
  bytebuffer_free(nullptr);
}

}  // namespace
