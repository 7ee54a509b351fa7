/*
 * Checks how an IoPool behaves when handlers throw, when it is destroyed with a timer pending, and
 * when the shared instance is asked for its size. Work goes in through the pool's context, and
 * results come back through promises or an atomic flag. The logging test points ProcessLog at a
 * temporary folder before it builds the pool, so that the reports land there.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "TempDir.h"
#include "util/IoPool.h"
#include "util/ProcessLog.h"

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

std::string currentThreadName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

// A handler that throws is written to the exception log; the pool's threads go on.
TEST(IoPool, AThrowingHandlerIsLoggedAndTheThreadsGoOn) {
  TempDir dir;
  ProcessLog::setFolder(dir.path());
  IoPool pool(2, "Test IO");
  EXPECT_EQ(pool.threadCount(), 2u);
  // One failing handler per thread: if a throw ended its thread, both could be gone and the waits
  // below would time out.
  for (int i = 0; i < 2; ++i)
    boost::asio::post(pool.context(), [] { throw std::runtime_error("handler failed"); });
  std::vector<std::future<std::string>> names;
  for (int i = 0; i < 8; ++i) {
    auto job = std::make_shared<std::promise<std::string>>();
    names.push_back(job->get_future());
    boost::asio::post(pool.context(), [job] { job->set_value(currentThreadName()); });
  }
  for (auto& name : names) {
    ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(name.get(), "Test IO");
  }
  std::ifstream log(dir.path() / "exceptions.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("handler failed"), std::string::npos) << text.str();
}

// Work under way when the pool goes (a closing connection's last timer) still runs.
TEST(IoPool, DestroyingThePoolLetsPendingWorkFinish) {
  std::atomic<bool> ran{false};
  {
    IoPool pool(1);
    auto timer = std::make_shared<boost::asio::steady_timer>(pool.context(), 20ms);
    // The handler owns the timer. Without that copy the block's end would destroy the timer first,
    // cancel the wait and call the handler with an error, leaving ran false.
    timer->async_wait([timer, &ran](const boost::system::error_code& ec) {
      if (!ec) ran = true;
    });
  }
  EXPECT_TRUE(ran);
}

TEST(IoPool, TheSharedPoolHasAFewThreads) {
  EXPECT_GE(IoPool::shared().threadCount(), 1u);
  EXPECT_LE(IoPool::shared().threadCount(), 4u);
  EXPECT_EQ(IoPool::shared().threadCount(), IoPool::defaultThreadCount());
}
