#pragma once

// The work of a scan, shared among the server threads of each bitness: a queue
// per bitness from which each thread takes its next job. A thread that holds a
// job may still add work (a shell lists its sub-plug-ins), so a queue is only
// finished once it is empty and no thread of its bitness holds a job.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace talvarine::client {

// One piece of work for a server: a library, or a share of a shell's sub-plug-ins.
struct ScanJob
{
    size_t file = 0;          // the scanner's index of the library
    std::vector<size_t> subs; // indices into the shell's list; empty: the library itself
};

// A shell's sub-plug-ins are shared among the servers in parts of at least
// this many: each server that takes a part loads the shell once for it.
constexpr size_t kMinShellShare = 16;

// How many sub-plug-ins go into each share when `count` are shared among
// `servers`: about two shares a server, so that one slow share does not leave
// the others idle, and never fewer than kMinShellShare.
size_t ShellShareSize(size_t count, unsigned servers);

class CJobQueue
{
public:
    static constexpr int kPlatforms = 2; // x64, x86

    // At the back; before the threads start or from any thread.
    void Add(int platform, ScanJob job);

    // Waits for the platform's next job. False when there is none and none
    // can come (no thread of the platform holds a job), or once cancelled.
    bool Take(int platform, ScanJob& job);

    // The job a Take gave is over, however it ended.
    void Done(int platform);

    // A shell of `count` sub-plug-ins listed them while its thread holds its
    // job: the first share is returned to that thread, which has the shell
    // loaded; the others go to the front of the queue for the threads that
    // are free first.
    std::vector<size_t> ShareOut(int platform, size_t file, size_t count, unsigned servers);

    // Every Take, waiting or to come, gives false.
    void Cancel();

    bool Empty(int platform) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // a job added, a job done, or cancelled
    std::deque<ScanJob> m_queues[kPlatforms];
    size_t m_busy[kPlatforms] = {0, 0}; // threads holding a job of the platform
    bool m_cancelled = false;
};

} // namespace talvarine::client
