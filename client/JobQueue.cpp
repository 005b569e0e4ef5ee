/*
 * Hands scan jobs to server threads from one queue per platform, under one mutex and one condition
 * variable. A thread calls Take for a job and Done once it is over. While a job of that platform
 * is in progress, an empty queue makes Take wait, because ShareOut can still put the rest of a
 * file's items at the queue's front. Cancel ends every wait.
 */
#include "client/JobQueue.h"

#include <algorithm>

namespace talvarine::client {

// Example: 100 items over 4 servers makes 8 parts, so each share is ceil(100/8) = 13 unless
// kMinShellShare is larger; 0 servers counts as 1.
size_t ShellShareSize(size_t count, unsigned servers)
{
    const size_t parts = 2 * size_t(std::max(1u, servers));
    return std::max(kMinShellShare, (count + parts - 1) / parts);
}

void CJobQueue::Add(int platform, ScanJob job)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_queues[platform].push_back(std::move(job));
    m_changed.notify_one();
}

// Each true return must be matched by exactly one Done.
bool CJobQueue::Take(int platform, ScanJob& job)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        if (m_cancelled)
            return false;
        std::deque<ScanJob>& queue = m_queues[platform];
        if (!queue.empty()) {
            job = std::move(queue.front());
            queue.pop_front();
            ++m_busy[platform];
            return true;
        }
        // The queue is empty and nothing of this platform is in progress, so no job can still
        // arrive.
        if (!m_busy[platform])
            return false;
        m_changed.wait(hold);
    }
}

void CJobQueue::Done(int platform)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    --m_busy[platform];
    // The last job over may mean that the waiting threads have nothing more to wait for.
    m_changed.notify_all();
}

// Example: 30 items with a share of 13 gives the caller items 0..12 and queues jobs for 13..25 and
// 26..29. These are pushed in reverse onto the front, so they are taken next, in ascending order.
std::vector<size_t> CJobQueue::ShareOut(int platform, size_t file, size_t count, unsigned servers)
{
    const size_t share = ShellShareSize(count, servers);
    std::vector<size_t> first;
    for (size_t i = 0; i < std::min(share, count); ++i)
        first.push_back(i);
    std::vector<ScanJob> others;
    for (size_t begin = share; begin < count; begin += share) {
        ScanJob job;
        job.file = file;
        for (size_t i = begin; i < std::min(count, begin + share); ++i)
            job.subs.push_back(i);
        others.push_back(std::move(job));
    }
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto it = others.rbegin(); it != others.rend(); ++it)
        m_queues[platform].push_front(std::move(*it));
    m_changed.notify_all();
    return first;
}

// Queued jobs stay until Clear.
void CJobQueue::Cancel()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

bool CJobQueue::Empty(int platform) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_queues[platform].empty();
}

// The busy counts and the cancelled flag are left as they are.
void CJobQueue::Clear()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    for (std::deque<ScanJob>& queue : m_queues)
        queue.clear();
}

} // namespace talvarine::client
