// When a host line reads its device, step by step: what each wait's news
// and each read make of the next look. The whole line against a
// pseudo-terminal is in linux/serial/serial_port_test.cpp and linux/waiting_test.cpp.
#include "platform/host/read_schedule.h"

#include <vector>

#include <gtest/gtest.h>

namespace linux_host {
namespace {

using host::ReadSchedule;
using E = ReadSchedule::Event;
using pc::Micros;

// A read of exactly this many bytes counts as full: the row that reads 4096 expects the next look
// at 0, at once, where one of 200 bytes at 1'000 waits until 3'000.
constexpr long kBuffer = 4096;
constexpr Micros kInterval = 2'000;

// One call of on(). In the rows only kRead and kReceive carry a time; the other events pass 0 for
// both numbers.
struct Step {
  E event;
  Micros now = 0;
  // Bytes read, given with kRead alone; an empty read is -1, and it moves the next look on as a
  // read with bytes does.
  long n = 0;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Micros at;           // when the receive asks
  // Not the same as the look being due: the first row reads at 1'500 though its next look is
  // 3'000.
  bool reads;          // whether it reads the device then
  bool wants_bytes;    // whether a wait should watch for bytes
  // A point in time, not a delay: a read at 1'000 plus the interval of 2'000 gives 3'000, whatever
  // `at` is.
  Micros next_look;    // with the buffer empty
  bool streaming;
};

TEST(ReadSchedule, EachWaitsNewsAndEachReadDecideTheNextLook) {
  const Case cases[] = {
      {"a slow read: the next look is an interval on",
       {{E::kRead, 1'000, 3}, {E::kHandedSome}}, 1'500, true, true, 3'000, false},
      {"a watched wait that saw nothing stands for a look at the receive after it",
       {{E::kRead, 0, 300}, {E::kWaitWatches}, {E::kSawNothing}, {E::kReceive, 5'000}}, 5'000, false, true,
       7'000, false},
      {"a wait that left the device out: read only once the look is due",
       {{E::kRead, 1'000, -1}, {E::kWaitWatches}, {E::kLeftOut}, {E::kReceive, 2'000}}, 2'999, false, true,
       3'000, false},
      {"... and read when it is", {{E::kRead, 1'000, -1}, {E::kWaitWatches}, {E::kLeftOut}}, 3'000, true,
       true, 3'000, false},
      {"a wait that saw bytes: read, and no wait watches them again first",
       {{E::kRead, 1'000, -1}, {E::kWaitWatches}, {E::kSawBytes}, {E::kWaitIgnores}}, 1'001, true, false,
       3'000, false},
      {"news of a poll the device was not watched in is no news",
       {{E::kWaitIgnores}, {E::kSawNothing}, {E::kLeftOut}, {E::kReceive, 100}}, 100, true, true, kInterval,
       false},
      {"a full FIFO: no look and no wake until the UART asks again, whatever the waits",
       {{E::kFilledFifo}, {E::kWaitIgnores}, {E::kHeldOff}}, 10, true, false, pc::kNever, false},
      {"the UART asks again: the look is as before",
       {{E::kRead, 500, 16}, {E::kFilledFifo}, {E::kHandedSome}}, 10, true, true, 2'500, false},
      {"a large read starts a stream", {{E::kRead, 1'000, 200}}, 1'000, true, true, 3'000, true},
      {"a full buffer leaves more behind: the next look at once", {{E::kRead, 1'000, kBuffer}}, 1'000, true,
       true, 0, true},
      {"an empty read after it: nothing behind, the stream goes on",
       {{E::kRead, 1'000, kBuffer}, {E::kRead, 1'200, -1}}, 1'200, true, true, 3'200, true},
      {"a watched wait that saw nothing ends the stream",
       {{E::kRead, 1'000, 200}, {E::kWaitWatches}, {E::kSawNothing}, {E::kReceive, 9'000}}, 9'000, false,
       true, 11'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh schedule for each row, so a row's steps are its whole history; with no read or look
    // among them, the next look is one interval from 0.
    ReadSchedule s(kBuffer);
    // The order counts: kSawNothing before kReceive at 5'000 makes that receive the look, so the
    // next is at 7'000.
    for (const Step& step : c.steps) s.on(step.event, step.now, step.n);
    EXPECT_EQ(s.worth_reading(c.at, kInterval), c.reads);
    EXPECT_EQ(s.wants_bytes(), c.wants_bytes);
    EXPECT_EQ(s.next_look(kInterval), c.next_look);
    EXPECT_EQ(s.streaming(), c.streaming);
  }
}

}  // namespace
}  // namespace linux_host
