// Sequences on a shared pool: order and exclusion per sequence with more sequences than
// threads, shutdown waiting for the running task, holds, and the sequence checker.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "TestFiles.h"
#include "util/SequenceChecker.h"
#include "util/SerialExecutor.h"
#include "util/StrandChecker.h"
#include "util/TaskPool.h"

using namespace quorvel;
using namespace std::chrono_literals;

TEST(Sequence, ManySequencesOnFewThreadsKeepTheirOrderOneTaskAtATime) {
  TaskPool pool("Test Pool", 3);
  constexpr int kSequences = 12, kTasks = 200;
  struct Track {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
  };
  // Declared after the pool and before the sequences, so the executors are destroyed first, while
  // the tracks and the pool they use still exist.
  std::vector<std::unique_ptr<Track>> tracks;
  std::vector<std::unique_ptr<SerialExecutor>> sequences;
  for (int s = 0; s < kSequences; ++s) {
    tracks.push_back(std::make_unique<Track>());
    sequences.push_back(std::make_unique<SerialExecutor>("Test Sequence", nullptr, &pool));
  }
  // The tasks are posted round by round, not sequence by sequence, so that many queues hold work
  // at once and compete for the three threads.
  for (int i = 0; i < kTasks; ++i)
    for (int s = 0; s < kSequences; ++s) {
      Track& t = *tracks[s];
      sequences[s]->post([&t, i] {
        // fetch_add returns the count before the increment, so anything but 0 means another task
        // of this sequence is still inside. The counter is raised before the lock is taken;
        // otherwise the mutex itself would hide an overlap.
        if (t.inside.fetch_add(1) != 0) t.overlapped = true;
        {
          std::lock_guard lock(t.mutex);
          t.order.push_back(i);
        }
        t.inside.fetch_sub(1);
      });
    }
  // The empty task queues behind the other 200, so its future is ready only once they have run.
  for (auto& sequence : sequences) sequence->submit([] {}).wait();
  for (auto& t : tracks) {
    EXPECT_FALSE(t->overlapped);
    std::lock_guard lock(t->mutex);
    ASSERT_EQ(t->order.size(), std::size_t(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(t->order[i], i);
  }
}

TEST(Sequence, DelayedTasksOfManySequencesShareThePoolsTimers) {
  TaskPool pool("Test Pool", 1);
  SerialExecutor a("Test A", nullptr, &pool), b("Test B", nullptr, &pool);
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    // The text is copied because the parameter is gone by the time the task runs; the mutex and
    // the vector outlive it.
    return [&, what] {
      std::lock_guard lock(m);
      order.push_back(what);
    };
  };
  // Due times decide the order across both executors, not the order of these calls. With a single
  // thread, a wait that blocked it for a60 would also hold up b20.
  a.schedule(60ms, note("a60"));
  b.schedule(20ms, note("b20"));
  a.schedule(40ms, note("a40"));
  a.post(note("a0"));
  std::promise<void> done;
  b.schedule(90ms, [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "b20", "a40", "a60"}));
}

TEST(Sequence, ShutdownWaitsForTheRunningTaskAndDropsTheRest) {
  TaskPool pool("Test Pool", 2);
  SerialExecutor sequence("Test Sequence", nullptr, &pool);
  // The two promises fix the timing: started shows that the task is running before shutdown is
  // called, and release keeps it running until the test has seen shutdown wait.
  std::promise<void> started, release;
  std::atomic<bool> finished{false}, later{false};
  sequence.post([&] {
    started.set_value();
    release.get_future().wait();
    // Leaves a gap after the release in which a shutdown that returned too early would find
    // finished still false.
    std::this_thread::sleep_for(20ms);
    finished = true;
  });
  sequence.post([&] { later = true; });
  started.get_future().wait();
  // Runs on another thread because shutdown blocks until the task ends, and the task ends only
  // after this thread releases it.
  auto stopping = std::async(std::launch::async, [&] { sequence.shutdown(); });
  EXPECT_EQ(stopping.wait_for(30ms), std::future_status::timeout)
      << "the running task is waited for";
  release.set_value();
  stopping.get();
  EXPECT_TRUE(finished) << "shutdown returned before the running task ended";
  // Gives the dropped task time to show itself if it was still going to run.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(later);
  EXPECT_FALSE(sequence.post([] {}));
}

