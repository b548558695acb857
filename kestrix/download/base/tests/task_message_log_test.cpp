// The task message log: the display line, the take that empties the log, and the order of the
// lines of each thread.
#include "kestrix/download/base/task_message_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/download/base/clock.h"

namespace {

// A fixed zone east of UTC, so local time and UTC differ by date as well as hour.
class FixedZone {
 public:
  explicit FixedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadTz_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FixedZone() {
    if (hadTz_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

}  // namespace

TEST(TaskMessageLog, LineIsLocalTimeThreeBlanksAndText) {
  FixedZone zone("CST-8");
  // 2024-03-05 07:08:09 at UTC+8 is 2024-03-04 23:08:09 UTC.
  std::tm utc{};
  utc.tm_year = 2024 - 1900, utc.tm_mon = 2, utc.tm_mday = 4, utc.tm_hour = 23, utc.tm_min = 8, utc.tm_sec = 9;
  kcore::ManualClock clock(timegm(&utc));
  kcore::ScopedClock use(clock);

  kcore::TaskMessageLog log;
  log.Append("abc");
  log.Append("未配置游戏盘");
  EXPECT_EQ(log.TakeAll(), (std::vector<std::string>{"2024-03-05 07:08:09   abc", "2024-03-05 07:08:09   未配置游戏盘"}));
  EXPECT_TRUE(log.TakeAll().empty()) << "a second take";
}

TEST(TaskMessageLog, EachThreadsLinesKeepTheirOrder) {
  constexpr int kThreads = 4, kLines = 300;
  kcore::TaskMessageLog log;
  std::vector<std::string> taken;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&log, t] {
      for (int n = 0; n < kLines; ++n) log.Append(std::to_string(t) + ":" + std::to_string(n));
    });
  // Takes run while the writers append; nothing is lost between two takes.
  for (int i = 0; i < 20; ++i)
    for (std::string& line : log.TakeAll()) taken.push_back(std::move(line));
  for (auto& w : writers) w.join();
  for (std::string& line : log.TakeAll()) taken.push_back(std::move(line));

  ASSERT_EQ(taken.size(), size_t(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : taken) {
    const std::string text = line.substr(22);  // after "YYYY-MM-DD hh:mm:ss   "
    const int t = std::stoi(text.substr(0, text.find(':')));
    const int n = std::stoi(text.substr(text.find(':') + 1));
    EXPECT_EQ(n, next[t]++) << line;
  }
}
