#include "client/ServerRotation_win.h"

#include <system_error>

namespace talvarine::client {

CServerRotation::CServerRotation(ServerSettings settings, ScanLimits limits, unsigned recycleAfter, HANDLE cancel)
    : m_settings(std::move(settings)), m_limits(limits), m_recycleAfter(recycleAfter), m_cancel(cancel)
{
}

CServerRotation::~CServerRotation()
{
    if (m_current)
        m_current->Stop();
    TakeSpare(); // and stops it
    for (SRetired& retired : m_retiring)
        retired.thread.join();
}

CServerSession* CServerRotation::Next(std::string& failure)
{
    JoinEnded();
    if (m_current && m_recycleAfter && m_served >= m_recycleAfter)
        Retire();
    if (m_current && !m_current->Ready())
        m_current.reset();
    if (!m_current) {
        m_served = 0;
        m_current = TakeSpare();
        if (!m_current && m_startFailures < 2) {
            auto started = std::make_unique<CServerSession>(m_settings);
            std::string why;
            if (started->Start(m_limits, m_cancel, why)) {
                m_current = std::move(started);
                m_startFailures = 0;
            } else {
                ++m_startFailures;
                m_startFailure = "the scan server could not start: " + why;
            }
        }
        if (!m_current) {
            failure = m_startFailure;
            return nullptr;
        }
    }
    // Halfway to its replacement, the replacement starts.
    if (m_recycleAfter && !m_spareStarter.joinable() && !m_startFailures && (m_served + 1) * 2 >= m_recycleAfter)
        StartSpare();
    return m_current.get();
}

void CServerRotation::Scanned()
{
    ++m_served;
    if (m_current && !m_current->Ready())
        m_current.reset(); // the next plug-in gets a fresh server
}

void CServerRotation::StartSpare()
{
    m_spare = std::make_unique<CServerSession>(m_settings);
    m_spareStarted = false;
    try {
        m_spareStarter = std::thread([this] { m_spareStarted = m_spare->Start(m_limits, m_cancel, m_spareFailure); });
    } catch (const std::system_error&) {
        m_spare.reset(); // no spare: the next server starts when it is needed
    }
}

std::unique_ptr<CServerSession> CServerRotation::TakeSpare()
{
    if (!m_spareStarter.joinable())
        return nullptr;
    m_spareStarter.join();
    std::unique_ptr<CServerSession> taken = std::move(m_spare);
    if (!m_spareStarted)
        taken.reset();
    return taken;
}

void CServerRotation::Retire()
{
    // It frees its libraries and ends while the next one scans.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_retiring.reserve(m_retiring.size() + 1); // a running thread is never dropped
    try {
        std::thread thread([retired = std::move(m_current), done]() mutable {
            retired->Stop();
            retired.reset();
            done->store(true);
        });
        m_retiring.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        // No thread to be had: the server went with the thread's function,
        // which stopped it here and now.
    }
}

void CServerRotation::JoinEnded()
{
    for (auto it = m_retiring.begin(); it != m_retiring.end();) {
        if (it->done->load()) {
            it->thread.join(); // returns at once: the thread is at its end
            it = m_retiring.erase(it);
        } else {
            ++it;
        }
    }
}

size_t CServerRotation::Retiring()
{
    JoinEnded();
    return m_retiring.size();
}

} // namespace talvarine::client
