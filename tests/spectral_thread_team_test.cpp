// The spectral library's thread team: every item of every job runs exactly once, before the job
// returns, whoever runs it, while members are delayed, wake late or outnumber the CPUs.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "thread_team.hpp"

namespace {

using velmor::spectral::detail::thread_team;

// Counts the runs of each item of a job; a delay hook slows chosen items.
struct item_counts {
    std::vector<std::atomic<uint32_t>> runs;
    uint32_t count;
    bool (*slow)(uint32_t index, uint32_t job);
    uint32_t job = 0;

    explicit item_counts(uint32_t n, bool (*slow_item)(uint32_t, uint32_t))
        : runs(n), count(n), slow(slow_item) {}

    void operator()(uint32_t index) {
        if (slow != nullptr && slow(index, job))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        runs[index].fetch_add(1, std::memory_order_relaxed);
    }
};

struct team_case {
    unsigned threads;
    uint32_t items;
    uint32_t jobs;
    bool (*slow)(uint32_t index, uint32_t job);
};

// Items of the first member's range, which the others must take over.
bool first_range_slow(uint32_t index, uint32_t) {
    return index < 4;
}
// A few items here and there, different in every job.
bool scattered_slow(uint32_t index, uint32_t job) {
    return (index * 7 + job) % 29 == 0;
}
// Yields instead of working: members arrive at the next job late.
bool yielding(uint32_t index, uint32_t) {
    if (index % 2 == 0) sched_yield();
    return false;
}

TEST(SpectralThreadTeam, EveryItemRunsOnceBeforeTheJobReturns) {
    const team_case cases[] = {
        {1, 0, 3, nullptr},
        {1, 9, 3, nullptr},
        {4, 1, 50, nullptr},
        {4, 3, 500, yielding},
        {8, 1000, 20, nullptr},
        {16, 37, 300, yielding},
        {6, 64, 20, first_range_slow},
        {12, 200, 20, scattered_slow},
        {3, 2, 2000, nullptr},
    };
    for (const team_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items");
        thread_team team(c.threads);
        item_counts counts(c.items, c.slow);
        for (uint32_t job = 0; job < c.jobs; ++job) {
            counts.job = job;
            team.run_items(c.items, counts);
            // Every item ran once in this job, and no earlier job's item runs late.
            for (uint32_t i = 0; i < c.items; ++i)
                ASSERT_EQ(counts.runs[i].load(), job + 1) << "item " << i << ", job " << job;
        }
    }
}

TEST(SpectralThreadTeam, EveryMemberIndexRunsOnceWithTheTeamsSize) {
    for (const unsigned threads : {1u, 2u, 5u, 16u}) {
        thread_team team(threads);
        const unsigned size = team.size();
        std::vector<std::atomic<uint32_t>> runs(size);
        std::atomic<uint32_t> wrong_size{0};
        auto job = [&](unsigned member, unsigned members) {
            if (members != size || member >= size) {
                wrong_size.fetch_add(1);
                return;
            }
            if (member == 1) std::this_thread::sleep_for(std::chrono::microseconds(100));
            runs[member].fetch_add(1, std::memory_order_relaxed);
        };
        for (uint32_t round = 1; round <= 200; ++round) {
            team.run(job);
            for (unsigned m = 0; m < size; ++m)
                ASSERT_EQ(runs[m].load(), round) << threads << " threads, member " << m;
        }
        EXPECT_EQ(wrong_size.load(), 0u);
    }
}

// Members asleep in the kernel (after the spin) wake for the next job.
TEST(SpectralThreadTeam, SleepingMembersWakeForTheNextJob) {
    thread_team team(4);
    item_counts counts(64, nullptr);
    for (uint32_t job = 0; job < 5; ++job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        team.run_items(64, counts);
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(counts.runs[i].load(), job + 1);
    }
}

}  // namespace
