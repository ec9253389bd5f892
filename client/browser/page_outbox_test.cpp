// Replies and pushes into pages: collected per view, sent in the order made,
// as calls of the page function where that is the same as the script.
#include "client/browser/page_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/bridge/page_script.h"
#include "client/browser/page_batch.h"

namespace morvel::cef {
namespace {

// One send_ call as the tests see it: the page id and the batch decoded to readable lines.
struct sent_t {
  std::uint64_t page_id;
  std::vector<std::string> items;  // "reply <frame> <callback> <text>" or "script <frame> <text>"
};

// Decodes entries with next_entry until it returns false; every line keeps the entry's frame id,
// so the tests check routing as well as text.
std::vector<std::string> read_batch(const std::string& batch) {
  std::vector<std::string> items;
  page_batch::entry_t entry;
  std::size_t offset = 0;
  while (page_batch::next_entry(batch, offset, entry)) {
    const std::string frame = std::to_string(entry.frame_id);
    if (entry.kind == page_batch::kind_t::reply)
      items.push_back("reply " + frame + " " + std::string(entry.callback) + " " + std::string(entry.text));
    else
      items.push_back("script " + frame + " " + std::string(entry.text));
  }
  // A reader that stopped early would leave offset short of the end, so this catches a batch that
  // holds an item the reader rejects.
  EXPECT_EQ(offset, batch.size()) << "the whole batch is read";
  return items;
}

class PageOutbox : public ::testing::Test {
 protected:
  // The item bound is adjustable so the burst test can force splitting at 3; the byte bound keeps
  // its default.
  page_outbox_t make(std::size_t most_items = 4096) {
    return page_outbox_t([this](std::uint64_t page, std::string batch) { sent_.push_back({page, read_batch(batch)}); },
                         most_items);
  }
  std::vector<sent_t> sent_;
};

// Holding covers every add, so nothing may leave before release, and the two pages come out as two
// batches in first-seen order.
TEST_F(PageOutbox, HeldItemsLeaveAsOneBatchPerViewInTheOrderMade) {
  page_outbox_t outbox = make();
  outbox.hold();
  outbox.add_reply(1, 7, "cb", "first");
  outbox.add_script(1, 0, "push(1)");
  outbox.add_reply(2, 9, "other", "x");
  outbox.add_reply(1, 8, "obj.fn", "second");
  outbox.add_reply(1, 7, "cb", std::string("nul\0in", 6));
  outbox.add_reply(1, 7, "cb", "bad\xff");
  // This case shows that a name like this is still taken as plain, so it goes as a reply entry,
  // not a script.
  outbox.add_reply(1, 7, "let", "kept");  // a name in a sloppy script, as in the lookup
  EXPECT_TRUE(sent_.empty());
  outbox.release();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].page_id, 1u);
  EXPECT_EQ(sent_[0].items, (std::vector<std::string>{
                                "reply 7 cb first",
                                "script 0 push(1)",
                                "script 8 obj.fn(\"second\")",
                                "script 7 cb(\"nul\\u0000in\")",
                                "reply 7 cb bad\xef\xbf\xbd",
                                "reply 7 let kept",
                            }));
  EXPECT_EQ(sent_[1].page_id, 2u);
  EXPECT_EQ(sent_[1].items, (std::vector<std::string>{"reply 9 other x"}));
}

// Counts sends across nested holds: after two holds, only the second release sends anything.
TEST_F(PageOutbox, UnheldItemsGoAtOnceAndHoldsNest) {
  page_outbox_t outbox = make();
  outbox.add_script(1, 0, "a()");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].items, (std::vector<std::string>{"script 0 a()"}));
  outbox.hold();
  outbox.hold();
  outbox.add_reply(1, 7, "cb", "r");
  outbox.release();
  EXPECT_EQ(sent_.size(), 1u) << "still held once";
  outbox.release();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].items, (std::vector<std::string>{"reply 7 cb r"}));
  // After this surplus release the outbox is unheld, so the next add is sent immediately, as the
  // count of 3 shows.
  outbox.release();  // one release too many changes nothing
  outbox.add_script(2, 0, "b()");
  EXPECT_EQ(sent_.size(), 3u);
}

