// History rebuild: the first use of a channel on a day reads the tail of the channel's log:
// a 16 MiB log written with history records, one with plain lines only (a log of an older
// version), a 128 MiB log of one day, and a 128 MiB log of 30 days whose last day is a small
// part. Prints the rebuild time (the delay of the first line after a start) and what it
// restored.

#include <ctime>

#include "BenchSupport.h"
#include "TempDir.h"
#include "bot/ChannelHistory.h"
#include "bot/ConversationHost.h"
#include "util/Errors.h"

using namespace bench;
namespace fs = std::filesystem;
using quorvel::ChannelHistory;

namespace {

class LogFolderHost final : public quorvel::ConversationHost {
 public:
  explicit LogFolderHost(fs::path folder) : folder_(std::move(folder)) {}
  const std::shared_ptr<quorvel::json::SharedObject>& settings() const noexcept override {
    return settings_;
  }
  fs::path getLogFolder() const override { return folder_; }
  fs::path getNotesFolder() override { return folder_ / "notes"; }
  fs::path getNoteFile(std::string_view, bool) override { throw quorvel::IoError("no notes"); }
  void logAppend(std::string_view, std::string_view) noexcept override {}
  void log(std::optional<std::string_view>, const std::exception_ptr&) noexcept override {}

 private:
  fs::path folder_;
  std::shared_ptr<quorvel::json::SharedObject> settings_ =
      std::make_shared<quorvel::json::SharedObject>();
};

// The history's clock: 23:30 local time on 2026-01-31; the logs hold that day's lines.
std::chrono::system_clock::time_point benchNow() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 30;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// `mib` MiB of lines, spread over each day before 23:00; the last `days` days (of which the
// bench's day is the last) share the lines equally.
void writeLog(const fs::path& file, bool records, std::size_t mib, int days = 1) {
  std::string text;
  const std::size_t target = mib * 1024 * 1024;
  text.reserve(target + 512);
  std::int64_t base =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          (benchNow() - std::chrono::hours(23) - std::chrono::minutes(30)).time_since_epoch())
          .count();
  for (std::size_t i = 0; text.size() < target; ++i) {
    int second = static_cast<int>((i / 3) % (23 * 3600));
    int day =
        31 - days + 1 + static_cast<int>(text.size() * static_cast<std::size_t>(days) / target);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d 2026-01-%02d] ", second / 3600,
                  second / 60 % 60, second % 60, day);
    std::string sender = "user" + std::to_string(i % 17);
    std::string body = "line " + std::to_string(i) + " about caf\xc3\xa9 and the weather today";
    text += stamp;
    text += "(U=5) " + sender + ": " + body + "\n";
    if (records) {
      text += stamp;
      text += "(CHANNEL HISTORY) " +
              quorvel::json::Value(quorvel::json::Object{{"sender", sender},
                                                         {"id", static_cast<std::int64_t>(i + 1)},
                                                         {"body", body},
                                                         {"timestamp", base + second * 1000}})
                  .dump() +
              "\n";
    }
  }
  std::ofstream(file, std::ios::binary) << text;
}

/// CPU time of this thread: less changed by the machine's load than the wall clock.
double threadCpuMillis() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main() {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  struct Case {
    const char* name;
    bool records;
    std::size_t mib;
    int days;
  };
  for (const Case& c :
       {Case{"history records", true, 16, 1}, Case{"plain lines only", false, 16, 1},
        Case{"history records", true, 128, 1}, Case{"history records, 30 days", true, 128, 30}}) {
    const bool records = c.records;
    const fs::path folder = dir.path() / (std::to_string(c.mib) + (records ? "records" : "plain") +
                                          std::to_string(c.days));
    fs::create_directories(folder);
    writeLog(folder / "#room.log", records, c.mib, c.days);
    LogFolderHost host(folder);
    std::vector<double> times, cpu;
    std::size_t entries = 0;
    bool truncated = false;
    for (int i = 0; i < 7; ++i) {
      ChannelHistory history(host, benchNow);
      auto start = Clock::now();
      double cpuStart = threadCpuMillis();
      quorvel::json::Object view = history.snapshot("#room");
      times.push_back(millis(Clock::now() - start));
      // Less the copy that every snapshot makes, rebuilt or not.
      double copyStart = threadCpuMillis();
      history.snapshot("#room");
      double copy = threadCpuMillis() - copyStart;
      cpu.push_back(copyStart - cpuStart - copy);
      entries = view.at("messages").asArray().size();
      truncated = view.at("historyTruncated").asBool();
    }
    // What reading the whole file costs (from the page cache, as the rebuild reads it).
    std::vector<double> reads;
    for (int i = 0; i < 7; ++i) {
      auto start = Clock::now();
      std::ifstream in(folder / "#room.log", std::ios::binary);
      std::vector<char> chunk(1 << 20);
      while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      }
      reads.push_back(millis(Clock::now() - start));
    }
    rows.push_back({c.name,
                    fixed(static_cast<double>(fs::file_size(folder / "#room.log")) / 1048576.0, 1),
                    fixed(percentile(times, 0), 1), fixed(percentile(times, 50), 1),
                    fixed(percentile(cpu, 50), 1), fixed(percentile(reads, 50), 1),
                    std::to_string(entries), truncated ? "yes" : "no"});
    fs::remove_all(folder);
  }
  printTable("History rebuild from a channel log (first line of the day)",
             {"log kind", "MiB", "min ms", "median ms", "median CPU ms of the rebuild",
              "read whole file ms", "entries", "truncated"},
             rows);
  std::printf("goal: median under 30 ms for 16 MiB and for 128 MiB\n");
  return 0;
}
