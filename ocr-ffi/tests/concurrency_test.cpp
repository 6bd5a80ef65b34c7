// Eight threads reading at once, as a host with several workers would: every answer equals the
// one a single thread gets. Run under ThreadSanitizer too. The threads start before any reading
// has run in the process, so one-time initialisation inside the library is raced as well.
#include "quorvel_ocr.h"

extern "C" {
#include "host_cases.h"
}

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Result {
  std::int32_t rc = 0;
  std::array<unsigned char, sizeof(QuorvelOcrAnswer)> bytes{};
  bool operator==(const Result&) const = default;
};

struct DrawnCase {
  const HostCase* call;
  HostCaptures captures;
};

Result read_case(const DrawnCase& c) {
  const HostCase& k = *c.call;
  QuorvelOcrAnswer answer;
  std::memset(&answer, 0xEE, sizeof answer);
  Result result;
  result.rc = quorvel_ocr_read(c.captures.pixels, k.count, k.width, k.height, c.captures.stride,
                               k.reference_height, k.region_x, k.region_y, k.region_width,
                               k.region_height, k.point_x, k.point_y, &answer);
  std::memcpy(result.bytes.data(), &answer, sizeof answer);
  return result;
}

TEST(Concurrency, EightThreadsGetTheAnswersOfOne) {
  std::vector<DrawnCase> cases;
  for (std::size_t i = 0; i < host_case_count(); ++i) {
    DrawnCase c{host_case(i), {}};
    ASSERT_NE(host_draw(c.call, &c.captures), 0);
    cases.push_back(c);
  }

  constexpr std::size_t threads = 8;
  constexpr std::size_t rounds = 3;
  // Each thread walks the cases from its own starting point, so different captures are read at
  // the same moment.
  std::vector<std::vector<Result>> seen(threads, std::vector<Result>(cases.size() * rounds));
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      for (std::size_t r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < cases.size(); ++i) {
          const std::size_t index = (i + t * 5) % cases.size();
          seen[t][r * cases.size() + index] = read_case(cases[index]);
        }
    });
  for (std::thread& worker : workers)
    worker.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call->name);
    const Result serial = read_case(cases[i]);
    for (std::size_t t = 0; t < threads; ++t)
      for (std::size_t r = 0; r < rounds; ++r)
        EXPECT_EQ(seen[t][r * cases.size() + i], serial) << "thread " << t << " round " << r;
  }
  for (DrawnCase& c : cases)
    host_release(&c.captures);
}

} // namespace