// With a bound of 3, items 0–2 and 3–5 go out while held, and item 6 waits for release, giving
// three batches whose items join back in order.
TEST_F(PageOutbox, ALongBurstGoesInBoundedPartsInOrder) {
  page_outbox_t outbox = make(3);
  outbox.hold();
  for (int i = 0; i < 7; ++i) outbox.add_reply(1, 7, "cb", std::to_string(i));
  ASSERT_EQ(sent_.size(), 2u);
  outbox.release();
  ASSERT_EQ(sent_.size(), 3u);
  std::vector<std::string> all;
  for (const auto& s : sent_) all.insert(all.end(), s.items.begin(), s.items.end());
  EXPECT_EQ(sent_[0].items.size(), 3u);
  EXPECT_EQ(all, (std::vector<std::string>{"reply 7 cb 0", "reply 7 cb 1", "reply 7 cb 2", "reply 7 cb 3",
                                           "reply 7 cb 4", "reply 7 cb 5", "reply 7 cb 6"}));
}

// A call carries no kind byte: the frame id comes first, then three length-prefixed texts, each of
// which may be absent; an embedded NUL and an empty text must survive.
TEST(PageBatch, CallsKeepEveryByteAndAbsentTexts) {
  std::string batch;
  const std::string nul("a\0b", 3);
  page_batch::append_call(batch, 42, {std::string_view("ExcuteCpp"), std::string_view(nul), std::nullopt});
  page_batch::append_call(batch, 1ull << 40, {std::string_view(""), std::nullopt, std::string_view("cb")});
  page_batch::call_t call;
  std::size_t offset = 0;
  ASSERT_TRUE(page_batch::next_call(batch, offset, call));
  EXPECT_EQ(call.frame_id, 42u);
  EXPECT_EQ(*call.texts[0], "ExcuteCpp");
  EXPECT_EQ(*call.texts[1], nul);
  EXPECT_FALSE(call.texts[2]);
  ASSERT_TRUE(page_batch::next_call(batch, offset, call));
  EXPECT_EQ(call.frame_id, 1ull << 40);
  EXPECT_EQ(*call.texts[0], "");
  EXPECT_FALSE(call.texts[1]);
  EXPECT_EQ(*call.texts[2], "cb");
  EXPECT_FALSE(page_batch::next_call(batch, offset, call));
}

// A batch from a process that was taken over: cut anywhere, or with lengths
// and kinds that lie, it yields the whole items before the fault and no more.
TEST(PageBatch, ReadersStopAtTheFirstBrokenItem) {
  // Cutting at every length shorter than the full two entries checks that a partial entry is never
  // returned.
  std::string entries;
  page_batch::append_reply(entries, 7, "cb", "one");
  const std::size_t first_end = entries.size();
  page_batch::append_script(entries, 0, "two()");
  for (std::size_t cut = 0; cut < entries.size(); ++cut) {
    page_batch::entry_t entry;
    std::size_t offset = 0, read = 0;
    const std::string part = entries.substr(0, cut);
    while (page_batch::next_entry(part, offset, entry)) ++read;
    // Before first_end no entry is whole; from first_end on, only the reply is, since the cut
    // always falls before the script ends.
    EXPECT_EQ(read, cut >= first_end ? 1u : 0u) << "cut at " << cut;
    EXPECT_LE(offset, part.size());
  }
  std::string lying = entries;
  // This is the kind byte of the second entry, so only the first entry can be read.
  lying[first_end] = 5;  // no such kind
  std::string huge = entries;
  // Offset 9 is the first byte of the callback length, after the kind byte and the 8-byte frame
  // id; either byte order puts the length beyond the batch.
  huge[1 + 8] = '\xfe';  // the callback's length far past the end
  for (const std::string& bad : {lying, huge}) {
    page_batch::entry_t entry;
    std::size_t offset = 0, read = 0;
    while (page_batch::next_entry(bad, offset, entry)) ++read;
    EXPECT_LT(read, 2u);
  }
  std::string calls;
  page_batch::append_call(calls, 3, {std::string_view("x"), std::string_view("y"), std::string_view("z")});
  // A single call truncated at any point must give nothing, since no whole call exists before its
  // end.
  for (std::size_t cut = 0; cut < calls.size(); ++cut) {
    page_batch::call_t call;
    std::size_t offset = 0;
    EXPECT_FALSE(page_batch::next_call(calls.substr(0, cut), offset, call)) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace morvel::cef
