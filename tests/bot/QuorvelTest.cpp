#include <gtest/gtest.h>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "bot/Quorvel.h"
#include "model/JsonPrinting.h"

using namespace quorvel;

TEST(Quorvel, NewBotState) {
  TempDir dir;
  FakeBotHost host(dir.path());
  auto settings = std::make_shared<json::SharedObject>(json::Object{{"enabled", false}});
  auto bot = std::make_shared<Quorvel>("alpha", settings, host);
  EXPECT_EQ(bot->nickname(), "alpha");
  EXPECT_EQ(bot->getStatusLine(), "DISCONNECTED 0/0/0");
  EXPECT_TRUE(settings->snapshot().at("channels").isObject());
  EXPECT_TRUE(settings->snapshot().at("ignore").isArray());
  json::Object status = bot->toJSONObject();
  EXPECT_EQ(status.at("id").asString(), "alpha");
  EXPECT_FALSE(status.contains("ircServer"));
  EXPECT_FALSE(status.contains("usage"));
  EXPECT_TRUE(status.at("channels").asArray().empty());
}
