#include "client/JobQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using namespace talvarine::client;

constexpr int kX64 = 0, kX86 = 1;

std::vector<size_t> Range(size_t begin, size_t end)
{
    std::vector<size_t> values;
    for (size_t i = begin; i < end; ++i)
        values.push_back(i);
    return values;
}

TEST(JobQueue, ShellSharesAreAboutTwoAServerAndNeverTiny)
{
    struct SRow
    {
        size_t count;
        unsigned servers;
        size_t share;
    };
    const SRow rows[] = {
        {200, 1, 100}, {200, 2, 50}, {201, 2, 51}, {1000, 2, 250}, {40, 2, 16},
        {10, 4, 16},   {0, 2, 16},   {33, 8, 16},  {200, 0, 100},  // no servers asked: counted as one
    };
    for (const SRow& row : rows)
        EXPECT_EQ(ShellShareSize(row.count, row.servers), row.share) << row.count << " among " << row.servers;
}

TEST(JobQueue, ShellSharesGoFirstAndTheTakerKeepsTheFirst)
{
    CJobQueue queue;
    queue.Add(kX64, {7, {}});
    queue.Add(kX64, {8, {}});
    ScanJob job;
    ASSERT_TRUE(queue.Take(kX64, job));
    EXPECT_EQ(job.file, 7u);

    // File 7 is a shell of 40: shares of 16 among two servers.
    EXPECT_EQ(queue.ShareOut(kX64, 7, 40, 2), Range(0, 16));
    ASSERT_TRUE(queue.Take(kX64, job));
    EXPECT_EQ(job.file, 7u);
    EXPECT_EQ(job.subs, Range(16, 32));
    ASSERT_TRUE(queue.Take(kX64, job));
    EXPECT_EQ(job.subs, Range(32, 40));
    ASSERT_TRUE(queue.Take(kX64, job));
    EXPECT_EQ(job.file, 8u);
    EXPECT_TRUE(job.subs.empty());

    // A shell small enough for one share is all the taker's.
    EXPECT_EQ(queue.ShareOut(kX64, 8, 3, 2), Range(0, 3));
    EXPECT_TRUE(queue.Empty(kX64));
}

TEST(JobQueue, ATakerWaitsForWorkThatAHeldJobMayStillAdd)
{
    CJobQueue queue;
    queue.Add(kX64, {1, {}});
    ScanJob shell;
    ASSERT_TRUE(queue.Take(kX64, shell));

    // The queue is empty, but the shell's thread may share work out: the
    // other thread's Take waits for it rather than giving up.
    std::future<ScanJob> other = std::async(std::launch::async, [&] {
        ScanJob job;
        EXPECT_TRUE(queue.Take(kX64, job));
        return job;
    });
    EXPECT_EQ(queue.ShareOut(kX64, 1, 64, 2), Range(0, 16));
    EXPECT_EQ(other.get().subs, Range(16, 32));

    // The other x86 queue is finished at once: no thread of it holds a job.
    ScanJob none;
    EXPECT_FALSE(queue.Take(kX86, none));

    // Once every job held is done and the queue is empty, all is done.
    ASSERT_TRUE(queue.Take(kX64, none));
    ASSERT_TRUE(queue.Take(kX64, none));
    queue.Done(kX64);
    queue.Done(kX64);
    queue.Done(kX64);
    std::future<bool> last = std::async(std::launch::async, [&] {
        ScanJob job;
        return queue.Take(kX64, job);
    });
    queue.Done(kX64);
    EXPECT_FALSE(last.get());
}

TEST(JobQueue, CancelEndsEveryTakeWaitingOrToCome)
{
    CJobQueue queue;
    queue.Add(kX64, {1, {}});
    queue.Add(kX64, {2, {}});
    ScanJob held;
    ASSERT_TRUE(queue.Take(kX64, held));
    std::future<bool> waiting = std::async(std::launch::async, [&] {
        ScanJob job;
        bool got = queue.Take(kX64, job); // the second job
        return got && queue.Take(kX64, job);
    });
    // However the two threads interleave, the waiting one ends once cancelled.
    queue.Cancel();
    EXPECT_FALSE(waiting.get());
    queue.Add(kX64, {3, {}});
    EXPECT_FALSE(queue.Take(kX64, held));
}

} // namespace
