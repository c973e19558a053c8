// The event log: a ring of the last events, each with its index in the whole
// log, in the one JSON shape the API and the pages see.
#include "host/serve/event_log.h"

#include <gtest/gtest.h>

namespace gaugehost::serve::event_log_test {
namespace {

using nlohmann::ordered_json;

// Times are rounded to three decimals: 1.23456 comes out as 1.235. The index counts from 0 across
// both clocks.
TEST(EventLog, OneShapeForEveryEvent) {
  EventLog log;
  log.add(EventClock::session, 1.23456, "korvan_flaps", 65698, 8191);
  log.add(EventClock::flight, 110.1, "korvan_altimeter", 65883, 0);
  EXPECT_EQ(log.from(0), ordered_json::parse(R"([
      {"index": 0, "time": 1.235, "clock": "session", "gauge": "korvan_flaps", "event": 65698,
       "name": "flap lever set", "value": 8191},
      {"index": 1, "time": 110.1, "clock": "flight", "gauge": "korvan_altimeter", "event": 65883,
       "name": "altimeter setting up", "value": 0}])"));
  // An event the stand-in has no name for has none.
  log.add(EventClock::session, 2, "korvan_x", 12345, 1);
  // The key is left out altogether, not set to null. Index 2 is the third event added.
  EXPECT_FALSE(log.from(2)[0].contains("name"));
}

TEST(EventLog, KeepsTheLastEventsAndCountsTheDropped) {
  EventLog log;
  // Three full rings and 7 more, so the ring has wrapped several times and its oldest entry is not
  // in the first slot.
  const std::uint64_t total = 3 * kEventLogSize + 7;
  // Each value equals the event's index, which lets the checks below prove that a slot's content
  // belongs to its index.
  for (std::uint64_t i = 0; i < total; ++i) log.add(EventClock::session, 0, "g", 1, static_cast<std::uint32_t>(i));
  EXPECT_EQ(log.end(), total);
  EXPECT_EQ(log.dropped(), total - kEventLogSize);
  struct Case {
    const char* label;
    std::uint64_t first;
    // An upper limit that keeps the newest: from(0, 10) gives the last ten events, not the first
    // ten.
    std::size_t most;
    std::size_t count;
    std::uint64_t first_index;  // of the first returned
  };
  const Case cases[] = {
      {"everything kept", 0, kEventLogSize, kEventLogSize, total - kEventLogSize},
      {"the last ten", 0, 10, 10, total - 10},
      {"after an index still kept", total - 5, kEventLogSize, 5, total - 5},
      {"after an index long dropped", 3, kEventLogSize, kEventLogSize, total - kEventLogSize},
      {"past the end", total, kEventLogSize, 0, 0},
      {"far past the end", ~std::uint64_t{0}, kEventLogSize, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ordered_json events = log.from(c.first, c.most);
    ASSERT_EQ(events.size(), c.count);
    // An empty array has no front or back to look at.
    if (c.count == 0) continue;
    EXPECT_EQ(events.front()["index"], c.first_index);
    EXPECT_EQ(events.back()["index"], total - 1);
    EXPECT_EQ(events.back()["value"], total - 1);
  }
}

TEST(EventLog, NewsIsWhatCameSinceTheLastTakeOrSkip) {
  EventLog log;
  EXPECT_FALSE(log.has_news());
  log.add(EventClock::session, 0, "g", 1, 0);
  ASSERT_TRUE(log.has_news());
  EXPECT_EQ(log.take_news().size(), 1u);
  EXPECT_FALSE(log.has_news());
  // Overruns the ring between two takes.
  for (std::size_t i = 0; i < kEventLogSize + 50; ++i) log.add(EventClock::session, 0, "g", 1, 0);
  ordered_json news = log.take_news();
  EXPECT_EQ(news.size(), kEventLogSize) << "only what the ring still holds";
  // One event came before these, so the last index is 1 + (kEventLogSize + 50) - 1.
  EXPECT_EQ(news.back()["index"], kEventLogSize + 50);
  log.add(EventClock::session, 0, "g", 1, 0);
  // Skipping marks the event as seen without returning it, so the next take gives an empty array.
  log.skip_news();
  EXPECT_FALSE(log.has_news());
  EXPECT_EQ(log.take_news(), ordered_json::array());
}

}  // namespace
}  // namespace gaugehost::serve::event_log_test
