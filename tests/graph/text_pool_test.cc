#include "mobrel/graph/text_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace mobrel {
namespace {

using namespace std::literals;

std::vector<std::string> strings_of(const TextList& list) { return {list.begin(), list.end()}; }

TEST(TextPoolTest, EqualBytesShareOneEntry) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"equal", "read_file", "read_file", true},
      {"case differs", "read_file", "Read_file", false},
      {"prefix", "read", "read_file", false},
      {"nul inside", "a\0b"s, "a\0b"s, true},
      {"nul differs from end", "a\0b"s, "a"s, false},
      {"nul against other byte", "a\0b"s, "a\1b"s, false},
      {"long", std::string(5000, 'x'), std::string(5000, 'x'), true},
      {"long, last byte differs", std::string(5000, 'x'), std::string(4999, 'x') + "y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextPool pool;
    const Text a = pool.intern(c.a);
    const Text b = pool.intern(c.b);
    EXPECT_EQ(a.view(), c.a);
    EXPECT_EQ(b.view(), c.b);
    EXPECT_EQ(a.data() == b.data(), c.same);
    EXPECT_EQ(a == b, c.same);
    EXPECT_EQ(pool.texts(), c.same ? 1u : 2u);
  }
}

TEST(TextPoolTest, EmptyTextNeedsNoEntry) {
  TextPool pool;
  const Text empty = pool.intern("");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, Text());
  EXPECT_EQ(empty, "");
  EXPECT_EQ(pool.texts(), 0u);
  std::ostringstream printed;
  printed << pool.intern("a\0b"s) << '|' << empty;
  EXPECT_EQ(printed.str(), "a\0b|"s);
}

TEST(TextPoolTest, HandlesStayValidWhileThePoolGrows) {
  TextPool pool;
  std::vector<Text> handles;
  for (int i = 0; i < 20000; ++i) handles.push_back(pool.intern("text " + std::to_string(i)));
  handles.push_back(pool.intern(std::string(200000, 'z')));  // larger than any block
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(handles[i], "text " + std::to_string(i));
    ASSERT_EQ(pool.intern("text " + std::to_string(i)).data(), handles[i].data());
  }
  EXPECT_EQ(handles.back().size(), 200000u);
  EXPECT_EQ(pool.texts(), 20001u);
}

// The tables grow by moving their entries a few at a time: texts and lists stay found, once
// each, at every point of a growth, whether they have moved yet or not.
TEST(TextPoolTest, EntriesStayFoundWhileTheTablesGrow) {
  TextPool pool;
  std::vector<Text> texts;
  std::vector<TextList> lists;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = "t" + std::to_string(i);
    texts.push_back(pool.intern(text));
    const std::string_view items[] = {texts.front().view(), texts.back().view()};
    lists.push_back(pool.intern_list(items));
    // Every earlier entry, the first and some spread over the rest, is found where it is.
    for (int earlier : {0, i / 3, i / 2, std::max(i - 1, 0), i}) {
      ASSERT_EQ(pool.intern("t" + std::to_string(earlier)).data(), texts[earlier].data()) << i;
      const std::string_view again[] = {texts.front().view(), texts[earlier].view()};
      ASSERT_EQ(pool.intern_list(again).begin(), lists[earlier].begin()) << i;
    }
    ASSERT_EQ(pool.texts(), static_cast<std::size_t>(i + 1));
    ASSERT_EQ(pool.lists(), static_cast<std::size_t>(i + 1));
  }
}

