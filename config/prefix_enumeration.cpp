// The list of known server prefixes that callers ask for through IQvTTMx.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "frame/trace.h"

namespace ttmx {
namespace {

// Separates the prefixes in the list.
constexpr wchar_t kPrefixListSeparator = L'\x0003';

// A synchronous redundancy query of an entry whose active host is not known, run without the lock.
struct PendingQuery {
    comkit::CComBSTR prefix;
    CServerEntryMx::RedundancyQuery query;
    HRESULT hr = E_FAIL;
    LONG statePC1 = kRedundancyStateNone;
    LONG statePC2 = kRedundancyStateNone;
};

// Runs the queries in table order. When one throws, the later ones are not run and the exception
// is kept for the walk to raise when it reaches that entry's place in the table, so the list holds
// the servers before it, as if the walk had asked the service itself.
void RunQueries(std::vector<PendingQuery>& pending, size_t* thrownAt, std::exception_ptr* thrown) {
    for (size_t i = 0; i < pending.size(); ++i) {
        try {
            pending[i].hr = pending[i].query.Run(&pending[i].statePC1, &pending[i].statePC2);
        } catch (...) {
            *thrownAt = i;
            *thrown = std::current_exception();
            return;
        }
    }
}

}  // namespace

bool CLtoMxBase::GetAllServerPrefixes_Int(LONG bOnlyRunningServers, LONG bParanoidMode,
                                          BSTR* pbstrServerPrefixes) {
    if (!pbstrServerPrefixes) {
        return false;
    }
    const bool onlyRunning = bOnlyRunningServers != 0;
    const bool paranoid = onlyRunning && bParanoidMode != 0;
    std::wstring listed;
    std::vector<CServerEntryMx::DetachedProxy> dropped;  // released after the lock
    try {
        ServersLock lock(m_csServers);
        std::vector<PendingQuery> pending;
        size_t thrownAt = static_cast<size_t>(-1);
        std::exception_ptr thrown;
        if (paranoid) {
            // The redundancy service is another process: the states of the servers without a known
            // host are asked for without holding the table, then applied in the one walk below to
            // the entries that still name the same pair, still have no host and had no
            // notification meanwhile.
            for (auto& [prefix, entry] : m_mapServers) {
                if (entry.m_nActiveHostPC == kNoActiveHost) {
                    pending.push_back(PendingQuery{prefix, entry.MakeRedundancyQuery()});
                }
            }
            if (!pending.empty()) {
                lock.Unlock();
                RunQueries(pending, &thrownAt, &thrown);
                lock.Lock();
            }
        }

        size_t next = 0;  // pending is in table order, so one cursor follows the walk
        for (auto& [prefix, entry] : m_mapServers) {
            if (thrown && CompareNoCase(prefix, pending[thrownAt].prefix) >= 0) {
                std::rethrow_exception(thrown);  // the walk ends where the query failed
            }
            if (paranoid && entry.m_nActiveHostPC == kNoActiveHost) {
                while (next < pending.size() && CompareNoCase(pending[next].prefix, prefix) < 0) {
                    ++next;
                }
                if (next < pending.size() && CompareNoCase(pending[next].prefix, prefix) == 0 &&
                    pending[next].hr == S_OK && entry.QueryAnswerStillApplies(pending[next].query)) {
                    CServerEntryMx::DetachedProxy detached =
                        entry.UpdateActiveHostPC(pending[next].statePC1, pending[next].statePC2);
                    if (detached.Holds()) {
                        dropped.push_back(std::move(detached));
                    }
                }
            }
            if (onlyRunning && entry.m_nActiveHostPC == kNoActiveHost) {
                continue;
            }
            if (!listed.empty()) {
                listed += kPrefixListSeparator;
            }
            listed.append(static_cast<BSTR>(prefix), prefix.Length());
        }
        if (thrown) {
            std::rethrow_exception(thrown);  // its entry has left the table meanwhile
        }
    } catch (...) {
        TraceMessage(L"%s - CLtoMxBase::GetAllServerPrefixes_Int() ERROR: Exception caught!\n", m_wszName);
    }
    *pbstrServerPrefixes = SysAllocStringLen(listed.data(), static_cast<UINT>(listed.size()));
    return true;
}

}  // namespace ttmx