TEST(Sequence, AHoldKeepsTheNextTaskWaitingUntilItsEndHasRun) {
  TaskPool pool("Test Pool", 2);
  SerialExecutor sequence("Test Sequence", nullptr, &pool);
  SerialExecutor elsewhere("Test Elsewhere", nullptr, &pool);
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(m);
    order.push_back(what);
  };
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  const void* taskSequence = nullptr;
  const void* endSequence = nullptr;
  sequence.post([&] {
    note("first");
    taskSequence = SequenceChecker::current();
    // The shared pointer carries the hold beyond this task's return. A plain local would be
    // dropped there, which ends the hold.
    auto held = std::make_shared<SerialExecutor::Hold>(sequence.hold());
    // The end is handed to another sequence, which finishes it once the answer is there.
    elsewhere.post([&, held, answered] {
      // Blocks one of the two pool threads. The other stays free, so only the hold can keep
      // "second" from running.
      answered.wait();
      held->finish([&] {
        endSequence = SequenceChecker::current();
        note("end of first");
      });
    });
  });
  sequence.post([&] { note("second"); });
  std::this_thread::sleep_for(30ms);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"first"})) << "the second task ran while held";
  }
  answer.set_value();
  sequence.submit([] {}).wait();
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "end of first", "second"}));
  EXPECT_EQ(endSequence, taskSequence) << "the end runs as part of its sequence";
}

TEST(Sequence, HoldEndsInEveryOrder) {
  TaskPool pool("Test Pool", 2);
  // Finished inside the held task itself, dropped without finishing, finished after shutdown.
  {
    SerialExecutor sequence("Test Sequence", nullptr, &pool);
    std::vector<int> order;
    sequence.post([&] {
      SerialExecutor::Hold held = sequence.hold();
      // Called inside the held task, finish runs its function at once, so 1 comes before 2.
      held.finish([&] { order.push_back(1); });
      order.push_back(2);
    });
    sequence.post([&] {
      // Going out of scope must release the sequence; otherwise the task that adds 4 would never
      // run and the wait below would hang.
      SerialExecutor::Hold dropped = sequence.hold();
      order.push_back(3);
    });
    sequence.submit([&] { order.push_back(4); }).wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  }
  {
    auto sequence = std::make_unique<SerialExecutor>("Test Sequence", nullptr, &pool);
    SerialExecutor::Hold kept;
    // The future is ready when the task's body ends, even though the hold is still open.
    sequence->submit([&] { kept = sequence->hold(); }).wait();
    sequence->shutdown();
    bool ran = false;
    kept.finish([&] { ran = true; });
    EXPECT_FALSE(ran) << "nothing of a shut-down sequence runs";
  }
}

TEST(Sequence, ACheckerFollowsItsSequenceAcrossThreads) {
  TaskPool pool("Test Pool", 4);
  SerialExecutor sequence("Test Sequence", nullptr, &pool);
  SequenceChecker checker;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 200; ++i)
    sequence.post([&] {
      if (!checker.onBoundSequence()) ++wrong;
    });
  sequence.submit([] {}).wait();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(checker.onBoundSequence()) << "the test thread is not the sequence";
}

#ifdef QUORVEL_SEQUENCE_CHECKS
TEST(SequenceDeathTest, ACheckOffTheSequenceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto useOnTwoSequences = [] {
    TaskPool pool("Test Pool", 2);
    SerialExecutor one("Test One", nullptr, &pool);
    SerialExecutor two("Test Two", nullptr, &pool);
    SequenceChecker checker;
    one.submit([&] { QUORVEL_CHECK_SEQUENCE(checker); }).wait();
    two.submit([&] { QUORVEL_CHECK_SEQUENCE(checker); }).wait();
  };
  EXPECT_DEATH(useOnTwoSequences(), "called off the sequence");
}

TEST(SequenceDeathTest, AHoldTakenOffARunningTaskOfItsSequenceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TaskPool pool("Test Pool", 2);
  SerialExecutor sequence("Test Sequence", nullptr, &pool);
  SerialExecutor other("Test Other", nullptr, &pool);
  // Its own task and the end of a held task may hold it.
  sequence
      .submit([&] {
        auto held = std::make_shared<SerialExecutor::Hold>(sequence.hold());
        other.post([held, &sequence] {
          held->finish([&sequence] { SerialExecutor::Hold again = sequence.hold(); });
        });
      })
      .wait();
  sequence.submit([] {}).wait();
  EXPECT_DEATH(SerialExecutor::Hold wrong = sequence.hold(), "called off the sequence")
      << "from no task at all";
  EXPECT_DEATH(other.submit([&] { SerialExecutor::Hold wrong = sequence.hold(); }).wait(),
               "called off the sequence")
      << "from another sequence's task";
}

TEST(SequenceDeathTest, AStrandCheckOffItsStrandAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  auto other = boost::asio::make_strand(io);
  StrandChecker checker(strand);
  auto run = [&io] {
    io.restart();
    io.run();
  };
  boost::asio::post(strand, [&] { QUORVEL_CHECK_SEQUENCE(checker); });
  run();
  EXPECT_DEATH(QUORVEL_CHECK_SEQUENCE(checker), "called off the sequence")
      << "from the thread, not a handler";
  EXPECT_DEATH(
      {
        boost::asio::post(other, [&] { QUORVEL_CHECK_SEQUENCE(checker); });
        run();
      },
      "called off the sequence")
      << "from another strand";
}
#endif