TEST(TextPoolTest, ListsKeepOrderAndRepeatsAndShareEqualSequences) {
  TextPool pool;
  const std::string_view ab[] = {"a", "b"};
  const std::string_view ba[] = {"b", "a"};
  const std::string_view aab[] = {"a", "a", "b"};
  const std::string_view with_nul[] = {"a\0"sv, "b"};
  const TextList first = pool.intern_list(ab);
  EXPECT_EQ(strings_of(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1], "b");
  EXPECT_EQ(pool.intern_list(ab).begin(), first.begin());
  EXPECT_EQ(strings_of(pool.intern_list(ba)), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(strings_of(pool.intern_list(aab)), (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(strings_of(pool.intern_list(with_nul)), (std::vector<std::string>{"a\0"s, "b"}));
  EXPECT_TRUE(pool.intern_list({}).empty());
  EXPECT_EQ(pool.lists(), 4u);  // the empty list needs no entry
  EXPECT_EQ(pool.texts(), 3u);  // "a", "b" and "a\0"
  EXPECT_FALSE(pool.intern_list(ab) == pool.intern_list(ba));
}

// Long lists hold their own texts: the same contract as short ones (order, repeats, empty
// and NUL-bearing texts kept; equal sequences share one entry; adopted from another pool),
// without an entry per text in the pool's table of texts.
TEST(TextPoolTest, LongListsHoldTheirOwnTexts) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("name-" + std::to_string(i));
  names[3] = "";
  names[7] = "a\0b"s;
  names[20] = names[19];  // a repeat
  names[30] = std::string(300, 'q');
  const std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<std::string_view> other_byte = views;
  const std::string changed = "name-38" + std::string("\x01");
  other_byte[38] = changed;
  std::vector<std::string_view> shorter(views.begin(), views.end() - 1);

  TextPool pool;
  const TextList list = pool.intern_list(views);
  EXPECT_EQ(strings_of(list), names);
  EXPECT_TRUE(list[3].empty());
  EXPECT_EQ(pool.intern_list(views).begin(), list.begin());  // shared
  EXPECT_EQ(pool.texts(), 0u);
  for (const auto& differing : {other_byte, shorter}) {
    const TextList other = pool.intern_list(differing);
    EXPECT_NE(other.begin(), list.begin());
    EXPECT_FALSE(other == list);
    EXPECT_EQ(std::vector<std::string>(other.begin(), other.end()),
              std::vector<std::string>(differing.begin(), differing.end()));
  }
  EXPECT_EQ(pool.lists(), 3u);
  EXPECT_EQ(pool.adopt(list).begin(), list.begin());
  EXPECT_EQ(pool.adopt(list[5]).data(), list[5].data());  // a text of the pool's own list

  TextPool other;
  const TextList adopted = other.adopt(list);
  EXPECT_NE(adopted.begin(), list.begin());
  EXPECT_EQ(strings_of(adopted), names);
  EXPECT_EQ(other.intern_list(views).begin(), adopted.begin());
  EXPECT_EQ(other.lists(), 1u);
}

TEST(TextPoolTest, AdoptCopiesForeignHandlesAndKeepsOwnOnes) {
  TextPool pool;
  const Text own = pool.intern("tool");
  EXPECT_EQ(pool.adopt(own).data(), own.data());
  Text adopted;
  TextList adopted_list;
  {
    TextPool other;
    const std::string_view keys[] = {"path", "mode"};
    adopted = pool.adopt(other.intern("tool"));
    adopted_list = pool.adopt(other.intern_list(keys));
    EXPECT_EQ(adopted.data(), own.data());  // already held here
  }
  // The other pool is gone; what was adopted lives on here.
  EXPECT_EQ(strings_of(adopted_list), (std::vector<std::string>{"path", "mode"}));
  EXPECT_EQ(pool.adopt(adopted_list).begin(), adopted_list.begin());
  EXPECT_EQ(pool.adopt(Text()), "");
  EXPECT_TRUE(pool.adopt(TextList()).empty());
}

TEST(TextPoolTest, MovingAPoolKeepsItsHandlesItsOwn) {
  TextPool first;
  const Text text = first.intern("channel");
  TextPool moved(std::move(first));
  EXPECT_EQ(text, "channel");
  EXPECT_EQ(moved.adopt(text).data(), text.data());
  EXPECT_EQ(moved.intern("channel").data(), text.data());
  // The moved-from pool starts over and treats the handle as foreign.
  EXPECT_NE(first.adopt(text).data(), text.data());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(first.texts(), 1u);
}

}  // namespace
}  // namespace mobrel
